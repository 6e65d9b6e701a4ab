// The real program, started headless as a child process: it starts, shows its window
// and closes cleanly on SIGTERM; from a current folder it cannot write it ends, with
// code 0, before the window is usable.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/version.h"
#include "tests/support/temp_tree.h"

namespace moheng::testing {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// A copy of the program in its own folder, so that its run directory is a test folder.
std::string copyProgram(TempTree& tree) {
    tree.folder("program");
    const std::string program = tree.path("program/moheng-dircmp");
    std::filesystem::copy_file(MOHENG_PROGRAM_PATH, program);
    return program;
}

// Environment entries "NAME=value" and arguments are set up before the fork.
pid_t startProgram(const std::string& program, const std::string& currentFolder, bool asNobody,
                   std::vector<std::string> environment = {},
                   std::vector<std::string> arguments = {}) {
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe after fork, then exec.
    if (::chdir(currentFolder.c_str()) != 0) ::_exit(126);
    if (asNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(125);
    for (std::string& entry : environment) ::putenv(entry.data());
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// True once the process has its SIGTERM handler in place.
bool catchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1;
        }
    }
    return false;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The child's wait status; kills it when it has not ended in time.
int waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
    }
    return status;
}

bool stillRunning(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

TEST(Program, StartsHeadlessAndClosesCleanlyOnSigterm) {
    TempTree tree;
    const std::string program = copyProgram(tree);
    // Snapshot files of an earlier run in the run directory, and a report beside them.
    for (const char* name : {"dirsnap1.ini", "dirsnap2.ini", "dirsnap3.ini", "report.txt"})
        tree.file(std::string("program/") + name, "[x]\n");
    tree.folder("cwd");

    const pid_t pid = startProgram(program, tree.path("cwd"), false);
    ASSERT_GT(pid, 0);
    // The skin is written by the created handler, just before the window is shown.
    ASSERT_TRUE(
        waitFor([&] { return fileExists(tree.path("cwd/pf.skn")) && catchesSigterm(pid); }, 60s));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(stillRunning(pid));
    ::kill(pid, SIGTERM);
    const int status = waitForExit(pid, 60s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_NE(readFile(tree.path("cwd/pf.skn")).find("skin-background"), std::string::npos);
    for (const char* name : {"dirsnap1.ini", "dirsnap2.ini", "dirsnap3.ini"})
        EXPECT_FALSE(fileExists(tree.path(std::string("program/") + name))) << name;
    EXPECT_TRUE(fileExists(tree.path("program/report.txt")));
}

TEST(Program, CurrentFolderThatCannotBeWrittenEndsItBeforeTheWindowIsUsable) {
    TempTree tree;
    const std::string program = copyProgram(tree);
    for (const char* name : {"dirsnap1.ini", "dirsnap2.ini", "dirsnap3.ini"})
        tree.file(std::string("program/") + name, "[x]\n");
    tree.folder("locked");
    // Root writes anywhere, so the program runs as nobody; the run directory is nobody's
    // own, so that a window that got as far as closing could delete the files there.
    const bool asNobody = ::geteuid() == 0;
    ::chmod(tree.root().c_str(), 0755);
    if (asNobody) {
        ASSERT_EQ(::chown(tree.path("program").c_str(), kNobody, kNobody), 0);
        for (const auto& entry : std::filesystem::directory_iterator(tree.path("program")))
            ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0555), 0);

    const pid_t pid = startProgram(program, tree.path("locked"), asNobody);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return catchesSigterm(pid); }, 60s));
    // The program now waits on its message; it does not end by itself.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(stillRunning(pid));
    ::kill(pid, SIGTERM);  // closes the message box
    const int status = waitForExit(pid, 60s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(std::filesystem::is_empty(tree.path("locked")));
    // The created handler stopped at the skin: no run directory, so nothing was deleted.
    for (const char* name : {"dirsnap1.ini", "dirsnap2.ini", "dirsnap3.ini"})
        EXPECT_TRUE(fileExists(tree.path(std::string("program/") + name))) << name;
}

