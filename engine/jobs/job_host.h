#pragma once
// What a job asks of the program that runs it. The window implements it (and carries the
// calls over to its own thread); the command line implements it on the console; tests
// record the calls.

#include <cstdint>
#include <functional>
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
};

// The controls that a job enables again when it ends.
enum class ControlSet {
    ModeOneUnlock,   // everything of the before-and-after layout
    ModeTwoUnlock,   // everything of the two-folder layout
    SnapshotUnlock,  // only the three before-and-after buttons
};

class JobHost {
public:
    virtual ~JobHost() = default;
    // Disables every control that could start a job or change a job's inputs.
    virtual void lock() = 0;
    virtual void unlock(ControlSet set) = 0;
    // Shows the text (UTF-8) and returns only once the user has dismissed it.
    virtual void inform(std::string_view text, std::string_view title) = 0;
    // Called from the job's thread while it reads folders, a few times a second at most
    // (the job throttles), and once more with the final counts. Must return quickly.
    virtual void progress(const JobProgress& /*progress*/) {}
};

// Starts the desktop's text editor on a report, without waiting for it.
class EditorLauncher {
public:
    virtual ~EditorLauncher() = default;
    virtual void open(const std::string& path) = 0;
};

// Starts the platform's editor command detached, with no shell, and never waits for it.
// When the editor cannot be started, or the editor command ends with an error, onFailure
// gets the report's path, on whichever thread learns of it (the caller's or the one that
// waits for the editor); without onFailure a failure is silent.
class DesktopEditorLauncher : public EditorLauncher {
public:
    using FailureHandler = std::function<void(const std::string& path)>;
    // Runs the routine that waits for the editor on a thread of its own, not joined;
    // throws std::system_error when no thread can be had.
    using WaiterStarter = std::function<void(std::function<void()>)>;

    static void startDetachedThread(std::function<void()> routine);

    explicit DesktopEditorLauncher(FailureHandler onFailure = {},
                                   WaiterStarter startWaiter = startDetachedThread)
        : m_onFailure(std::move(onFailure)), m_startWaiter(std::move(startWaiter)) {}

    void open(const std::string& path) override;

private:
    void failed(const std::string& path) const {
        if (m_onFailure) m_onFailure(path);
    }

    FailureHandler m_onFailure;
    WaiterStarter m_startWaiter;
};

}  // namespace moheng
