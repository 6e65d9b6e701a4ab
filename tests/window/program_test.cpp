// The real program, started headless as a child process: it starts, shows its window
// and closes cleanly on SIGTERM; from a current folder it cannot write it ends, with
// code 0, before the window is usable.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

pid_t startProgram(const std::string& program, const std::string& currentFolder, bool asNobody) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe after fork, then exec.
    if (::chdir(currentFolder.c_str()) != 0) ::_exit(126);
    if (asNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(125);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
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

}  // namespace
}  // namespace moheng::testing
