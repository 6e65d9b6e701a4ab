#include "engine/snapshot/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"

namespace moheng {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void appendPercent(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Undoes the escape into dest, which may be the start of the source itself: the result
// is never longer. Returns the unescaped length.
std::size_t unescapeInto(char* dest, std::string_view stored) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '%' && i + 2 < stored.size() && hexValue(stored[i + 1]) >= 0 &&
            hexValue(stored[i + 2]) >= 0) {
            dest[out++] = static_cast<char>(hexValue(stored[i + 1]) * 16 + hexValue(stored[i + 2]));
            i += 2;
        } else {
            dest[out++] = stored[i];
        }
    }
    return out;
}

}  // namespace

namespace {

// The first byte at or after from that needs an escape, or text.size(). Names rarely hold
// one, so each of the four bytes is searched for with memchr, which looks at many bytes
// at a time, instead of testing every byte of the name.
std::size_t findEscapeNeed(std::string_view text, std::size_t from) {
    std::size_t end = text.size();
    for (const char c : {'%', ']', '\r', '\n'}) {
        const void* found = std::memchr(text.data() + from, c, end - from);
        if (found != nullptr)
            end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    }
    return end;
}

}  // namespace

void appendEscapedSectionName(std::string& out, std::string_view name) {
    std::size_t lead = 0;
    while (lead < name.size() && isBlank(name[lead])) ++lead;
    std::size_t trailFrom = name.size();
    while (trailFrom > lead && isBlank(name[trailFrom - 1])) --trailFrom;
    std::size_t i = 0;
    for (; i < lead; ++i) appendPercent(out, static_cast<unsigned char>(name[i]));
    const std::string_view middle = name.substr(0, trailFrom);
    while (i < trailFrom) {
        // Copy the longest run that needs no escape in one go; most names are one run.
        const std::size_t run = findEscapeNeed(middle, i);
        out.append(name.substr(i, run - i));
        if (run < trailFrom) appendPercent(out, static_cast<unsigned char>(name[run]));
        i = run + 1;
    }
    for (i = trailFrom; i < name.size(); ++i)
        appendPercent(out, static_cast<unsigned char>(name[i]));
}

std::string escapeSectionName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 8);
    appendEscapedSectionName(out, name);
    return out;
}

std::string unescapeSectionName(std::string_view stored) {
    std::string out(stored.size(), '\0');
    out.resize(unescapeInto(out.data(), stored));
    return out;
}

void appendSectionLine(std::string& out, std::string_view name) {
    out.push_back('[');
    appendEscapedSectionName(out, name);
    out.append("]\n");
}

void appendKeyLine(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.push_back('\n');
}

void ProfileFile::Unmapper::operator()(const char* data) const {
    platform::unmapReadOnly(data, size);
}

// Moving a string keeps its bytes where they are unless they sit in its small inline
// buffer, so the view is taken again from whichever store holds them.
ProfileFile::ProfileFile(ProfileFile&& other) noexcept { *this = std::move(other); }

void ProfileFile::releasePages(std::size_t begin, std::size_t end) const {
    if (m_mapped && begin < end) platform::releaseReadOnly(m_data + begin, end - begin);
}

ProfileFile& ProfileFile::operator=(ProfileFile&& other) noexcept {
    const bool owned = other.m_data != nullptr && !other.m_mapped;
    m_owned = std::move(other.m_owned);
    m_mapped = std::move(other.m_mapped);
    m_size = other.m_size;
    m_data = owned ? m_owned.data() : m_mapped.get();
    m_side = std::move(other.m_side);
    m_sections = std::move(other.m_sections);
    m_index = std::move(other.m_index);
    m_namesDistinct = std::exchange(other.m_namesDistinct, false);
    m_read = std::exchange(other.m_read, ProfileRead{});
    other.m_data = nullptr;
    other.m_size = 0;
    return *this;
}

namespace {

// Opens a file to be read whole: only a regular file, without blocking.
ProfileRead openRegular(const std::string& path, platform::FileDescriptor& file, struct stat& st) {
    const platform::FileRead opened = platform::openRegularFile(path, file, &st);
    switch (opened.status) {
        case platform::FileReadStatus::Read:
            return {ReadStatus::Read, 0};
        case platform::FileReadStatus::Missing:
            return {ReadStatus::Missing, opened.error};
        case platform::FileReadStatus::NotRegular:
        case platform::FileReadStatus::Failed:
            break;
    }
    return {ReadStatus::Failed, opened.error};
}

// Offsets are kept in 63 bits beside a flag; no real snapshot comes near.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 62;

}  // namespace

