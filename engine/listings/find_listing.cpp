#include "engine/listings/find_listing.h"

#include <sys/stat.h>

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

        std::array<std::string_view, 11> fields;  // the last, the link target, tabs and all
        if (!splitAtTabs(facts, 10, fields.data())) return refuse("字段少于格式的十一个");
        PrintedFacts printed;
        if (std::optional<std::string> why = parsePrintedFacts(fields.data(), printed))
            return refuse(std::move(*why));
        std::uint64_t number = 0;
        for (std::size_t i = kPrintedFactCount; i < 10; ++i) {
            if (!parseListedNumber(fields[i], number))
                return refuse("索引节点、设备或链接数不是数字");
        }
        if (path.empty()) continue;  // the folder itself
        if (!isInsidePath(path)) return refuse("路径不在文件夹之内");
        if (printed.type == S_IFDIR) continue;

        ListedAttributes attributes{printed.type | printed.permissions, printed.uid, printed.gid,
                                    kNoLinkTarget};
        if (printed.type == S_IFLNK) {
            attributes.linkTarget = static_cast<std::uint32_t>(listing.linkTargets.count());
            listing.linkTargets.append(fields[10]);
        }
        listing.entries.append(base, path);
        listing.modifiedSeconds.push_back(printed.modified);
        listing.sizes.push_back(printed.size);
        listing.attributes.push_back(attributes);
    }
    return std::nullopt;
}

}  // namespace moheng
