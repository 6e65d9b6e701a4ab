#pragma once
// Two folders by what their files hold: for each pair of entries with the same path in
// both, whether they hold the same bytes, and if not, why.
//
// Sizes that differ decide without reading; two names of one file (same device and inode)
// are equal without reading; links compare by their targets and are never followed.
// Everything else is read in chunks on a few worker threads, each pair stopping at its
// first difference, and never more than kMaxFileDataInFlight bytes of file data are held
// at once, whatever the sizes. A file that cannot be read whole, or that is neither a
// regular file nor a link (a fifo, a device, a socket), is never equal: it is Unreadable.
//
// Files are opened relative to their folder, reached from the top folder that each walk
// held open (Listing::topFolder) without following any link on the way, the file itself
// included, so nothing outside the two folders the walks listed is ever read, whatever
// their names lead to by now.
//
// Threads: called on one thread; the listings it reads must not change meanwhile.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "engine/content/text_rules.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

enum class ContentVerdict : std::uint8_t {
    Equal,
    SizeDiffers,        // two regular files of different sizes
    ContentDiffers,     // same size, other bytes
    Unreadable,         // one side could not be read whole, or holds no bytes to read
    TypeDiffers,        // a link on one side, a regular file on the other
    LinkTargetDiffers,  // two links to different targets
    SameText,           // other bytes, but the same text under the text rules asked for
};

// A folder's listing: entry texts relative to the folder (Name or Relative form), taken
// with times (for the sizes) and attributes (for the type and a link's target). Its files
// are read through the top folder the walk held open.
struct ContentSide {
    const Listing& listing;
};

struct EntryPair {
    std::uint32_t a;  // entry in A's listing
    std::uint32_t b;  // entry in B's listing
};

struct ContentProgress {
    std::uint64_t pairsDone = 0;
    std::uint64_t bytesRead = 0;
    // What reading every pair of equal sizes whole would take; the real figure is lower
    // when pairs differ early or are hard links.
    std::uint64_t bytesExpected = 0;
};

// The file data that reading may hold at once, over all workers.
inline constexpr std::size_t kMaxFileDataInFlight = std::size_t{64} << 20;

struct ContentOptions {
    // Reading threads; kWorkersByCores picks them by the machine's cores.
    unsigned workers = kWorkersByCores;
    // Called on the caller's thread a few times a second while reading, and once at the
    // end.
    std::function<void(const ContentProgress&)> onProgress{};
    // Two regular files whose bytes differ are read again whole and compared as text
    // under these rules (engine/content/text_rules.h), when each is small enough that the
    // workers' copies stay near kMaxFileDataInFlight; larger ones are compared by bytes.
    TextRules sameText = 0;
};

struct ContentComparison {
    std::vector<ContentVerdict> verdicts;  // one per pair, in the pairs' order
    // With text rules, one per pair: for a SameText verdict the rules it needed.
    std::vector<TextRules> textRulesNeeded;
    std::uint64_t bytesRead = 0;
    std::uint64_t pairsRead = 0;  // pairs whose bytes were read, in part or whole
    bool stopped = false;         // a stop request came; the verdicts are not all known
};

ContentComparison compareContents(const ContentSide& a, const ContentSide& b,
                                  const std::vector<EntryPair>& pairs,
                                  const ContentOptions& options = {}, std::stop_token stop = {});

}  // namespace moheng