ProfileFile ProfileFile::read(const std::string& path, std::stop_token stop) {
    ProfileFile file;
    platform::FileDescriptor fd;
    struct stat st;
    file.m_read = openRegular(path, fd, st);
    if (file.m_read.status != ReadStatus::Read) return file;
    file.mapAndIndex(fd.get(), static_cast<std::uint64_t>(st.st_size), stop);
    return file;
}

ProfileFile ProfileFile::readOpen(int fd, std::stop_token stop) {
    ProfileFile file;
    struct stat st;
    if (sys::fstat(fd, &st) != 0) {
        file.m_read = {ReadStatus::Failed, errno};
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.m_read.status = ReadStatus::Failed;
        return file;
    }
    file.mapAndIndex(fd, static_cast<std::uint64_t>(st.st_size), stop);
    return file;
}

void ProfileFile::mapAndIndex(int fd, std::uint64_t fileSize, const std::stop_token& stop) {
    if (fileSize >= kMaxFileBytes) {
        m_read.status = ReadStatus::Failed;
        return;
    }
    const auto size = static_cast<std::size_t>(fileSize);
    if (size > 0) {
        const char* mapped = platform::mapReadOnly(fd, size);
        if (mapped == nullptr) {
            m_read = {ReadStatus::Failed, errno};
            return;
        }
        m_mapped = std::unique_ptr<const char, Unmapper>(mapped, Unmapper{size});
        m_data = mapped;
        m_size = size;
    }
    index(stop);
}

namespace {

// One line of a profile file, as the reader sees it.
struct ProfileLine {
    enum Kind { Skip, Section, Key } kind = Skip;
    std::string_view text;  // the section name as stored, or the whole key line
};

ProfileLine classify(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == ';') return {};
    if (line.front() != '[') return {ProfileLine::Key, line};
    const std::size_t close = line.rfind(']');
    if (close == 0 || close == std::string_view::npos) return {};
    return {ProfileLine::Section, trimBlanks(line.substr(1, close - 1))};
}

// Calls each(line) for every line of the bytes, the last one with or without its LF.
template <typename Each>
void forEachLine(std::string_view bytes, const Each& each) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        each(bytes.substr(0, end));
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
}

// The end of the line that starts at the front of bytes: the offset of its LF, or the
// size when it is the last line; npos when it is longer than a line may be.
std::size_t lineEnd(std::string_view bytes) {
    const std::size_t searched = std::min(bytes.size(), kMaxLineBytes + 1);
    const void* found = std::memchr(bytes.data(), '\n', searched);
    if (found != nullptr)
        return static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    return bytes.size() > kMaxLineBytes ? std::string_view::npos : bytes.size();
}

// Lines between two looks at the stop request: a few milliseconds of work at most.
constexpr std::size_t kLinesPerStopCheck = 4096;

}  // namespace

ProfileFile ProfileFile::parse(std::string bytes) {
    ProfileFile file;
    file.m_owned = std::move(bytes);
    file.m_data = file.m_owned.data();
    file.m_size = file.m_owned.size();
    file.index({});
    return file;
}

void ProfileFile::discard(ReadStatus status) {
    m_read.status = status;
    m_sections = {};
    m_index = NameIndex();
    m_namesDistinct = false;
    m_side = {};
    m_mapped.reset();
    m_owned = {};
    m_data = nullptr;
    m_size = 0;
}

void ProfileFile::index(const std::stop_token& stop) {
    ReadStatus status = ReadStatus::Failed;
    try {
        status = indexSections(stop);
    } catch (const std::bad_alloc&) {
        m_read.error = ENOMEM;
    }
    if (status == ReadStatus::Read)
        m_read.status = status;
    else
        discard(status);
}

