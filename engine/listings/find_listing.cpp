#include "engine/listings/find_listing.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <limits>

namespace moheng {

namespace {

template <typename Number>
bool parseNumber(std::string_view text, Number& number, int base = 10) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    return error == std::errc() && end == text.data() + text.size();
}

// "%T@": seconds, a point and a fraction; the whole seconds, rounded down as a walk's are.
bool parseSeconds(std::string_view text, std::int64_t& seconds) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    if (!parseNumber(whole, seconds)) return false;
    if (point == std::string_view::npos) return true;
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // -1.5 is a second and a half before 1970: its whole second is -2.
    if (whole.starts_with('-') && fraction.find_first_not_of('0') != std::string_view::npos)
        --seconds;
    return true;
}

std::optional<std::uint32_t> typeBits(char letter) {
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

}  // namespace

std::optional<ListingRefusal> readFindListing(std::string_view bytes, std::string_view base,
                                              Listing& listing) {
    std::uint64_t entry = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        ++entry;
        const auto refuse = [entry](std::string why) {
            return ListingRefusal{entry, std::move(why)};
        };
        const std::size_t factsEnd = bytes.find('\0', at);
        const std::size_t pathEnd =
            factsEnd == std::string_view::npos ? factsEnd : bytes.find('\0', factsEnd + 1);
        if (pathEnd == std::string_view::npos) return refuse("不完整：没有以路径和 NUL 结尾");
        const std::string_view facts = bytes.substr(at, factsEnd - at);
        const std::string_view path = bytes.substr(factsEnd + 1, pathEnd - factsEnd - 1);
        at = pathEnd + 1;

        std::array<std::string_view, 11> fields;
        std::size_t from = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            const std::size_t tab = facts.find('\t', from);
            if (tab == std::string_view::npos) return refuse("字段少于格式的十一个");
            fields[i] = facts.substr(from, tab - from);
            from = tab + 1;
        }
        fields[10] = facts.substr(from);  // the link target, tabs and all

        const std::optional<std::uint32_t> type =
            fields[0].size() == 1 ? typeBits(fields[0][0]) : std::nullopt;
        if (!type) return refuse("类型“" + std::string(fields[0]) + "”不是 fdlpscb 之一");
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        std::uint32_t permissions = 0;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        std::uint64_t number = 0;
        if (!parseNumber(fields[1], size) || size < 0) return refuse("大小不是数字");
        if (!parseSeconds(fields[2], modified) || !parseSeconds(fields[3], changed))
            return refuse("时间不是 1970 年以来的秒数");
        if (!parseNumber(fields[4], permissions, 8) || permissions > 07777)
            return refuse("权限不是八进制数");
        if (!parseNumber(fields[5], uid) || !parseNumber(fields[6], gid))
            return refuse("属主或属组不是数字");
        for (std::size_t i = 7; i < 10; ++i) {
            if (!parseNumber(fields[i], number)) return refuse("索引节点、设备或链接数不是数字");
        }
        if (path.empty()) continue;  // the folder itself
        if (!isInsidePath(path)) return refuse("路径不在文件夹之内");
        if (*type == S_IFDIR) continue;

        ListedAttributes attributes{*type | permissions, uid, gid, kNoLinkTarget};
        if (*type == S_IFLNK) {
            attributes.linkTarget = static_cast<std::uint32_t>(listing.linkTargets.count());
            listing.linkTargets.append(fields[10]);
        }
        listing.entries.append(base, path);
        listing.modifiedSeconds.push_back(modified);
        listing.sizes.push_back(size);
        listing.attributes.push_back(attributes);
    }
    return std::nullopt;
}

}  // namespace moheng
