#include "engine/content/by_content.h"

#include <sys/stat.h>

#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace moheng {
namespace {

bool isRegular(const Listing& listing, std::uint32_t entry) {
    return entry < listing.identities.size() && S_ISREG(listing.identities[entry].mode) &&
           entry < listing.sizes.size() && listing.sizes[entry] != kNoSize;
}

struct SizeCount {
    std::uint32_t inA = 0;
    std::uint32_t inB = 0;
};

// The files of one side whose content the other's hashes lack, in the side's order.
std::vector<ContentAbsence> absentFrom(const Listing& side, const std::vector<char>& wanted,
                                       const std::unordered_set<std::string_view>& other) {
    std::vector<ContentAbsence> absent;
    for (std::uint32_t i = 0; i < side.entries.count(); ++i) {
        if (!isRegular(side, i)) continue;
        if (!wanted[i]) {
            absent.push_back({i, false});  // no file of its size on the other side
            continue;
        }
        const std::string_view hash = side.hashes.digest(i);
        if (hash.empty()) {
            absent.push_back({i, true});
        } else if (!other.contains(hash)) {
            absent.push_back({i, false});
        }
    }
    return absent;
}

}  // namespace

ByContentResult findByContent(std::string_view folderA, Listing& a, std::string_view folderB,
                              Listing& b, HashOptions options, std::stop_token stop) {
    ByContentResult result;
    std::unordered_map<std::int64_t, SizeCount> sizes;
    for (std::uint32_t i = 0; i < a.entries.count(); ++i) {
        if (isRegular(a, i)) ++sizes[a.sizes[i]].inA;
    }
    for (std::uint32_t i = 0; i < b.entries.count(); ++i) {
        if (isRegular(b, i)) ++sizes[b.sizes[i]].inB;
    }
    // Only the sizes that both sides have are worth reading.
    const auto wantedOf = [&sizes](const Listing& side, bool sideA) {
        std::vector<char> wanted(side.entries.count(), 0);
        for (std::uint32_t i = 0; i < side.entries.count(); ++i) {
            if (!isRegular(side, i)) continue;
            const SizeCount& count = sizes[side.sizes[i]];
            wanted[i] = (sideA ? count.inB : count.inA) > 0;
        }
        return wanted;
    };
    const std::vector<char> wantedA = wantedOf(a, true);
    const std::vector<char> wantedB = wantedOf(b, false);

    options.kind = HashKind::Xxh128;
    for (const auto& [folder, listing, wanted] :
         {std::tuple{folderA, &a, &wantedA}, std::tuple{folderB, &b, &wantedB}}) {
        // A structured binding is captured through a copy: Clang 14 cannot capture one.
        const std::vector<char>* const sideWanted = wanted;
        options.wanted = [sideWanted](std::uint32_t entry) { return (*sideWanted)[entry] != 0; };
        const HashCounts counts = hashFiles(folder, *listing, options, stop);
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
    result.missing = absentFrom(a, wantedA, hashesOf(b, wantedB));
    result.extra = absentFrom(b, wantedB, hashesOf(a, wantedA));
    return result;
}

}  // namespace moheng