ReadStatus ProfileFile::indexSections(const std::stop_token& stop) {
    const char* const data = m_data;
    const std::string_view all(m_data, m_size);

    // Sized from a sample of the file, so that a large table is rarely moved while it fills.
    const std::string_view sample = all.substr(0, 1 << 20);
    std::size_t sampleSections = 0;
    forEachLine(sample, [&](std::string_view line) {
        sampleSections += classify(line).kind == ProfileLine::Section;
    });
    m_sections.reserve(sampleSections * (all.size() / (sample.size() + 1) + 1) + 16);

    std::size_t lines = 0;
    std::size_t released = 0;
    constexpr std::size_t kReleaseBehind = std::size_t{8} << 20;
    for (std::size_t at = 0; at < all.size();) {
        if (lines++ % kLinesPerStopCheck == 0) {
            if (stop.stop_requested()) return ReadStatus::Stopped;
            if (at - released >= 2 * kReleaseBehind) {
                releasePages(released, at - kReleaseBehind);
                released = at - kReleaseBehind;
            }
        }
        const std::size_t length = lineEnd(all.substr(at));
        if (length == std::string_view::npos) return ReadStatus::Failed;
        const std::string_view line = all.substr(at, length);
        at += length + 1;

        const ProfileLine parsed = classify(line);
        if (parsed.kind == ProfileLine::Section) {
            std::size_t nameBegin = static_cast<std::size_t>(parsed.text.data() - data);
            std::size_t nameLength = parsed.text.size();
            if (parsed.text.find('%') != std::string_view::npos) {
                const std::size_t side = m_side.size();
                m_side.resize(side + parsed.text.size());
                nameLength = unescapeInto(m_side.data() + side, parsed.text);
                m_side.resize(side + nameLength);
                nameBegin = side | kInSide;
            }
            m_sections.push_back(
                {nameBegin, std::min(at, all.size()), static_cast<std::uint32_t>(nameLength), 0});
        } else if (!m_sections.empty()) {
            Section& last = m_sections.back();
            const std::size_t end = static_cast<std::size_t>(line.data() - data) + line.size();
            if (end - last.bodyBegin > kMaxSectionBytes) return ReadStatus::Failed;
            last.bodyLength = static_cast<std::uint32_t>(end - last.bodyBegin);
        }
    }

    if (stop.stop_requested()) return ReadStatus::Stopped;
    m_index = NameIndex(m_sections.size());
    m_namesDistinct = true;
    m_index.insertAll(
        static_cast<std::uint32_t>(m_sections.size()),
        [this](std::uint32_t i) { return sectionName(i); },
        [this](std::uint32_t item, std::uint32_t holder) { m_namesDistinct &= item == holder; });
    return ReadStatus::Read;
}

namespace {

// A walk's state between blocks: the bounds are checked on the same terms as
// ProfileFile::read, in offsets of the whole file. Each section's name is handed over
// unescaped, then each of its key lines (the first of two equal keys is the caller's to
// pick), and afterBlock is called after each block.
class SectionWalk {
public:
    SectionWalk(const SectionKeyCalls& calls, std::function<void()> afterBlock = {})
        : m_calls(calls), m_afterBlock(std::move(afterBlock)) {}

    // Takes the line that starts at offset at; false when it breaks a bound.
    bool take(std::string_view line, std::uint64_t at) {
        if (line.size() > kMaxLineBytes) return false;
        const ProfileLine parsed = classify(line);
        if (parsed.kind == ProfileLine::Section) {
            m_name.resize(parsed.text.size());
            m_name.resize(unescapeInto(m_name.data(), parsed.text));
            m_calls.onSection(m_name);
            m_inSection = true;
            m_bodyBegin = at + line.size() + 1;
            return true;
        }
        if (!m_inSection) return true;
        if (at + line.size() - m_bodyBegin > kMaxSectionBytes) return false;
        if (parsed.kind != ProfileLine::Key || !m_calls.onKey) return true;
        const std::size_t equals = parsed.text.find('=');
        m_calls.onKey(trimBlanks(parsed.text.substr(0, equals)),
                      equals == std::string_view::npos
                          ? std::string_view()
                          : trimBlanks(parsed.text.substr(equals + 1)));
        return true;
    }

    void handOver() {
        if (m_afterBlock) m_afterBlock();
    }

private:
    const SectionKeyCalls& m_calls;
    std::function<void()> m_afterBlock;
    std::string m_name;
    bool m_inSection = false;
    std::uint64_t m_bodyBegin = 0;
};

// Hands every line of the file to walk.take(line, at), at its offset, reading the file in
// blocks, and calls walk.handOver() after each block.
template <typename Walk>
ReadStatus walkLines(const std::string& path, Walk& walk, const std::stop_token& stop) {
    platform::FileDescriptor fd;
    struct stat st;
    const ProfileRead opened = openRegular(path, fd, st);
    if (opened.status != ReadStatus::Read) return opened.status;

    constexpr std::size_t kBlock = 1 << 20;
    std::string pending;  // a line not yet ended, carried into the next block
    std::uint64_t pendingAt = 0;
    std::string block(kBlock, '\0');
    for (;;) {
        if (stop.stop_requested()) return ReadStatus::Stopped;
        const ssize_t got = sys::read(fd.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReadStatus::Failed;
        if (got == 0) break;
        std::string_view rest(block.data(), static_cast<std::size_t>(got));
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            if (pending.size() + rest.size() > kMaxLineBytes) return ReadStatus::Failed;
            pending.append(rest);
            continue;
        }
        pending.append(rest.substr(0, end));
        if (!walk.take(pending, pendingAt)) return ReadStatus::Failed;
        std::uint64_t at = pendingAt + pending.size() + 1;
        rest.remove_prefix(end + 1);
        const std::size_t lastBreak = rest.rfind('\n');
        if (lastBreak != std::string_view::npos) {
            bool ok = true;
            forEachLine(rest.substr(0, lastBreak), [&](std::string_view line) {
                ok = ok && walk.take(line, at);
                at += line.size() + 1;
            });
            if (!ok) return ReadStatus::Failed;
            rest.remove_prefix(lastBreak + 1);
        }
        pending.assign(rest);
        pendingAt = at;
        walk.handOver();
    }
    if (!pending.empty() && !walk.take(pending, pendingAt)) return ReadStatus::Failed;
    walk.handOver();
    return ReadStatus::Read;
}

}  // namespace