// Ends a started window with SIGTERM, as closing it does, and expects exit code 0.
void closeProgram(pid_t pid) {
    ::kill(pid, SIGTERM);
    const int status = waitForExit(pid, 60s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Program, SecondWindowKeepsItsSnapshotFilesApartAndRemovesThemAtItsClose) {
    TempTree tree;
    const std::string program = copyProgram(tree);
    tree.build({"cwd1/", "cwd2/", "runtime/"});
    const std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + tree.path("runtime")};
    const pid_t first = startProgram(program, tree.path("cwd1"), false, environment);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitFor(
        [&] { return fileExists(tree.path("cwd1/pf.skn")) && catchesSigterm(first); }, 60s));
    // The first window owns the program's folder; its snapshot files are there.
    EXPECT_EQ(folderContents(tree.path("program")),
              (std::vector<std::string>{"dirsnap.lock", "moheng-dircmp"}));
    for (const char* name : {"dirsnap1.ini", "dirsnap2.ini", "dirsnap3.ini"})
        tree.file(std::string("program/") + name, "[first]\n");

    const pid_t second = startProgram(program, tree.path("cwd2"), false, environment);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitFor(
        [&] { return fileExists(tree.path("cwd2/pf.skn")) && catchesSigterm(second); }, 60s));
    const std::vector<std::string> runtime = folderContents(tree.path("runtime"));
    ASSERT_EQ(runtime.size(), 1u);
    EXPECT_TRUE(runtime[0].starts_with("moheng-dircmp-")) << runtime[0];
    closeProgram(second);
    // The second window's folder is gone and the first window's files are untouched.
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("runtime")));
    for (const char* name : {"dirsnap1.ini", "dirsnap2.ini", "dirsnap3.ini"})
        EXPECT_EQ(readFile(tree.path(std::string("program/") + name)), "[first]\n") << name;

    ASSERT_TRUE(stillRunning(first));
    closeProgram(first);
    EXPECT_EQ(folderContents(tree.path("program")), std::vector<std::string>{"moheng-dircmp"});
}

TEST(Program, StartedFromTheMenuItWritesItsSkinInTheStateFolder) {
    TempTree tree;
    const std::string program = copyProgram(tree);
    tree.folder("home");
    const pid_t pid =
        startProgram(program, tree.path("home"), false,
                     {"HOME=" + tree.path("home"), "XDG_STATE_HOME="}, {"--in-state-folder"});
    ASSERT_GT(pid, 0);
    const std::string state = tree.path("home/.local/state/moheng-dircmp");
    ASSERT_TRUE(waitFor([&] { return fileExists(state + "/pf.skn") && catchesSigterm(pid); }, 60s));
    closeProgram(pid);
    EXPECT_EQ(folderContents(tree.path("home")), std::vector<std::string>{".local"});
    EXPECT_EQ(folderContents(state), std::vector<std::string>{"pf.skn"});
}

TEST(Program, VersionAndHelpNeedNoDisplayAndOpenNoWindow) {
    TempTree tree;
    const std::string program = copyProgram(tree);
    struct Case {
        const char* argument;
        std::string startOfOutput;
    };
    const std::vector<Case> cases = {
        {"--version", "moheng-dircmp " MOHENG_VERSION "\n"},
        {"--help", "Usage: moheng-dircmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const std::string output = tree.path("output");
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A platform that needs a display, and none to be had.
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::chdir(tree.path("program").c_str()) != 0)
                ::_exit(126);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::execl(program.c_str(), program.c_str(), c.argument, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        const int status = waitForExit(pid, 60s);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(readFile(output).starts_with(c.startOfOutput)) << readFile(output);
        // No window was made: it would have written its skin file first.
        EXPECT_EQ(folderContents(tree.path("program")), std::vector<std::string>{"moheng-dircmp"});
    }
}

}  // namespace
}  // namespace moheng::testing
