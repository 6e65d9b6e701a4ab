#include "engine/content/by_content.h"

#include <sys/stat.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace moheng {
namespace {

// A file of a known size, as the side tells its files.
bool isRegular(const ByContentSide& side, std::uint32_t entry) {
    const Listing& listing = side.listing;
    if (entry >= listing.sizes.size() || listing.sizes[entry] == kNoSize) return false;
    if (side.isFile) return side.isFile(entry);
    return entry < listing.identities.size() && S_ISREG(listing.identities[entry].mode);
}

struct SizeCount {
    std::uint32_t inA = 0;
    std::uint32_t inB = 0;
};

// The files of one side whose content the other's hashes lack, in the side's order.
std::vector<ContentAbsence> absentFrom(const ByContentSide& side, const std::vector<char>& wanted,
                                       const std::unordered_set<std::string_view>& other) {
    std::vector<ContentAbsence> absent;
    for (std::uint32_t i = 0; i < side.listing.entries.count(); ++i) {
        if (!isRegular(side, i)) continue;
        if (!wanted[i]) {
            absent.push_back({i, false});  // no file of its size on the other side
            continue;
        }
        const std::string_view hash = side.listing.hashes.digest(i);
        if (hash.empty()) {
            absent.push_back({i, true});
        } else if (!other.contains(hash)) {
            absent.push_back({i, false});
        }
    }
    return absent;
}

}  // namespace

ByContentResult findByContent(const ByContentSide& a, const ByContentSide& b, HashOptions options,
                              std::stop_token stop) {
    ByContentResult result;
    std::unordered_map<std::int64_t, SizeCount> sizes;
    for (std::uint32_t i = 0; i < a.listing.entries.count(); ++i) {
        if (isRegular(a, i)) ++sizes[a.listing.sizes[i]].inA;
    }
    for (std::uint32_t i = 0; i < b.listing.entries.count(); ++i) {
        if (isRegular(b, i)) ++sizes[b.listing.sizes[i]].inB;
    }
    // Only the sizes that both sides have are worth reading.
    const auto wantedOf = [&sizes](const ByContentSide& side, bool sideA) {
        std::vector<char> wanted(side.listing.entries.count(), 0);
        for (std::uint32_t i = 0; i < side.listing.entries.count(); ++i) {
            if (!isRegular(side, i)) continue;
            const SizeCount& count = sizes[side.listing.sizes[i]];
            wanted[i] = (sideA ? count.inB : count.inA) > 0;
        }
        return wanted;
    };
    const std::vector<char> wantedA = wantedOf(a, true);
    const std::vector<char> wantedB = wantedOf(b, false);

    options.kind = HashKind::Xxh128;
    for (const auto& [side, wanted] : {std::pair{&a, &wantedA}, std::pair{&b, &wantedB}}) {
        // A structured binding is captured through a copy: Clang 14 cannot capture one.
        const std::vector<char>* const sideWanted = wanted;
        options.wanted = [sideWanted](std::uint32_t entry) { return (*sideWanted)[entry] != 0; };
        const HashCounts counts = side->hash
                                      ? side->hash(side->listing, options, stop)
                                      : hashFiles(side->folder, side->listing, options, stop);
        result.filesRead += counts.filesRead;
        result.bytesRead += counts.bytesRead;
        if (counts.stopped) {
            result.stopped = true;
            return result;
        }
    }
    const auto hashesOf = [](const Listing& side, const std::vector<char>& wanted) {
        std::unordered_set<std::string_view> hashes;
        for (std::uint32_t i = 0; i < side.entries.count(); ++i) {
            if (wanted[i] && !side.hashes.digest(i).empty()) hashes.insert(side.hashes.digest(i));
        }
        return hashes;
    };
    result.missing = absentFrom(a, wantedA, hashesOf(b.listing, wantedB));
    result.extra = absentFrom(b, wantedB, hashesOf(a.listing, wantedA));
    return result;
}

ByContentResult findByContent(std::string_view folderA, Listing& a, std::string_view folderB,
                              Listing& b, HashOptions options, std::stop_token stop) {
    return findByContent(ByContentSide{folderA, a}, ByContentSide{folderB, b}, std::move(options),
                         stop);
}

}  // namespace moheng
