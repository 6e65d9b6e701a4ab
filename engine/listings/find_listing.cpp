#include "engine/listings/find_listing.h"

#include <array>

namespace moheng {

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
            fields[0].size() == 1 ? findTypeBits(fields[0][0]) : std::nullopt;
        if (!type) return refuse("类型“" + std::string(fields[0]) + "”不是 fdlpscb 之一");
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        std::uint32_t permissions = 0;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        std::uint64_t number = 0;
        if (!parseListedNumber(fields[1], size) || size < 0) return refuse("大小不是数字");
        if (!parseEpochSeconds(fields[2], modified) || !parseEpochSeconds(fields[3], changed))
            return refuse("时间不是 1970 年以来的秒数");
        if (!parseListedNumber(fields[4], permissions, 8) || permissions > 07777)
            return refuse("权限不是八进制数");
        if (!parseListedNumber(fields[5], uid) || !parseListedNumber(fields[6], gid))
            return refuse("属主或属组不是数字");
        for (std::size_t i = 7; i < 10; ++i) {
            if (!parseListedNumber(fields[i], number))
                return refuse("索引节点、设备或链接数不是数字");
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
