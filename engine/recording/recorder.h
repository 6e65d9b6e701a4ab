#pragma once
// Records the file events below one folder while other programs work in it, with the
// kernel's notification: a file-system mark that also names the process of each event
// where this process has the right to one (root, CAP_SYS_ADMIN), a watch on every folder
// otherwise. Defined per platform (recorder_linux.cpp).
//
// Promises: nothing outside the folder is opened, no link is followed, and an event
// outside the folder is dropped before any name is formed for it. A loss of events (a
// full queue, a watch limit) is kept as a Lost event, never silently.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Called on the reading thread before it reads: a test holds it to let the kernel's
    // queue fill up.
    std::function<void()> beforeRead;
};

// Everything recorded, in the order the kernel gave it.
struct Recording {
    Mechanism mechanism = Mechanism::FileSystemMark;
    std::string fallbackReason;  // why the mark could not be used, when it could not
    std::vector<Program> programs;
    std::vector<FileEvent> events;
    std::int64_t started = 0;  // nanoseconds since the epoch
    std::int64_t stopped = 0;
};

class Recorder {
public:
    virtual ~Recorder() = default;

    // Starts recording below options.folder; nullptr when neither mechanism can be used,
    // with the reason (UTF-8) in why.
    static std::unique_ptr<Recorder> start(const RecorderOptions& options, std::string& why);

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
