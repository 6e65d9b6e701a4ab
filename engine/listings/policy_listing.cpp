#include "engine/listings/policy_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

#include "engine/base/time_text.h"

namespace moheng {

namespace {

std::optional<std::uint32_t> modeTypeBits(char letter) {
    if (letter == '-') return S_IFREG;
    return letter == 'f' ? std::nullopt : findTypeBits(letter);
}

// One "rwx" triple: its three bits, and whether its last letter carries the special bit
// (s, S; t, T for the others).
bool parseTriple(std::string_view triple, char special, std::uint32_t& bits, bool& set) {
    if ((triple[0] != 'r' && triple[0] != '-') || (triple[1] != 'w' && triple[1] != '-'))
        return false;
    bits = (triple[0] == 'r' ? 4U : 0U) | (triple[1] == 'w' ? 2U : 0U);
    const char x = triple[2];
    const char upper = static_cast<char>(special - 'a' + 'A');
    set = x == special || x == upper;
    if (x == 'x' || x == special) bits |= 1U;
    return x == 'x' || x == '-' || set;
}

// "YYYY-MM-DD" and "HH:MM:SS[.FRACTION]", read as UTC, rounded down to the second.
std::optional<std::int64_t> timestampSeconds(std::string_view date, std::string_view time) {
    const std::size_t point = time.find('.');
    if (point != std::string_view::npos) {
        const std::string_view fraction = time.substr(point + 1);
        if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        time = time.substr(0, point);
    }
    if (date.size() != 10 || time.size() != 8) return std::nullopt;
    return parseTimeText(std::string(date) + ' ' + std::string(time));
}

// The fields before " -- ", between runs of spaces: exactly as many as fields holds.
std::optional<std::string> splitShownFields(std::string_view text,
                                            std::array<std::string_view, 9>& fields) {
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const std::size_t stop = std::min(text.find(' '), text.size());
        if (count == fields.size()) return "字段多于配方的九个";
        fields[count++] = text.substr(0, stop);
        text.remove_prefix(stop);
    }
    if (count != fields.size()) return "字段少于配方的九个";
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parseModeString(std::string_view text) {
    if (text.size() != 10) return std::nullopt;
    const std::optional<std::uint32_t> type = modeTypeBits(text[0]);
    if (!type) return std::nullopt;
    std::uint32_t mode = *type;
    static constexpr struct {
        char special;
        std::uint32_t specialBit;
        unsigned shift;
    } kTriples[] = {{'s', S_ISUID, 6}, {'s', S_ISGID, 3}, {'t', S_ISVTX, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint32_t bits = 0;
        bool set = false;
        if (!parseTriple(text.substr(1 + 3 * i, 3), kTriples[i].special, bits, set))
            return std::nullopt;
        mode |= bits << kTriples[i].shift;
        if (set) mode |= kTriples[i].specialBit;
    }
    return mode;
}

std::optional<ListingRefusal> readPolicyListing(std::string_view bytes, std::string_view root,
                                                std::string_view base, Listing& listing) {
    return forEachListedLine(
        bytes, false, [&](std::string_view line) -> std::optional<std::string> {
            const std::size_t dashes = line.find(" -- ");
            if (dashes == std::string_view::npos) return "没有“ -- ”和路径";
            std::array<std::string_view, 9> fields;
            if (std::optional<std::string> why = splitShownFields(line.substr(0, dashes), fields))
                return why;
            std::uint64_t number = 0;
            for (std::size_t i = 0; i < 3; ++i) {
                if (!parseListedNumber(fields[i], number)) return "索引节点、代号或快照号不是数字";
            }
            const std::optional<std::uint32_t> mode = parseModeString(fields[3]);
            if (!mode) return "模式“" + std::string(fields[3]) + "”不是 ls -l 的写法";
            std::int64_t size = 0;
            std::uint32_t uid = 0;
            std::uint32_t gid = 0;
            if (!parseListedNumber(fields[4], size) || size < 0) return "大小不是数字";
            if (!parseListedNumber(fields[5], uid) || !parseListedNumber(fields[6], gid))
                return "属主或属组不是数字";
            const std::optional<std::int64_t> modified = timestampSeconds(fields[7], fields[8]);
            if (!modified) return "修改时间不是 YYYY-MM-DD HH:MM:SS";

            const std::optional<std::string> decoded =
                percentDecoded(line.substr(dashes + 4), false);
            if (!decoded) return "路径中的 % 之后不是两位十六进制数";
            const std::optional<std::string_view> path = pathBelowRoot(*decoded, root);
            if (!path) return "路径不以所列的文件夹开头";
            if (path->empty()) return std::nullopt;  // the folder itself
            if (!isInsidePath(*path)) return "路径不在文件夹之内";
            if (S_ISDIR(*mode)) return std::nullopt;

            // The scan gives no link's target: a link's attributes stay unknown.
            const ListedAttributes attributes =
                S_ISLNK(*mode) ? ListedAttributes{}
                               : ListedAttributes{*mode, uid, gid, kNoLinkTarget};
            listing.entries.append(base, *path);
            listing.modifiedSeconds.push_back(*modified);
            listing.sizes.push_back(size);
            listing.attributes.push_back(attributes);
            return std::nullopt;
        });
}

}  // namespace moheng
