#include "engine/platform/editor_launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "engine/platform/platform.h"

extern char** environ;

namespace moheng {
namespace {

bool endedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Waits for a child; false when it ended with an error. A child that somebody else has
// reaped already counts as ended well: there is nothing to tell.
bool waitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return true;
    }
    return endedWell(status);
}

// For when no thread can wait for the editor: a short-lived intermediate child starts it
// and ends at once, so the editor is nobody's child here and can never linger as a
// zombie. The caller learns through a pipe that the exec closes whether the editor
// started; what the editor command then ends with is not known on this path.
bool startOrphaned(char* const argv[]) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t middle = ::fork();
    if (middle == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        ::close(fds[0]);
        const pid_t editor = ::fork();
        if (editor == 0) {
            ::execvp(argv[0], argv);
            const int error = errno;
            (void)!::write(fds[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(fds[1]);
        ::_exit(editor < 0 ? 1 : 0);
    }
    ::close(fds[1]);
    bool started = false;
    if (middle > 0 && waitForChild(middle)) {
        // End of file: the exec succeeded and closed the pipe; a number: it failed.
        int error = 0;
        ssize_t got = 0;
        while ((got = ::read(fds[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        started = got == 0;
    }
    ::close(fds[0]);
    return started;
}

}  // namespace

void DesktopEditorLauncher::startDetachedThread(std::function<void()> routine) {
    std::thread(std::move(routine)).detach();
}

void DesktopEditorLauncher::open(const std::string& path) {
    // The path is one argument of its own, never a shell word.
    char* const argv[] = {const_cast<char*>(platform::kEditorCommand),
                          const_cast<char*>(path.c_str()), nullptr};
    // The waiter comes first: once the editor runs, something must reap it.
    std::promise<pid_t> child;
    std::shared_future<pid_t> childPid = child.get_future().share();
    try {
        m_startWaiter([childPid, path, onFailure = m_onFailure] {
            const pid_t pid = childPid.get();
            if (pid > 0 && !waitForChild(pid) && onFailure) onFailure(path);
        });
    } catch (const std::system_error&) {
        if (!startOrphaned(argv)) failed(path);
        return;
    }
    pid_t pid = 0;
    const bool started =
        ::posix_spawnp(&pid, platform::kEditorCommand, nullptr, nullptr, argv, environ) == 0;
    child.set_value(started ? pid : 0);
    if (!started) failed(path);
}

}  // namespace moheng
