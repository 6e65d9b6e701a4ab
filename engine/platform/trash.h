#pragma once
// The freedesktop.org trash: where a file removed from a folder goes so that the desktop's
// trash can restore it. A file goes to the trash of its own file system, never copied to
// another: the home trash ($XDG_DATA_HOME/Trash) when it is on the same file system, else
// "$topdir/.Trash/$uid" where the administrator made a shared one (a folder, sticky, no
// link), else "$topdir/.Trash-$uid", made with mode 0700. Each file in "files/" has its
// "info/NAME.trashinfo" beside, which says where it came from and when.
//
// Threads: the functions work on their arguments and the folders they name, from any
// thread.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_output.h"

namespace moheng::platform {

// Where the home trash is and whose it is; tests give their own.
struct TrashPlaces {
    std::string homeTrash;  // absolute; empty when no home is known
    uid_t uid = 0;

    // $XDG_DATA_HOME/Trash, or ~/.local/share/Trash, and the real user id.
    static TrashPlaces ofThisProcess();
};

// One trash folder, open: its files/ and info/ folders.
struct TrashFolder {
    std::string path;  // the trash folder itself ("/home/u/.local/share/Trash")
    FileDescriptor files;
    FileDescriptor info;
};

// The longest name given to a file in a trash's files/: its info file adds ".trashinfo".
inline constexpr std::size_t kLongestTrashName = 255 - 10;

// The trash for a file on the device dev inside the absolute folder path (which is on that
// device), made when missing; nullopt with errno when none can be had.
std::optional<TrashFolder> openTrashFor(const std::string& folder, dev_t dev,
                                        const TrashPlaces& places);

// A trash folder found before (its path as TrashFolder::path gave it), open again; nullopt
// with errno when it is gone or is no trash folder.
std::optional<TrashFolder> openTrashFolder(const std::string& path);

// A name not yet used in the trash's files/ nor info/, made from the file's own name (cut
// to kLongestTrashName bytes, on a whole character where the name is UTF-8); nullopt with
// errno when the trash cannot be looked into.
// taken: names the caller holds for files not moved yet.
std::optional<std::string> freeTrashName(const TrashFolder& trash, std::string_view name,
                                         const std::function<bool(const std::string&)>& taken = {});

// The info file of a file about to go to the trash under trashName, created (never
// replaced); Failed with the errno. It is not flushed on its own: a caller that moves many
// files flushes the file system once at the end.
FileWrite writeTrashInfo(const TrashFolder& trash, const std::string& trashName,
                         const std::string& originalPath, std::int64_t deletedAtSeconds);
// Removes the info file; false with errno when it could not be (absent is no failure).
bool removeTrashInfo(const TrashFolder& trash, const std::string& trashName);

// The "Path=" value of an info file: the absolute path, every byte but the unreserved ones
// and "/" escaped as %XX.
std::string trashInfoPath(std::string_view absolutePath);

}  // namespace moheng::platform
