#pragma once
// An archive file read where a folder is: its entries become a Listing in the walk's
// order (engine/walk/folder_listing.h), with the times, sizes, types, permission bits,
// owners and link targets the archive records, and the bytes of its files are streamed
// from it for the content comparison. Nothing is extracted; no entry's name is ever
// looked up on disk, so names with "..", absolute names and links that point out are
// compared as names only. A Debian package (.deb) is read as the files it installs: the
// data.tar.* inside, its paths without the leading "./".
//
// Threads: each call works on its own archive and listing, on the caller's thread;
// calls on other archives may run side by side.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/content_compare.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

// Whether path names an archive to read as a folder: a regular file (a link to one
// included) in which a compression or an archive format is made out, damaged or not.
bool isArchiveFile(const std::string& path);

// What a listed archive's file was found to hold against a folder's file while the archive
// was listed: folderEntry is the folder listing's entry it was compared with, kNone when
// nothing was found then.
struct KnownContent {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t folderEntry = kNone;
    ContentVerdict verdict = ContentVerdict::Unreadable;
    TextRules textRulesNeeded = 0;
};

// What reading an archive's entries found beside the listing.
struct ArchiveListing {
    // An archive that could not be read whole (damaged, truncated, no known format): what
    // the reader said. The listing is then not to be used.
    std::string error;
    // Names that came more than once: the last one read is listed, as extracting would
    // leave it. Encrypted files: listed, but their bytes are unreadable.
    std::uint64_t duplicates = 0;
    std::string firstDuplicate;
    std::uint64_t encrypted = 0;
    std::string firstEncrypted;
    // For each entry the archive holds, in the order it holds them: its index in the
    // listing, or kNotListed (a folder, a duplicate read over, an entry left out).
    static constexpr std::uint32_t kNotListed = UINT32_MAX;
    std::vector<std::uint32_t> listedAs;
    // One per listing entry: the place in the archive of the entry whose bytes it holds,
    // its own or, for a hard link, its target's; kNotListed where they cannot be read
    // (encrypted, or a link to no file before it).
    std::vector<std::uint32_t> bytesAt;
    // One per listing entry: 1 for a regular file (a hard link included), as a folder's
    // stat would tell it, whatever the listing's fields.
    std::vector<char> isFile;
    // Listed with a folder to compare with: one per listing entry, and what reading them
    // took.
    std::vector<KnownContent> known;
    std::uint64_t bytesRead = 0;
    std::uint64_t pairsRead = 0;
};

// A folder whose files the archive's are compared with while it is listed, so that the
// archive is read once: its listing (in the archive listing's form, with times and
// attributes), read through its held top folder.
struct ArchiveComparedWith {
    const Listing& folder;
    TextRules sameText = 0;
};

// Lists the archive into listing as options ask (recursive, form, times, attributes,
// exclude; a flat listing holds the entries at its top only). The Full form prefixes the
// archive's path and a separator. The listing's topFolder stays empty: its files are read
// from the archive. A damaged archive marks the listing failed and says why in error.
// With compareWith, each file is compared with the folder's file of the same name as it
// streams by (ArchiveListing::known), never more of it read than that file's size and one
// byte; compareArchiveWithFolder then reads again only what this could not tell.
ArchiveListing listArchive(const std::string& path, const ListingOptions& options, Listing& listing,
                           std::stop_token stop = {},
                           const ArchiveComparedWith* compareWith = nullptr);

// The folder's entries at the names the archive's listing holds, and at no others: each
// looked up beneath the folder's top (held open in the result, as the walk holds it)
// without following any link, the entry itself not followed either. A name with a ".."
// part or a leading "/" is never looked up. The order is the archive listing's. Times,
// sizes and attributes as options ask; a name the folder lacks is not listed.
Listing listNamedIn(const std::string& folder, const Listing& names, const ListingOptions& options,
                    std::stop_token stop = {});

// The pairs' verdicts, as compareContents gives them, where side A is the archive at
// path, listed into entries with what archive says of them, and B a folder's listing (read
// through its held top folder). What the listing found already is taken; the rest is read
// in one pass front to back, up to the last entry needed, each entry's bytes streamed once
// against every folder file that holds them (a hard link's included); of each entry at most
// the largest such file's size and one byte more is read. error gets the reader's words
// when the archive turned out damaged while read; the verdicts are then not to be used.
struct ArchiveContentComparison {
    std::vector<ContentVerdict> verdicts;
    std::vector<TextRules> textRulesNeeded;  // with text rules, one per pair
    std::uint64_t bytesRead = 0;
    std::uint64_t pairsRead = 0;
    bool stopped = false;
    std::string error;
    bool errorInB = false;  // two archives compared: the second one failed
};
ArchiveContentComparison compareArchiveWithFolder(const std::string& path,
                                                  const ArchiveListing& archive,
                                                  const Listing& entries, const Listing& folder,
                                                  const std::vector<EntryPair>& pairs,
                                                  std::stop_token stop = {},
                                                  TextRules sameText = 0);

}  // namespace moheng
