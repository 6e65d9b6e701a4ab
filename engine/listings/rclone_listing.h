#pragma once
// A listing that `rclone lsjson -R REMOTE:PATH` made of a remote (a bucket, a cloud drive,
// a server over SFTP): a JSON array of objects, one per line, of which each object's
// "Path" (relative to the listed path), "Size" (bytes, -1 when unknown), "ModTime" (RFC
// 3339, with a fraction and a zone) and "IsDir" are read; its other keys are passed over.
// Folders are passed over as in a walk. A remote keeps no mode or owner, so the entries
// carry none.
//
// Threads: reads only the bytes and fills only the listing it is given; any thread.

#include <optional>
#include <string_view>

#include "engine/listings/listing_refusal.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

// Appends the entries to the listing's tables (names base + path, times, sizes), or tells
// the line of the first thing that could not have come from rclone.
std::optional<ListingRefusal> readRcloneListing(std::string_view bytes, std::string_view base,
                                                Listing& listing);

// "2017-05-31T16:15:57.034468261+01:00" as whole seconds since 1970 UTC, rounded down.
std::optional<std::int64_t> parseRfc3339Seconds(std::string_view text);

}  // namespace moheng
