#pragma once
// The listing the content tests compare: the whole tree, names relative to the folder,
// with times, and with attributes or stat identities where the test needs them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/content_compare.h"
#include "engine/walk/folder_listing.h"

namespace moheng::testing {

inline ListingOptions optionsForContent(bool attributes, bool identity) {
    ListingOptions options;
    options.recursive = true;
    options.form = EntryForm::Relative;
    options.withTimes = true;
    options.withAttributes = attributes;
    options.withIdentity = identity;
    return options;
}

inline Listing listedForContent(const std::string& folder, bool attributes, bool identity) {
    return listFolder(folder, optionsForContent(attributes, identity));
}

// The pairs of entries of two listings with the same name, and those names in their order.
inline std::vector<EntryPair> pairsByName(const Listing& a, const Listing& b,
                                          std::vector<std::string>& names) {
    std::vector<EntryPair> pairs;
    for (std::uint32_t i = 0; i < a.entries.count(); ++i) {
        for (std::uint32_t j = 0; j < b.entries.count(); ++j) {
            if (a.entries[i] != b.entries[j]) continue;
            pairs.push_back({i, j});
            names.emplace_back(a.entries[i]);
        }
    }
    return pairs;
}

}  // namespace moheng::testing
