// The desktop editor launcher, run against a stand-in "xdg-open" on PATH so that no real
// program starts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/job_host.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::TempTree;

// Sets PATH for one test and puts the old value back.
class PathOverride {
public:
    explicit PathOverride(const std::string& path) {
        if (const char* old = std::getenv("PATH")) m_old = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

// True once this process has no child at all, exited or running; nothing is reaped here.
bool noChildren() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

bool waitForNoChildren() {
    for (int i = 0; i < 400 && !noChildren(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return noChildren();
}

bool waitFor(const std::string& path) {
    for (int i = 0; i < 400 && !fileExists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fileExists(path);
}

// No editor to be found: open() returns quietly and leaves no child behind.
TEST(DesktopEditorLauncher, MissingEditorIsSilent) {
    TempTree tree;
    tree.folder("empty-bin");
    {
        PathOverride path(tree.path("empty-bin"));
        DesktopEditorLauncher().open(tree.path("report.txt"));
    }
    EXPECT_TRUE(noChildren());
}

// The stand-in records its arguments, then waits to be released, so the test can see
// that open() returned while the "editor" was still running.
TEST(DesktopEditorLauncher, PassesThePathAsOneArgumentAndDoesNotWait) {
    TempTree tree;
    const std::string record = tree.path("record");
    const std::string release = tree.path("release");
    const std::string done = tree.path("done");
    tree.file("bin/xdg-open",
              "#!/bin/sh\n"
              "PATH=/usr/bin:/bin\n"
              "{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > '" + record + ".tmp'\n"
              "mv '" + record + ".tmp' '" + record + "'\n"
              "i=0\n"
              "while [ ! -e '" + release + "' ] && [ $i -lt 400 ]; do sleep 0.025; i=$((i+1)); done\n"
              "touch '" + done + "'\n");
    ::chmod(tree.path("bin/xdg-open").c_str(), 0755);
    // Words, quotes and a command substitution that a shell would act on.
    const std::string report = tree.path("my report; $(touch pwned) 'x'.txt");

    {
        PathOverride path(tree.path("bin"));
        DesktopEditorLauncher().open(report);
    }
    EXPECT_FALSE(fileExists(done)) << "open() waited for the editor";

    ASSERT_TRUE(waitFor(record));
    EXPECT_EQ(readFile(record), "1\n" + report);
    tree.file("release");
    EXPECT_TRUE(waitFor(done));
    EXPECT_FALSE(fileExists("pwned"));
    // The launcher reaps the editor once it ends: no zombie is left.
    EXPECT_TRUE(waitForNoChildren());
}

}  // namespace
}  // namespace moheng
