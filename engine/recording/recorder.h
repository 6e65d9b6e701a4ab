#pragma once
// Records the file events below one folder while other programs work in it, with the
// kernel's notification: a file-system mark that also names the process of each event
// where this process has the right to one (root, CAP_SYS_ADMIN), a watch on every folder
// otherwise. Defined per platform (recorder_linux.cpp).
//
// Promises: nothing outside the folder is opened, no link is followed, and an event
// outside the folder is dropped before any name is formed for it. A loss of events (a
// full queue, a watch limit, a bound reached) is kept as a Lost event, never silently.
// The watches cannot promise that nothing was missed: a folder made while recording is
// watched only once its own creation has been read, and what came and went in it before
// leaves no event. The recording says how often that window opened.
//
// Memory is bounded: past eventBound events, the events are kept only per path (the
// programs, times and number of each path's events), which the sections of transient
// and replaced files cannot be made from; past pathBound such paths, the events of a
// further path are lost.
//
// Threads: a recorder reads the kernel's events on a thread of its own; start, catchUp
// and stop are called from one thread, the one that started it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/recording/activity.h"

namespace moheng::recording {

enum class Mechanism {
    FileSystemMark,  // fanotify: every event, with its process
    FolderWatches,   // inotify: no process names
};

struct RecorderOptions {
    std::string folder;
    bool recursive = false;
    // ---- Seams for tests ----
    // Use the folder watches even where a file-system mark could be had.
    bool foldersOnly = false;
    // No more folder watches than this (0: as many as the kernel allows); the next one
    // fails as at the kernel's limit.
    std::size_t watchLimit = 0;
    // The kernel's refusal of the file-system mark, and of every folder watch, as this
    // errno (0: as the kernel answers).
    int markRefusal = 0;
    int watchRefusal = 0;
    // Called on the reading thread before it reads: a test holds it to let the kernel's
    // queue fill up.
    std::function<void()> beforeRead;
    // Watches: called with the path of a new folder once its watch is in place, before
    // the folder is read.
    std::function<void(const std::string& path)> newFolderWatched;
    // The bounds (0: kEventBound, kPathBound).
    std::size_t eventBound = 0;
    std::size_t pathBound = 0;
};

// About 60 MB of events, then as many paths again at most.
inline constexpr std::size_t kEventBound = 262'144;
inline constexpr std::size_t kPathBound = 262'144;

// Everything recorded, in the order the kernel gave it.
struct Recording {
    Mechanism mechanism = Mechanism::FileSystemMark;
    std::optional<Failure> fallback;  // why the mark could not be used, when it could not
    std::vector<Program> programs;
    std::vector<FileEvent> events;
    std::int64_t started = 0;  // nanoseconds since the epoch
    std::int64_t stopped = 0;
    // Watches, recursive: folders watched only after they were made, in each of which
    // events before the watch may have gone unseen; and entries that a new folder's
    // reading found already gone (a folder gone before it could be opened, or a name
    // gone before it could be looked at).
    bool newFoldersMissable = false;
    std::uint64_t lateWatches = 0;
    std::uint64_t goneBeforeRead = 0;
    // Past the event bound: the events from then on, per path, and when that began
    // (0: never).
    std::map<std::string, PathTouch, std::less<>> touchesPastBound;
    std::int64_t boundedFrom = 0;
    std::uint64_t eventsPastBound = 0;  // every one, those of a path let go included
};

// The recording's events past its bound, added to those folded.
inline void addTouchesPastBound(Activity& activity, const Recording& recording) {
    addTouchesPastBound(activity, recording.touchesPastBound, recording.boundedFrom,
                        recording.eventsPastBound);
}

class Recorder;

// A recorder started, or why none could be: the folder's failure (who text::kWhoFolder),
// or one for each mechanism tried (who text::kWhoFileSystemMark, kWhoFolderWatches).
struct RecorderStart {
    std::unique_ptr<Recorder> recorder;
    std::vector<Failure> failures = {};
};

class Recorder {
public:
    virtual ~Recorder() = default;

    // Starts recording below options.folder.
    static RecorderStart start(const RecorderOptions& options);

    virtual Mechanism mechanism() const = 0;
    // Returns once every event the kernel queued before the call has been read (and its
    // process named, while the process still exists).
    virtual void catchUp() = 0;
    // Reads what is left, stops, and gives everything recorded. Called once.
    virtual Recording stop() = 0;
};

// The folder opened as the recorder opens it, never through a link: its descriptor, or
// -1 with errno.
int openRecordedFolder(const std::string& folder);

// "YYYY-MM-DD HH:MM:SS.mmm" in UTC, of nanoseconds since the epoch.
std::string eventTimeText(std::int64_t nanoseconds);

}  // namespace moheng::recording
