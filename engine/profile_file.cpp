#include "engine/profile_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace moheng {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool needsEscape(char c) { return c == '%' || c == ']' || c == '\r' || c == '\n'; }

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

void appendEscapedSectionName(std::string& out, std::string_view name) {
    std::size_t lead = 0;
    while (lead < name.size() && isBlank(name[lead])) ++lead;
    std::size_t trailFrom = name.size();
    while (trailFrom > lead && isBlank(name[trailFrom - 1])) --trailFrom;
    std::size_t i = 0;
    for (; i < lead; ++i) appendPercent(out, static_cast<unsigned char>(name[i]));
    while (i < trailFrom) {
        // Copy the longest run that needs no escape in one go; most names are one run.
        std::size_t run = i;
        while (run < trailFrom && !needsEscape(name[run])) ++run;
        out.append(name.substr(i, run - i));
        if (run < trailFrom) appendPercent(out, static_cast<unsigned char>(name[run++]));
        i = run;
    }
    for (; i < name.size(); ++i) appendPercent(out, static_cast<unsigned char>(name[i]));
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

void ProfileFile::Unmapper::operator()(char* data) const { ::munmap(data, size); }

// Moving a string keeps its bytes where they are unless they sit in its small inline
// buffer, so the view is taken again from whichever store holds them.
ProfileFile::ProfileFile(ProfileFile&& other) noexcept { *this = std::move(other); }

ProfileFile& ProfileFile::operator=(ProfileFile&& other) noexcept {
    const bool owned = other.m_data != nullptr && !other.m_mapped;
    m_owned = std::move(other.m_owned);
    m_mapped = std::move(other.m_mapped);
    m_size = other.m_size;
    m_data = owned ? m_owned.data() : m_mapped.get();
    m_sections = std::move(other.m_sections);
    m_index = std::move(other.m_index);
    other.m_data = nullptr;
    other.m_size = 0;
    return *this;
}

ProfileFile ProfileFile::read(const std::string& path) {
    ProfileFile file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        // A private mapping: no copy of the file, and writes stay in this process.
        void* mapped =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            file.m_mapped =
                std::unique_ptr<char, Unmapper>(static_cast<char*>(mapped), Unmapper{size});
            file.m_data = file.m_mapped.get();
            file.m_size = size;
        }
    }
    ::close(fd);
    file.index();
    return file;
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

}  // namespace

ProfileFile ProfileFile::parse(std::string bytes) {
    ProfileFile file;
    file.m_owned = std::move(bytes);
    file.m_data = file.m_owned.data();
    file.m_size = file.m_owned.size();
    file.index();
    return file;
}

void ProfileFile::index() {
    char* const data = m_data;
    const std::string_view all(m_data, m_size);

    // Sized from a sample of the file, so that a large table is rarely moved while it fills.
    const std::string_view sample = all.substr(0, 1 << 20);
    std::size_t sampleSections = 0;
    forEachLine(sample, [&](std::string_view line) {
        sampleSections += classify(line).kind == ProfileLine::Section;
    });
    m_sections.reserve(sampleSections * (all.size() / (sample.size() + 1) + 1) + 16);

    forEachLine(all, [&](std::string_view line) {
        const ProfileLine parsed = classify(line);
        if (parsed.kind == ProfileLine::Section) {
            const std::size_t at = static_cast<std::size_t>(parsed.text.data() - data);
            // Only a name that holds an escape is written to, so that untouched pages of a
            // mapped file stay shared with the page cache.
            const std::size_t length = parsed.text.find('%') == std::string_view::npos
                                           ? parsed.text.size()
                                           : unescapeInto(data + at, parsed.text);
            const std::size_t body = static_cast<std::size_t>(line.data() - data) + line.size() + 1;
            m_sections.push_back(
                {at, std::min(body, all.size()), static_cast<std::uint32_t>(length), 0});
        } else if (!m_sections.empty()) {
            Section& last = m_sections.back();
            const std::size_t end = static_cast<std::size_t>(line.data() - data) + line.size();
            last.bodyLength = static_cast<std::uint32_t>(end - last.bodyBegin);
        }
    });

    m_index = CaseFoldIndex(m_sections.size());
    m_index.insertAll(
        static_cast<std::uint32_t>(m_sections.size()),
        [this](std::uint32_t i) { return sectionName(i); }, [](std::uint32_t, std::uint32_t) {});
}

void forEachSectionNameBatch(const std::string& path,
                             const std::function<void(const TextList&)>& each) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    constexpr std::size_t kBlock = 1 << 20;
    std::string pending;  // a line not yet ended, carried into the next block
    std::string block(kBlock, '\0');
    std::string name;
    TextList batch;
    const auto take = [&](std::string_view line) {
        const ProfileLine parsed = classify(line);
        if (parsed.kind != ProfileLine::Section) return;
        name.resize(parsed.text.size());
        name.resize(unescapeInto(name.data(), parsed.text));
        batch.append(name);
    };
    const auto handOver = [&] {
        if (batch.empty()) return;
        each(batch);
        batch.clear();
    };
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got <= 0) break;
        std::string_view rest(block.data(), static_cast<std::size_t>(got));
        std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            pending.append(rest);
            continue;
        }
        pending.append(rest.substr(0, end));
        take(pending);
        pending.clear();
        rest.remove_prefix(end + 1);
        const std::size_t lastBreak = rest.rfind('\n');
        if (lastBreak != std::string_view::npos) {
            forEachLine(rest.substr(0, lastBreak), take);
            rest.remove_prefix(lastBreak + 1);
        }
        pending.assign(rest);
        handOver();
    }
    if (!pending.empty()) take(pending);
    handOver();
    ::close(fd);
}

void forEachSectionName(const std::string& path,
                        const std::function<void(std::string_view)>& each) {
    forEachSectionNameBatch(path, [&](const TextList& batch) {
        for (std::size_t i = 0; i < batch.count(); ++i) each(batch[i]);
    });
}

std::string_view ProfileFile::sectionName(std::size_t index) const {
    if (index >= m_sections.size()) return {};
    return slice(m_sections[index].nameBegin, m_sections[index].nameLength);
}

std::optional<std::uint32_t> ProfileFile::findSection(std::string_view name) const {
    return m_index.find(name, [this](std::uint32_t i) { return sectionName(i); });
}

std::string_view ProfileFile::value(std::string_view section, std::string_view key) const {
    const auto found = findSection(section);
    return found ? value(*found, key) : std::string_view();
}

std::string_view ProfileFile::value(std::uint32_t section, std::string_view key) const {
    if (section >= m_sections.size()) return {};
    const Section& s = m_sections[section];
    std::string_view found;
    bool seen = false;
    forEachLine(slice(s.bodyBegin, s.bodyLength), [&](std::string_view line) {
        const ProfileLine parsed = classify(line);
        if (seen || parsed.kind != ProfileLine::Key) return;
        const std::size_t equals = parsed.text.find('=');
        if (!equalsIgnoringAsciiCase(trimBlanks(parsed.text.substr(0, equals)), key)) return;
        seen = true;
        if (equals != std::string_view::npos) found = trimBlanks(parsed.text.substr(equals + 1));
    });
    return found;
}

}  // namespace moheng
