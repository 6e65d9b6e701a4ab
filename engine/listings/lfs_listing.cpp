#include "engine/listings/lfs_listing.h"

#include <sys/stat.h>

#include <array>
#include <string>

namespace moheng {

std::optional<ListingRefusal> readLfsListing(std::string_view bytes, std::string_view root,
                                             std::string_view base, Listing& listing) {
    std::uint64_t line = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        ++line;
        const auto refuse = [line](std::string why) {
            return ListingRefusal{line, std::move(why), true};
        };
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) return refuse("不完整：没有以换行结尾");
        const std::string_view text = bytes.substr(at, end - at);
        at = end + 1;

        std::array<std::string_view, 10> fields;
        std::size_t from = 0;
        for (std::size_t i = 0; i < 9; ++i) {
            const std::size_t tab = text.find('\t', from);
            if (tab == std::string_view::npos) return refuse("字段少于格式的十个");
            fields[i] = text.substr(from, tab - from);
            from = tab + 1;
        }
        fields[9] = text.substr(from);  // the path, tabs and all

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
        if (!parseListedNumber(fields[7], number) || !parseListedNumber(fields[8], number))
            return refuse("索引节点或链接数不是数字");
        const std::optional<std::string_view> path = pathBelowRoot(fields[9], root);
        if (!path) return refuse("路径不以所列的文件夹开头");
        if (path->empty()) continue;  // the folder itself
        if (!isInsidePath(*path)) return refuse("路径不在文件夹之内");
        if (*type == S_IFDIR) continue;

        // No directive gives a link's target: a link's attributes stay unknown.
        const ListedAttributes attributes =
            *type == S_IFLNK ? ListedAttributes{}
                             : ListedAttributes{*type | permissions, uid, gid, kNoLinkTarget};
        listing.entries.append(base, *path);
        listing.modifiedSeconds.push_back(modified);
        listing.sizes.push_back(size);
        listing.attributes.push_back(attributes);
    }
    return std::nullopt;
}

}  // namespace moheng
