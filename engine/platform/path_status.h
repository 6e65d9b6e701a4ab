#pragma once
// What the file system says of a path without opening it: whether a new or existing file
// could be written there, when a file was last written, and removing one.
//
// Threads: the functions work on their arguments and the paths they name, from any
// thread.

#include <cstdint>
#include <optional>
#include <string>

namespace moheng::platform {

enum class WriteCheck {
    Writable,       // an existing file we may write, or a new name in a folder that takes one
    IsAFolder,      // the path names a folder
    FolderMissing,  // a new file whose folder is not there, or is no folder
    Refused,        // the system refused: no permission, a read-only file system, ...
};

struct WriteTarget {
    WriteCheck check = WriteCheck::Writable;
    int error = 0;  // the errno behind the answer, when one call gave it
};

// Whether a file could be written at the path, asked without writing anything. Anything
// but a regular file or a folder (a device, a fifo) is left to the opening itself.
WriteTarget checkWriteTarget(const std::string& path);

// The path's modification time in seconds since the epoch; nothing when it cannot be
// looked at.
std::optional<std::int64_t> modifiedSeconds(const std::string& path);

// Removes the file at the path, if there is one; nothing is told.
void removeFileIfAny(const std::string& path);

}  // namespace moheng::platform
