#pragma once
// What a job asks of the program that runs it. The window implements it (and carries the
// calls over to its own thread); the command line implements it on the console; tests
// record the calls.
//
// Threads: a job makes every call from its own thread, one at a time; a host that owns
// widgets carries them over to its thread itself.

#include <cstdint>
#include <string>
#include <string_view>

namespace moheng {

// What a running job has done so far, for a person or a terminal watching it.
struct JobProgress {
    std::uint64_t filesRead = 0;
    std::uint64_t foldersRead = 0;
    // The files the job expects to read in all (snapshot [2] expects what snapshot [1]
    // held), or 0 when nobody knows.
    std::uint64_t filesExpected = 0;
    // The folder being read, as the file system's bytes.
    std::string currentFolder;
    // Reading what files hold, when a job does: the bytes read so far, and at most how
    // many it will read (0 while it reads none).
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesExpected = 0;
};

// Which kind of job has ended; whoever runs it decides what that gives back to the user
// (the window: which of its controls it enables again).
enum class JobKind {
    Comparison,  // a before-and-after comparison, or the folder now against a saved snapshot
    TwoFolders,  // two folders compared
    Snapshot,    // a snapshot taken into a slot or saved to a file
};

class JobHost {
public:
    virtual ~JobHost() = default;
    // Disables every control that could start a job or change a job's inputs.
    virtual void lock() = 0;
    // The job of this kind is over: the user may go on.
    virtual void unlock(JobKind ended) = 0;
    // Shows the text (UTF-8) and returns only once the user has dismissed it.
    virtual void inform(std::string_view text, std::string_view title) = 0;
    // Called from the job's thread while it reads folders, a few times a second at most
    // (the job throttles), and once more with the final counts. Must return quickly.
    virtual void progress(const JobProgress& /*progress*/) {}
    // Called from the job's thread for each folder that a walk passes over, as it is met:
    // its files are missing from what the job reads. folder: the file system's bytes;
    // error: errno of the call that failed there. Must return quickly.
    virtual void folderNotRead(std::string_view /*folder*/, int /*error*/) {}
};

}  // namespace moheng
