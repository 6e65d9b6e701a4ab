#pragma once
// What applying and undoing share: the compared folders held open, the trash folders in
// use, the journal's step lines, and how an action that a crash cut short is found to
// have ended.
//
// Threads: an ActingState belongs to the one thread that applies or undoes.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/acting/apply.h"
#include "engine/acting/journal.h"
#include "engine/acting/json_line.h"
#include "engine/acting/plan.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_system.h"
#include "engine/platform/trash.h"

namespace moheng::acting {

std::string errorText(int error);

// Errors after which no later action could succeed either.
bool endsTheRun(int error);

struct Folders {
    std::string pathA;
    std::string pathB;
    platform::FileDescriptor a;
    platform::FileDescriptor b;

    int top(char side) const { return side == 'a' ? a.get() : b.get(); }
    const std::string& path(char side) const { return side == 'a' ? pathA : pathB; }
};

// Opens the folders the plan was made of; the reason when one is gone or another now.
std::optional<std::string> openFolders(const JournalHead& head, Folders& folders);

std::string fullPath(const Folders& folders, char side, const std::string& relative);

// The trash folders in use, by device for new removals and by path for the journal's.
class Trashes {
public:
    explicit Trashes(platform::TrashPlaces places) : m_places(std::move(places)) {}

    platform::TrashFolder* forDevice(dev_t dev, const std::string& folder) {
        if (const auto found = m_byDevice.find(dev); found != m_byDevice.end())
            return found->second;
        std::optional<platform::TrashFolder> trash = platform::openTrashFor(folder, dev, m_places);
        if (!trash) return nullptr;
        platform::TrashFolder* kept = keep(std::move(*trash));
        m_byDevice[dev] = kept;
        return kept;
    }

    platform::TrashFolder* atPath(const std::string& path) {
        if (const auto found = m_byPath.find(path); found != m_byPath.end())
            return found->second.get();
        std::optional<platform::TrashFolder> trash = platform::openTrashFolder(path);
        return trash ? keep(std::move(*trash)) : nullptr;
    }

    // The errno of the first trash folder whose file system could not be synced, or 0.
    int syncAll() {
        int failed = 0;
        for (const auto& [path, trash] : m_byPath) {
            if (sys::syncfs(trash->files.get()) != 0 && failed == 0) failed = errno;
        }
        return failed;
    }

private:
    platform::TrashFolder* keep(platform::TrashFolder trash) {
        std::string path = trash.path;
        auto& slot = m_byPath[path];
        if (!slot) slot = std::make_unique<platform::TrashFolder>(std::move(trash));
        return slot.get();
    }

    platform::TrashPlaces m_places;
    std::map<dev_t, platform::TrashFolder*> m_byDevice;
    std::map<std::string, std::unique_ptr<platform::TrashFolder>> m_byPath;
};

// Puts what a run did on the disk: the file systems of both folders and the trash folders.
// The errno of the first that could not be synced, or 0: the kernel says so when written
// pages were lost, which the run must not call done.
int syncToDisk(const Folders& folders, Trashes& trashes);

// What a run tells when syncToDisk gave error.
std::string notOnTheDisk(int error);

// How a run that went through its actions ended, from what it counted.
ActingOutcome endOutcome(const ActingResult& result);

// Ends a run in trouble, with why as the last thing it tells.
ActingResult endInTrouble(ActingResult& result, std::string why);

// The entry's stat data: absent (size -1) when there is none; nullopt with errno.
std::optional<SeenStat> statAt(int folder, const std::string& name);

void fsyncFolder(int folder);

// Owners are kept only by root, who alone may give a file to another user.
bool keepOwner();

// Removes our temporary file when it is there.
void removeTemporary(int folder, const std::string& name);

enum class Settled { Completed, RolledBack, Unknown };

// Looks at the entries of an action that a crash cut short and makes it whole or undone:
// Completed when its effect is all there (result then says what it left), RolledBack when
// what it had done is taken back; Unknown (why says) when neither can be told.
Settled settle(const JournalAction& action, const Folders& folders, Trashes& trashes,
               SeenStat& result, std::string& why);

JsonLineWriter stepLine(std::string_view step, std::uint64_t id);
std::int64_t nowSeconds();

}  // namespace moheng::acting
