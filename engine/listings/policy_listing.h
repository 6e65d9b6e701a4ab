#pragma once
// The LIST file that a parallel file system's policy scan writes (mmapplypolicy with a
// LIST rule), one line per entry:
//
//   INODE GEN SNAPID MODE SIZE UID GID YYYY-MM-DD HH:MM:SS[.FRACTION] -- /whole/path
//
// the three numbers the scan always writes, then the fields of the SHOW clause of the
// recipe in docs/import-formats.md (the mode as ls -l prints it, the size, numeric owner
// and group, the modification time as the scan prints a timestamp, read as UTC), and
// after " -- " the path, with the rule's ESCAPE '%' encoding undone. The scan keeps no
// link target: a link's attributes are left unknown, so that it never shows as changed.
//
// Threads: reads only the bytes and fills only the listing it is given; any thread.

#include <optional>
#include <string_view>

#include "engine/listings/listing_refusal.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

// Appends the entries below root (the folder the scan was run on, as its paths start) to
// the listing's tables (names base + the path below root, times, sizes, attributes), or
// tells the line of the first one that could not have come from the recipe.
std::optional<ListingRefusal> readPolicyListing(std::string_view bytes, std::string_view root,
                                                std::string_view base, Listing& listing);

// "-rwsr-xr-x" as st_mode: the type and the permission bits, setuid, setgid and sticky
// included; nullopt for any other text.
std::optional<std::uint32_t> parseModeString(std::string_view text);

}  // namespace moheng
