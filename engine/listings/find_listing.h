#pragma once
// A listing made by find(1) elsewhere (another machine, a mount this one cannot reach, a
// split over many machines), read into a Listing as a walk with attributes gives it:
//
//   find DIR -printf '%y\t%s\t%T@\t%C@\t%m\t%U\t%G\t%i\t%D\t%n\t%l\0%P\0'
//
// Each entry is two NUL-ended strings: ten tab-separated fields (type letter, size, the
// modification and change times as seconds with a fraction, permission bits in octal,
// numeric owner and group, inode, device, link count) and a tab and the link target;
// then the path relative to DIR. NUL ends both, so any name and any target is read as it
// is. The entry of DIR itself (an empty path) and the folders are passed over: a snapshot
// lists the files, links and other entries below its folder.
//
// Threads: reads only the bytes and fills only the listing it is given; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/listings/listing_refusal.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

inline constexpr std::string_view kFindPrintfFormat =
    "%y\\t%s\\t%T@\\t%C@\\t%m\\t%U\\t%G\\t%i\\t%D\\t%n\\t%l\\0%P\\0";

// Appends the entries of the listing to the listing's tables (entries named base + path,
// times, sizes, attributes), or tells the first entry that could never have come from the
// recipe, leaving the listing to be thrown away.
std::optional<ListingRefusal> readFindListing(std::string_view bytes, std::string_view base,
                                              Listing& listing);

}  // namespace moheng
