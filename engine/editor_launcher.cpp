#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "engine/job_host.h"
#include "engine/platform.h"

extern char** environ;

namespace moheng {

void DesktopEditorLauncher::open(const std::string& path) {
    // The path is one argument of its own, never a shell word.
    char* const argv[] = {const_cast<char*>(platform::kEditorCommand),
                          const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, platform::kEditorCommand, nullptr, nullptr, argv, environ) != 0)
        return;
    // Reaped in the background so that the editor is never waited for.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace moheng
