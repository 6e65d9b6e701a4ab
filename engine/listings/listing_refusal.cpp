#include "engine/listings/listing_refusal.h"

#include <sys/stat.h>

#include <algorithm>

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

std::optional<std::string> parsePrintedFacts(const std::string_view* fields, PrintedFacts& facts) {
    const std::optional<std::uint32_t> type =
        fields[0].size() == 1 ? findTypeBits(fields[0][0]) : std::nullopt;
    if (!type) return "类型“" + std::string(fields[0]) + "”不是 fdlpscb 之一";
    facts.type = *type;
    std::int64_t changed = 0;
    if (!parseListedNumber(fields[1], facts.size) || facts.size < 0) return "大小不是数字";
    if (!parseEpochSeconds(fields[2], facts.modified) || !parseEpochSeconds(fields[3], changed))
        return "时间不是 1970 年以来的秒数";
    if (!parseListedNumber(fields[4], facts.permissions, 8) || facts.permissions > 07777)
        return "权限不是八进制数";
    if (!parseListedNumber(fields[5], facts.uid) || !parseListedNumber(fields[6], facts.gid))
        return "属主或属组不是数字";
    return std::nullopt;
}

bool splitAtTabs(std::string_view text, std::size_t count, std::string_view* fields) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t tab = text.find('\t', from);
        if (tab == std::string_view::npos) return false;
        fields[i] = text.substr(from, tab - from);
        from = tab + 1;
    }
    fields[count] = text.substr(from);
    return true;
}

std::optional<ListingRefusal> forEachListedLine(
    std::string_view bytes, bool lastMayLackLineEnd,
    const std::function<std::optional<std::string>(std::string_view line)>& each) {
    std::uint64_t line = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        ++line;
        std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos && !lastMayLackLineEnd)
            return ListingRefusal{line, "不完整：没有以换行结尾", true};
        end = std::min(end, bytes.size());
        const std::string_view text = bytes.substr(at, end - at);
        at = end + 1;
        if (std::optional<std::string> why = each(text))
            return ListingRefusal{line, std::move(*why), true};
    }
    return std::nullopt;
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
