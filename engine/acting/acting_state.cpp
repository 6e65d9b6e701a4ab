#include "engine/acting/acting_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/acting/beneath.h"
#include "engine/base/failure.h"
#include "engine/platform/file_system.h"
#include "engine/walk/folder_listing.h"

namespace moheng::acting {

using platform::FileDescriptor;
using platform::TrashFolder;

std::string errorText(int error) { return error == 0 ? "unknown error" : errorName(error); }

bool endsTheRun(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS; }

std::optional<std::string> openFolders(const JournalHead& head, Folders& folders) {
    folders.pathA = head.folderA;
    folders.pathB = head.folderB;
    for (const char side : {'a', 'b'}) {
        const std::string& path = folders.path(side);
        if (path.empty()) continue;
        FileDescriptor fd(openTopFolder(path));
        struct stat st;
        if (!fd.valid() || sys::fstat(fd.get(), &st) != 0)
            return "the folder " + path + " cannot be opened: " + errorText(errno);
        const FolderIdentity& expected = side == 'a' ? head.identityA : head.identityB;
        if (FolderIdentity{st.st_dev, st.st_ino} != expected)
            return "the plan was made for another folder: " + path +
                   " is not the folder it was made of";
        (side == 'a' ? folders.a : folders.b) = std::move(fd);
    }
    return std::nullopt;
}

std::string fullPath(const Folders& folders, char side, const std::string& relative) {
    return folders.path(side) + "/" + relative;
}

int syncToDisk(const Folders& folders, Trashes& trashes) {
    int failed = 0;
    for (const char side : {'a', 'b'}) {
        if (!folders.path(side).empty() && sys::syncfs(folders.top(side)) != 0 && failed == 0)
            failed = errno;
    }
    const int trashFailed = trashes.syncAll();
    return failed != 0 ? failed : trashFailed;
}

std::string notOnTheDisk(int error) {
    return "what was done may not all be on the disk: " + errorText(error);
}

ActingOutcome endOutcome(const ActingResult& result) {
    return result.failed > 0    ? ActingOutcome::Trouble
           : result.skipped > 0 ? ActingOutcome::SomeSkipped
                                : ActingOutcome::Done;
}

ActingResult endInTrouble(ActingResult& result, std::string why) {
    result.outcome = ActingOutcome::Trouble;
    result.told.push_back(std::move(why));
    return result;
}

std::optional<SeenStat> statAt(int folder, const std::string& name) {
    struct stat st;
    if (sys::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::optional(SeenStat{}) : std::nullopt;
    return seenStatOf(st);
}

void fsyncFolder(int folder) { sys::fsync(folder); }

void removeTemporary(int folder, const std::string& name) {
    if (!name.empty()) sys::unlinkat(folder, name.c_str(), 0);
}

Settled settle(const JournalAction& action, const Folders& folders, Trashes& trashes,
               SeenStat& result, std::string& why) {
    std::string name;
    const FileDescriptor parent = openParentBeneath(folders.top(action.to), action.path, name);
    if (!parent.valid()) {
        // The folder on the way is gone: nothing of the action can be there.
        if (action.kind == ActionKind::RemoveFolder) return Settled::Completed;
        if (errno == ENOENT) return Settled::RolledBack;
        why = "its folder cannot be opened: " + errorText(errno);
        return Settled::Unknown;
    }
    const std::optional<SeenStat> now = statAt(parent.get(), name);
    if (!now) {
        why = "it cannot be looked at: " + errorText(errno);
        return Settled::Unknown;
    }
    TrashFolder* trash = action.trashPath.empty() ? nullptr : trashes.atPath(action.trashPath);
    const std::optional<SeenStat> trashed = trash != nullptr && !action.trashName.empty()
                                                ? statAt(trash->files.get(), action.trashName)
                                                : std::optional(SeenStat{});
    switch (action.kind) {
        case ActionKind::Copy:
        case ActionKind::Replace:
            if (action.staged && now->present() && now->inode == *action.staged) {
                result = *now;
                return Settled::Completed;
            }
            removeTemporary(parent.get(), action.temporary);
            if (action.kind == ActionKind::Replace && trash != nullptr && trashed &&
                trashed->present() && trashed->inode == action.target.inode) {
                if (now->present() && now->inode == trashed->inode) {
                    // Linked into the trash, never replaced: the link goes.
                    sys::unlinkat(trash->files.get(), action.trashName.c_str(), 0);
                } else if (!now->present()) {
                    if (sys::renameat(trash->files.get(), action.trashName.c_str(), parent.get(),
                                      name.c_str()) != 0) {
                        why = "it cannot be put back from the trash: " + errorText(errno);
                        return Settled::Unknown;
                    }
                }
            }
            if (trash != nullptr && !action.trashName.empty())
                platform::removeTrashInfo(*trash, action.trashName);
            return Settled::RolledBack;
        case ActionKind::Trash:
            if (!now->present() && trashed && trashed->present() &&
                trashed->inode == action.target.inode) {
                result = {};
                return Settled::Completed;
            }
            if (trash != nullptr && !action.trashName.empty() && trashed && !trashed->present())
                platform::removeTrashInfo(*trash, action.trashName);
            return Settled::RolledBack;
        case ActionKind::MakeFolder:
            if (now->present() && S_ISDIR(now->mode)) {
                result = *now;
                return Settled::Completed;
            }
            return Settled::RolledBack;
        case ActionKind::RemoveFolder:
            if (!now->present()) return Settled::Completed;
            return Settled::RolledBack;
    }
    return Settled::Unknown;
}

JsonLineWriter stepLine(std::string_view step, std::uint64_t id) {
    JsonLineWriter line;
    line.text("step", step).number("id", static_cast<std::int64_t>(id));
    return line;
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool keepOwner() { return ::geteuid() == 0; }

}  // namespace moheng::acting
