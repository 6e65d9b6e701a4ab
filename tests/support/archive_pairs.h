#pragma once
// An archive's listing paired by name with a folder's and its files' bytes compared with
// the folder's, as the content tests of archives check it.

#include <string>
#include <vector>

#include "engine/archive/archive_listing.h"
#include "tests/support/listing.h"

namespace moheng::testing {

struct ArchivePairs {
    std::vector<std::string> names;  // of the pairs, in their order
    std::vector<EntryPair> pairs;
    ArchiveContentComparison got;
};

inline ArchivePairs compareByName(const std::string& archive, const ArchiveListing& found,
                                  const Listing& listed, const Listing& folder,
                                  TextRules rules = 0) {
    ArchivePairs compared;
    compared.pairs = pairsByName(listed, folder, compared.names);
    compared.got =
        compareArchiveWithFolder(archive, found, listed, folder, compared.pairs, {}, rules);
    return compared;
}

}  // namespace moheng::testing
