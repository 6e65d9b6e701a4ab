#pragma once
// An object store's inventory report in CSV (the S3 Inventory format): one line per object
// version, each field in double quotes, in the column order that the report's manifest
// gives in its "fileSchema" ("Bucket, Key, Size, LastModifiedDate, ETag, ..."). The CSV
// files carry no header, so the listing starts with that fileSchema line, as the recipe
// in docs/import-formats.md writes it. Of the columns, Key (URL-encoded: "%XX", and "+"
// for a space), Size and LastModifiedDate (ISO 8601 in UTC) are read, Bucket is checked to
// be the same on every line, and with IsLatest and IsDeleteMarker only the current,
// present version of each object is kept; the other columns are passed over. A key is the
// path below the bucket's root; keys ending in "/" are folder placeholders and are passed
// over. An object store keeps no mode or owner, so the entries carry none.
//
// Threads: reads only the bytes and fills only the listing it is given; any thread.

#include <optional>
#include <string_view>

#include "engine/listings/listing_refusal.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

// Appends the objects to the listing's tables (names base + key, times, sizes), or tells
// the line of the first thing that could not have come from an inventory report.
std::optional<ListingRefusal> readS3InventoryListing(std::string_view bytes, std::string_view base,
                                                     Listing& listing);

}  // namespace moheng
