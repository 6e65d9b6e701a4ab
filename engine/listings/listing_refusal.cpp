#include "engine/listings/listing_refusal.h"

#include <sys/stat.h>

namespace moheng {

bool isInsidePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool parseEpochSeconds(std::string_view text, std::int64_t& seconds) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    if (!parseListedNumber(whole, seconds)) return false;
    if (point == std::string_view::npos) return true;
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // -1.5 is a second and a half before 1970: its whole second is -2.
    if (whole.starts_with('-') && fraction.find_first_not_of('0') != std::string_view::npos)
        --seconds;
    return true;
}

std::optional<std::uint32_t> findTypeBits(char letter) {
    switch (letter) {
        case 'f':
            return S_IFREG;
        case 'd':
            return S_IFDIR;
        case 'l':
            return S_IFLNK;
        case 'p':
            return S_IFIFO;
        case 's':
            return S_IFSOCK;
        case 'c':
            return S_IFCHR;
        case 'b':
            return S_IFBLK;
    }
    return std::nullopt;
}

std::optional<std::string_view> pathBelowRoot(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
    if (path == root) return std::string_view();
    if (!path.starts_with(root)) return std::nullopt;
    path.remove_prefix(root.size());
    // "/" ends in the slash the others are followed by.
    if (!root.ends_with('/')) {
        if (!path.starts_with('/')) return std::nullopt;
        path.remove_prefix(1);
    }
    return path;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else {
            const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
            if (low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    return out;
}

}  // namespace moheng
