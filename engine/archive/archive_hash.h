#pragma once
// Content hashes of an archive's files, each entry's bytes streamed into the hash as the
// archive is read front to back, nothing extracted: for a snapshot of an archive, and for
// two archives compared by content, which cannot be read side by side.
//
// Threads: each call works on its own archive and listing, on the caller's thread.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/archive_listing.h"
#include "engine/content/content_hash.h"

namespace moheng {

// Fills listing.hashes as hashFiles does for a folder, the listing being the archive's at
// path (its entries below prefix: the archive's path and a separator for the Full form,
// nothing otherwise): a file's digest is that of its bytes (a hard link's, those of its
// target), a link's that of its target's text; an encrypted file, or one whose bytes are
// not as long as the archive says, has none. Only the entries wanted are hashed (empty:
// all). Entries are found by name as the archive streams by, once, and once more only for
// hard links to files that were not hashed. Of each entry at most its recorded size and one
// byte more is read. error gets the reader's words when the archive turned out damaged; the
// hashes are then not to be used.
struct ArchiveHashCounts {
    HashCounts counts;
    std::string error;
};
ArchiveHashCounts hashArchiveFiles(const std::string& path, Listing& listing, HashKind kind,
                                   std::string_view prefix,
                                   const std::function<bool(std::uint32_t entry)>& wanted = {},
                                   std::stop_token stop = {});

// The pairs' verdicts, as compareContents gives them, for two archives listed into
// entriesA and entriesB: what the listings tell decides unread, the rest by XXH3-128
// digests of both sides' bytes, hashed in one pass over each archive. Text rules do not
// apply. error gets the reader's words when an archive turned out damaged.
ArchiveContentComparison compareArchives(const std::string& pathA, Listing& entriesA,
                                         const std::string& pathB, Listing& entriesB,
                                         const std::vector<EntryPair>& pairs,
                                         std::stop_token stop = {});

}  // namespace moheng