ReadStatus forEachSectionNameBatch(const std::string& path,
                                   const std::function<void(const TextList&)>& each,
                                   std::stop_token stop) {
    try {
        // The names go over in batches, after each block and at the end.
        TextList batch;
        SectionKeyCalls calls;
        calls.onSection = [&batch](std::string_view name) { batch.append(name); };
        SectionWalk walk(calls, [&] {
            if (batch.empty()) return;
            each(batch);
            batch.clearKeepingStorage();
        });
        return walkLines(path, walk, stop);
    } catch (...) {
        // Out of memory here or in the caller's hands: the names were not all handed over.
        return ReadStatus::Failed;
    }
}

ReadStatus forEachSectionName(const std::string& path,
                              const std::function<void(std::string_view)>& each,
                              std::stop_token stop) {
    return forEachSectionNameBatch(
        path,
        [&](const TextList& batch) {
            for (std::size_t i = 0; i < batch.count(); ++i) each(batch[i]);
        },
        std::move(stop));
}

bool keyNamesMatch(std::string_view a, std::string_view b) { return equalsIgnoringAsciiCase(a, b); }

ReadStatus forEachSectionKey(const std::string& path, const SectionKeyCalls& calls,
                             std::stop_token stop) {
    try {
        SectionWalk walk(calls);
        return walkLines(path, walk, stop);
    } catch (...) {
        return ReadStatus::Failed;
    }
}

std::string_view ProfileFile::sectionName(std::size_t index) const {
    if (index >= m_sections.size()) return {};
    const Section& s = m_sections[index];
    if (s.nameBegin & kInSide)
        return std::string_view(m_side).substr(s.nameBegin & ~kInSide, s.nameLength);
    return slice(s.nameBegin, s.nameLength);
}

std::optional<std::uint32_t> ProfileFile::findSection(std::string_view name) const {
    return m_index.find(name, [this](std::uint32_t i) { return sectionName(i); });
}

std::string_view ProfileFile::value(std::string_view section, std::string_view key) const {
    const auto found = findSection(section);
    return found ? value(*found, key) : std::string_view();
}

std::string_view ProfileFile::value(std::uint32_t section, std::string_view key) const {
    std::string_view found;
    values(section, &key, &found, 1);
    return found;
}

void ProfileFile::values(std::uint32_t section, const std::string_view* keys, std::string_view* out,
                         std::size_t count) const {
    std::fill(out, out + count, std::string_view());
    count = std::min(count, kMaxKeysAtOnce);
    if (section >= m_sections.size()) return;
    const Section& s = m_sections[section];
    std::string_view body = slice(s.bodyBegin, s.bodyLength);
    std::size_t left = count;
    bool seen[kMaxKeysAtOnce] = {};
    // The first line of a key wins.
    while (!body.empty() && left > 0) {
        const std::size_t end = body.find('\n');
        const ProfileLine parsed = classify(body.substr(0, end));
        if (parsed.kind == ProfileLine::Key) {
            const std::size_t equals = parsed.text.find('=');
            const std::string_view name = trimBlanks(parsed.text.substr(0, equals));
            for (std::size_t i = 0; i < count; ++i) {
                if (seen[i] || !equalsIgnoringAsciiCase(name, keys[i])) continue;
                seen[i] = true;
                --left;
                if (equals != std::string_view::npos)
                    out[i] = trimBlanks(parsed.text.substr(equals + 1));
            }
        }
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
}

}  // namespace moheng
