#pragma once
// Present anywhere by content: the regular files of one folder whose bytes the other holds
// nowhere, whatever the path or name there ("is everything on this card somewhere in the
// backup?").
//
// Files are grouped by size first: a size that only one side has decides without reading.
// Only the files of sizes both sides have are hashed (XXH3-128), once each. Equal hashes are
// taken as equal contents: a chance collision of XXH3-128 (about 2^-128 for a pair) is
// accepted rather than paid for by reading the pairs again. Links and other entries that
// are no regular files are left out; a file that cannot be read is never found.
//
// Threads: called on one thread, which alone gets the progress calls; it reads files
// on worker threads of its own. The listings it is given must not change meanwhile.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "engine/content/content_hash.h"

namespace moheng {

struct ContentAbsence {
    std::uint32_t entry;
    bool unreadable;  // not read whole: its content is unknown, so never found
};

struct ByContentResult {
    std::vector<ContentAbsence> missing;  // A's entries, in A's order
    std::vector<ContentAbsence> extra;    // B's entries, in B's order
    std::uint64_t filesRead = 0;
    std::uint64_t bytesRead = 0;
    bool stopped = false;
};

// One side: a folder, listed with times and identities, its files told by their stat
// data and read by hashFiles; or what stands in a folder's place (an archive), which says
// itself which entries are files and hashes them. Its hashes are replaced.
struct ByContentSide {
    std::string_view folder;
    Listing& listing;
    std::function<bool(std::uint32_t entry)> isFile{};
    std::function<HashCounts(Listing&, const HashOptions&, std::stop_token)> hash{};
};

// options: the hash kind is XXH3-128 whatever it says; its progress and hooks are used.
ByContentResult findByContent(const ByContentSide& a, const ByContentSide& b, HashOptions options,
                              std::stop_token stop = {});
// Two folders.
ByContentResult findByContent(std::string_view folderA, Listing& a, std::string_view folderB,
                              Listing& b, HashOptions options, std::stop_token stop = {});

}  // namespace moheng
