#include "engine/listings/lfs_listing.h"

#include <sys/stat.h>

#include <array>
#include <string>

namespace moheng {

std::optional<ListingRefusal> readLfsListing(std::string_view bytes, std::string_view root,
                                             std::string_view base, Listing& listing) {
    return forEachListedLine(
        bytes, false, [&](std::string_view line) -> std::optional<std::string> {
            std::array<std::string_view, 10> fields;  // the last, the path, tabs and all
            if (!splitAtTabs(line, 9, fields.data())) return "字段少于格式的十个";
            PrintedFacts printed;
            if (std::optional<std::string> why = parsePrintedFacts(fields.data(), printed))
                return why;
            std::uint64_t number = 0;
            if (!parseListedNumber(fields[7], number) || !parseListedNumber(fields[8], number))
                return "索引节点或链接数不是数字";
            const std::optional<std::string_view> path = pathBelowRoot(fields[9], root);
            if (!path) return "路径不以所列的文件夹开头";
            if (path->empty()) return std::nullopt;  // the folder itself
            if (!isInsidePath(*path)) return "路径不在文件夹之内";
            if (printed.type == S_IFDIR) return std::nullopt;

            // No directive gives a link's target: a link's attributes stay unknown.
            const ListedAttributes attributes =
                printed.type == S_IFLNK ? ListedAttributes{}
                                        : ListedAttributes{printed.type | printed.permissions,
                                                           printed.uid, printed.gid, kNoLinkTarget};
            listing.entries.append(base, *path);
            listing.modifiedSeconds.push_back(printed.modified);
            listing.sizes.push_back(printed.size);
            listing.attributes.push_back(attributes);
            return std::nullopt;
        });
}

}  // namespace moheng
