// The desktop editor launcher, run against a stand-in "xdg-open" on PATH so that no real
// program starts.

#include "engine/platform/editor_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/path_override.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::fileExists;
using testing::PathOverride;
using testing::readFile;
using testing::TempTree;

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

// Writes a stand-in "xdg-open" into the tree's bin folder.
void standIn(TempTree& tree, const std::string& body) {
    tree.file("bin/xdg-open", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    ::chmod(tree.path("bin/xdg-open").c_str(), 0755);
}

// Runs each waiter on a thread that the test joins, so that a test knows when every
// waiter has finished; or fails as a system without threads to spare would.
class Waiters {
public:
    DesktopEditorLauncher::WaiterStarter starter() {
        return [this](std::function<void()> routine) {
            if (fail) throw std::system_error(EAGAIN, std::generic_category());
            m_threads.emplace_back(std::move(routine));
        };
    }
    void join() {
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
    }
    ~Waiters() { join(); }
    bool fail = false;

private:
    std::vector<std::thread> m_threads;
};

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
              "{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > '" +
                  record +
                  ".tmp'\n"
                  "mv '" +
                  record + ".tmp' '" + record +
                  "'\n"
                  "i=0\n"
                  "while [ ! -e '" +
                  release +
                  "' ] && [ $i -lt 400 ]; do sleep 0.025; i=$((i+1)); done\n"
                  "touch '" +
                  done + "'\n");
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

TEST(DesktopEditorLauncher, TellsWhenTheEditorCannotStartOrEndsWithAnError) {
    struct Case {
        const char* name;
        const char* standIn;  // nullptr: no editor on PATH
        bool threadsRunOut;
        bool told;
    };
    const Case cases[] = {
        {"no editor", nullptr, false, true},
        {"editor ends with an error", "exit 4\n", false, true},
        {"editor ends well", "exit 0\n", false, false},
        {"no thread to wait with, no editor", nullptr, true, true},
        {"no thread to wait with, editor starts", "exit 4\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.folder("bin");
        // The stand-in leaves a mark, so that the tree outlives it also when nobody here
        // waits for it.
        if (c.standIn != nullptr) standIn(tree, "touch '" + tree.path("ran") + "'\n" + c.standIn);
        std::mutex mutex;
        std::vector<std::string> told;
        Waiters waiters;
        waiters.fail = c.threadsRunOut;
        const std::string report = tree.path("report.txt");
        {
            PathOverride path(tree.path("bin"));
            DesktopEditorLauncher launcher(
                [&](const std::string& failed) {
                    const std::lock_guard<std::mutex> guard(mutex);
                    told.push_back(failed);
                },
                waiters.starter());
            launcher.open(report);
        }
        waiters.join();
        if (c.standIn != nullptr) {
            EXPECT_TRUE(waitFor(tree.path("ran")));
        }
        EXPECT_EQ(told, c.told ? std::vector<std::string>{report} : std::vector<std::string>{});
        EXPECT_TRUE(waitForNoChildren());
    }
}

// Without a thread to wait for it, the editor is started through a child that ends at
// once: open() neither waits for the editor nor leaves it as a child of this process.
TEST(DesktopEditorLauncher, WithoutAThreadTheEditorIsNeitherWaitedForNorLeftAsAChild) {
    TempTree tree;
    const std::string record = tree.path("record");
    const std::string release = tree.path("release");
    const std::string done = tree.path("done");
    standIn(tree, "printf '%s' \"$1\" > '" + record +
                      ".tmp'\n"
                      "mv '" +
                      record + ".tmp' '" + record +
                      "'\n"
                      "i=0\n"
                      "while [ ! -e '" +
                      release +
                      "' ] && [ $i -lt 400 ]; do sleep 0.025; i=$((i+1)); done\n"
                      "touch '" +
                      done + "'\n");
    Waiters waiters;
    waiters.fail = true;
    bool told = false;
    {
        PathOverride path(tree.path("bin"));
        DesktopEditorLauncher([&](const std::string&) { told = true; }, waiters.starter())
            .open(tree.path("report.txt"));
    }
    EXPECT_TRUE(noChildren());
    EXPECT_FALSE(fileExists(done)) << "open() waited for the editor";
    ASSERT_TRUE(waitFor(record));
    EXPECT_EQ(readFile(record), tree.path("report.txt"));
    tree.file("release");
    EXPECT_TRUE(waitFor(done));
    EXPECT_FALSE(told);
}

}  // namespace
}  // namespace moheng
