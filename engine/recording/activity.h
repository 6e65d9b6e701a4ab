#pragma once
// What happened in a recorded folder between the two snapshots, folded from the file
// events a recorder kept: the files that came and went (transient), the files written
// under another name and renamed over an existing one (replaced), and per path the
// programs that touched it. Pure logic: no system call, so that it is tested by tables.
//
// The snapshots stay the truth for added, deleted and modified; this only adds to them.
//
// Threads: functions of their arguments only; any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moheng::recording {

using ProgramIndex = std::uint32_t;
inline constexpr ProgramIndex kNoProgram = UINT32_MAX;

// A process as the kernel told it when its first event arrived.
struct Program {
    int pid = 0;
    std::string command;     // its name (/proc/PID/comm); empty when it was already gone
    std::string executable;  // its program file (/proc/PID/exe); empty when unknown
};

enum class EventKind : std::uint8_t {
    Created,
    Deleted,
    MovedFrom,  // paired with the MovedTo that follows it; alone: moved out of the folder
    MovedTo,    // alone: moved in from outside the folder
    Renamed,    // both names at once (fromPath -> path)
    Written,    // closed after writing
    Modified,
    AttributesChanged,
    Lost,  // the kernel dropped events from here on (a full queue, a watch limit)
};

struct FileEvent {
    EventKind kind = EventKind::Modified;
    bool folder = false;
    // Pairs a MovedFrom with its MovedTo; 0 when the mechanism gives none, and then the
    // MovedTo right after a MovedFrom is its pair.
    std::uint32_t cookie = 0;
    ProgramIndex program = kNoProgram;
    std::int64_t time = 0;  // nanoseconds since the epoch
    std::string path;       // relative to the recorded folder, "/"-separated
    std::string fromPath;   // Renamed only: the path before
};

// The programs and times of the events on one path, over every file that had that name.
struct PathTouch {
    std::vector<ProgramIndex> programs;  // in the order they first touched it
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::uint64_t events = 0;
};

// Created and removed (deleted, or moved out of the folder) between the snapshots. A
// file whose creation went unseen (made in a new folder before its watch, or before the
// recording began) and that was not in snapshot [1] is first seen when it is removed.
struct TransientEntry {
    std::string path;  // the name it had when it was removed
    std::int64_t created = 0;
    std::int64_t removed = 0;
    std::vector<ProgramIndex> programs;
};

// Written under another name and renamed over a file that existed.
struct ReplacedEntry {
    std::string path;
    std::string writtenAs;  // the name it was written under
    std::int64_t replacedAt = 0;
    std::vector<ProgramIndex> programs;  // those that wrote it, then the one that renamed it
};

struct Activity {
    std::map<std::string, PathTouch, std::less<>> touched;
    std::vector<TransientEntry> transient;  // in the order they were removed
    std::vector<ReplacedEntry> replaced;    // by path, the last replacement of each
    std::uint64_t events = 0;               // every event kept, the losses not counted
    bool lost = false;
    std::int64_t lostFrom = 0;          // the time of the first loss
    std::uint64_t seenOnlyRemoved = 0;  // transient files whose creation went unseen
    // Events past the recorder's bound were kept per path only, from this time on (0:
    // never): the transient and replaced files are those before it.
    std::int64_t boundedFrom = 0;

    const PathTouch* touchOf(std::string_view path) const;
};

// Whether a path held a file when recording began (snapshot [1]), for a rename over it.
using ExistedBefore = std::function<bool(std::string_view path)>;

// Folds the events, in the order the kernel gave them.
Activity foldEvents(const std::vector<FileEvent>& events, const ExistedBefore& existedBefore);

// Adds the touches of the events kept per path only, from the time given, after those
// folded, and the number of those events.
void addTouchesPastBound(Activity& activity,
                         const std::map<std::string, PathTouch, std::less<>>& touches,
                         std::int64_t from, std::uint64_t events);

}  // namespace moheng::recording
