#pragma once
// Entries of a plan reached as the walk reaches them: below the compared folder's open
// descriptor, never following a link on the way nor at the entry itself, never leaving the
// folder's tree.
//
// Threads: the functions work on their arguments only, from any thread.

#include <sys/stat.h>
#include <xxhash.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/acting/plan.h"
#include "engine/platform/file_descriptor.h"

namespace moheng {

// The folder that holds the entry at relative (a plain relative path), open, and the
// entry's own name; invalid with errno when a folder on the way is missing, a link or no
// folder.
platform::FileDescriptor openParentBeneath(int topFd, std::string_view relative, std::string& name);

SeenStat seenStatOf(const struct stat& st);

// The entry's stat data now: absent (size -1) when there is none; nullopt with errno when it
// cannot be told.
std::optional<SeenStat> statBeneath(int topFd, std::string_view relative);

// The part of the stat data that says an entry is still as it was seen: type, size, both
// times and inode. The mode bits may differ without a change of content, but a change of
// them changes ctime, so they need no check of their own.
bool sameEntry(const SeenStat& seen, const SeenStat& now);

// A content hash as plans hold it: "xxh128:" and 32 hex digits.
std::string digestText(const XXH128_hash_t& digest);

// XXH3-128 of a regular file's bytes from its start, or of a link's target text, as
// "xxh128:HEX"; nullopt with errno.
std::optional<std::string> hashOfOpenFile(int fd);
std::optional<std::string> hashOfEntry(int folderFd, const std::string& name, bool link);

}  // namespace moheng
