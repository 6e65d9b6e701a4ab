#pragma once
// Reads one folder into an ordered entry list.
//
// Order: the walk is breadth-first. The folder list holds every subfolder level by
// level (the first level in name order, then their subfolders grouped by parent in the
// same order, and so on) and the folder as typed last; the entry list holds the files of
// each folder of the folder list in that order, so the top folder's own files come last.
// Within one folder names come in byte order. A flat listing holds the top folder's
// files only and leaves the folder list empty.
//
// Files are regular files and symbolic links; a link is never followed. A folder that
// cannot be opened adds nothing below it and the walk goes on; a missing top folder
// yields no entries.

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

#include "engine/text_list.h"

namespace moheng {

enum class EntryForm {
    Name,      // "x.txt"
    Relative,  // "sub/x.txt", the path below the folder
    Full,      // "/data/sub/x.txt", the folder's base followed by the path
};

struct ListingOptions {
    bool recursive = false;
    EntryForm form = EntryForm::Full;
    // Take each file's modification time during the walk, while its folder is open.
    bool withTimes = false;
};

// Marks a file whose time could not be read.
inline constexpr std::int64_t kNoTime = INT64_MIN;

struct Listing {
    TextList entries;
    TextList folders;
    // Seconds since the epoch, one per entry, when times were asked for.
    std::vector<std::int64_t> modifiedSeconds;
    // True when a stop request cut the walk short.
    bool stopped = false;
};

// The folder text followed by the separator, or the text itself for the root.
std::string folderBase(std::string_view folder);

Listing listFolder(std::string_view folder, const ListingOptions& options,
                   std::stop_token stop = {});

}  // namespace moheng
