#pragma once
// How a finished report reaches the desktop's text editor. Kept apart from the jobs so that
// tests replace it and no test starts a real program.

#include <functional>
#include <string>
#include <utility>

namespace moheng {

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
