#pragma once
// A listing that Lustre's `lfs find` made (on a client of the file system, where it asks
// the metadata servers and reads no file), one line per entry:
//
//   lfs find DIR --printf '%y\t%s\t%T@\t%C@\t%m\t%U\t%G\t%i\t%n\t%p\n'
//
// nine tab-separated fields (type letter, size, modification and change time as seconds
// since 1970, permission bits in octal, numeric owner and group, inode, link count) and
// the path, which starts with DIR as given. lfs find's --printf has no NUL and no link
// target: a name holding a line feed cannot be told from two lines, and a link's
// attributes are left unknown, so that its missing target never shows as a change.
//
// Threads: reads only the bytes and fills only the listing it is given; any thread.

#include <optional>
#include <string_view>

#include "engine/listings/listing_refusal.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

inline constexpr std::string_view kLfsPrintfFormat =
    "%y\\t%s\\t%T@\\t%C@\\t%m\\t%U\\t%G\\t%i\\t%n\\t%p\\n";

// Appends the entries below root (DIR as given to lfs find) to the listing's tables (names
// base + the path below root, times, sizes, attributes), or tells the line of the first one
// that could not have come from the recipe.
std::optional<ListingRefusal> readLfsListing(std::string_view bytes, std::string_view root,
                                             std::string_view base, Listing& listing);

}  // namespace moheng
