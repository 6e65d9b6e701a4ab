#pragma once
// The listing the content tests compare: the whole tree, names relative to the folder,
// with times, and with attributes or stat identities where the test needs them.

#include <string>

#include "engine/walk/folder_listing.h"

namespace moheng::testing {

inline Listing listedForContent(const std::string& folder, bool attributes, bool identity) {
    ListingOptions options;
    options.recursive = true;
    options.form = EntryForm::Relative;
    options.withTimes = true;
    options.withAttributes = attributes;
    options.withIdentity = identity;
    return listFolder(folder, options);
}

}  // namespace moheng::testing
