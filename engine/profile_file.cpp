#include "engine/profile_file.h"

#include <fcntl.h>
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

ProfileFile ProfileFile::read(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t have = 0;
        while (have < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        bytes.resize(have);
    }
    ::close(fd);
    return parse(std::move(bytes));
}

ProfileFile ProfileFile::parse(std::string bytes) {
    ProfileFile file;
    file.m_bytes = std::move(bytes);
    char* const data = file.m_bytes.data();
    const std::size_t size = file.m_bytes.size();
    // A rough guess that spares rehashing for the files this program writes.
    file.m_sections.reserve(size / 64);
    file.m_keys.reserve(size / 48);

    for (std::size_t lineBegin = 0; lineBegin < size;) {
        const void* found = std::memchr(data + lineBegin, '\n', size - lineBegin);
        const std::size_t lineEnd = found ? static_cast<const char*>(found) - data : size;
        std::size_t end = lineEnd;
        if (end > lineBegin && data[end - 1] == '\r') --end;
        std::size_t begin = lineBegin;
        while (begin < end && isBlank(data[begin])) ++begin;
        lineBegin = lineEnd + 1;
        if (begin == end || data[begin] == ';') continue;

        const std::string_view line(data + begin, end - begin);
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close == 0 || close == std::string_view::npos) continue;
            const std::string_view stored = trimBlanks(line.substr(1, close - 1));
            char* const nameAt = const_cast<char*>(stored.data());
            const std::size_t length = unescapeInto(nameAt, stored);
            file.m_sections.push_back({static_cast<std::size_t>(nameAt - data),
                                       static_cast<std::uint32_t>(length),
                                       static_cast<std::uint32_t>(file.m_keys.size()), 0});
            continue;
        }
        if (file.m_sections.empty()) continue;
        const std::size_t equals = line.find('=');
        const std::string_view key = trimBlanks(line.substr(0, equals));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : trimBlanks(line.substr(equals + 1));
        file.m_keys.push_back({static_cast<std::size_t>(key.data() - data),
                               static_cast<std::uint32_t>(key.size()),
                               static_cast<std::uint32_t>(value.size()),
                               value.empty() ? 0 : static_cast<std::size_t>(value.data() - data)});
        ++file.m_sections.back().keyCount;
    }

    file.m_index = CaseFoldIndex(file.m_sections.size());
    const auto nameOf = [&file](std::uint32_t i) { return file.sectionName(i); };
    for (std::uint32_t i = 0; i < file.m_sections.size(); ++i) file.m_index.insert(i, nameOf);
    return file;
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
    for (std::uint32_t k = s.firstKey; k < s.firstKey + s.keyCount; ++k) {
        const Key& entry = m_keys[k];
        if (equalsIgnoringAsciiCase(slice(entry.keyBegin, entry.keyLength), key))
            return slice(entry.valueBegin, entry.valueLength);
    }
    return {};
}

}  // namespace moheng
