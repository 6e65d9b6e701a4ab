// The recorder on the real kernel, through both mechanisms: the file-system mark (as
// root, as CI runs) and the folder watches (forced through the seam, as an ordinary user
// gets them). Each test waits for the kernel with catchUp, never with a timer.

#include "engine/recording/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/recording/activity.h"
#include "tests/support/temp_tree.h"

namespace moheng::recording {
namespace {

using testing::TempTree;

// The kernel ends the name in this file with a newline, which is stripped to match the recorded
// command. If the file can't be opened or read, the result is an empty string.
std::string ownCommand() {
    char name[64] = {};
    const int fd = ::open("/proc/self/comm", O_RDONLY);
    const ssize_t got = fd >= 0 ? ::read(fd, name, sizeof name - 1) : 0;
    if (fd >= 0) ::close(fd);
    // A failed read returns -1, which would turn into a huge length if it were cast without this
    // check.
    std::string command(name, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!command.empty() && command.back() == '\n') command.pop_back();
    return command;
}

class RecorderTest : public ::testing::TestWithParam<Mechanism> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so an ordinary user still gets the
        // folder-watch half of the suite.
        if (GetParam() == Mechanism::FileSystemMark && ::geteuid() != 0)
            GTEST_SKIP() << "the file-system mark needs root";
        tree.folder("watched");
        tree.folder("watched-beside");  // shares the prefix, lies outside
        // These two files are there before any recorder starts. The first test names them to
        // foldEvents as paths that existed beforehand.
        tree.file("watched/x", "old");
        tree.file("watched/keep/old.txt", "old");
    }

    RecorderOptions options() const {
        RecorderOptions options;
        options.folder = tree.path("watched");
        options.recursive = true;
        options.foldersOnly = GetParam() == Mechanism::FolderWatches;
        return options;
    }

    std::unique_ptr<Recorder> start(const RecorderOptions& options) {
        RecorderStart started = Recorder::start(options);
        std::unique_ptr<Recorder> recorder = std::move(started.recorder);
        EXPECT_NE(recorder, nullptr) << failureLines(started.failures);
        if (recorder) {
            EXPECT_EQ(recorder->mechanism(), GetParam());
        }
        return recorder;
    }

    static std::vector<std::string> transientPaths(const Activity& activity) {
        std::vector<std::string> paths;
        for (const TransientEntry& entry : activity.transient) paths.push_back(entry.path);
        return paths;
    }

    TempTree tree;
};

TEST_P(RecorderTest, AnInstallersStepsLandInTheirSections) {
    std::unique_ptr<Recorder> recorder = start(options());
    ASSERT_NE(recorder, nullptr);
    // Made and removed while recording, and not there before: this is the one path expected among
    // the transient entries.
    tree.file("watched/scratch.tmp", "temporary");
    tree.remove("watched/scratch.tmp");
    tree.file("watched/x.tmp", "new");
    // The rename puts x.tmp over a file that existed before, so it counts as a replacement of x
    // written as x.tmp. The temporary name must not show up as a transient entry as well.
    std::filesystem::rename(tree.path("watched/x.tmp"), tree.path("watched/x"));
    tree.file("watched/sub/deep/a", "a");  // a folder and its files at once
    tree.file("watched/sub/b", "b");
    // "watched-beside" begins with the same letters as "watched", so a bare prefix comparison of
    // paths would let this file in.
    tree.file("watched-beside/outside", "never reported");
    tree.file("outside-too", "never reported");
    // The file is removed under its folder's new name. It has to be touched as kept/old.txt, yet
    // not be listed as transient, because it was there before the recording.
    std::filesystem::rename(tree.path("watched/keep"), tree.path("watched/kept"));
    tree.remove("watched/kept/old.txt");
    // Comes before stop, so that the events of all the steps above are in the recording.
    recorder->catchUp();
    const Recording recording = recorder->stop();

    for (const FileEvent& event : recording.events) {
        EXPECT_EQ(event.path.find("outside"), std::string::npos) << event.path;
        // Event paths are relative to the recorded folder: neither absolute nor climbing out of
        // it.
        EXPECT_FALSE(event.path.starts_with("/") || event.path.starts_with("..")) << event.path;
    }
    // The function tells the fold which paths existed before the recording. Both files made in
    // SetUp are named, keep/old.txt under the name it had then.
    const Activity activity = foldEvents(recording.events, [](std::string_view path) {
        return path == "x" || path == "keep/old.txt";
    });
    EXPECT_EQ(transientPaths(activity), std::vector<std::string>{"scratch.tmp"});
    ASSERT_EQ(activity.replaced.size(), 1u);
    EXPECT_EQ(activity.replaced[0].path, "x");
    EXPECT_EQ(activity.replaced[0].writtenAs, "x.tmp");
    for (const char* path : {"sub/deep/a", "sub/b", "kept/old.txt", "x"})
        EXPECT_NE(activity.touchOf(path), nullptr) << path;
    EXPECT_FALSE(activity.lost);

    if (GetParam() == Mechanism::FileSystemMark) {
        // Every one of these was done by this process.
        const PathTouch* x = activity.touchOf("x");
        ASSERT_NE(x, nullptr);
        // The write and the rename came from the same process, which must be entered once. The
        // entry is an index into recording.programs, and at() throws if it is out of range.
        ASSERT_EQ(x->programs.size(), 1u);
        const Program& program = recording.programs.at(x->programs[0]);
        EXPECT_EQ(program.pid, ::getpid());
        EXPECT_EQ(program.command, ownCommand());
        EXPECT_EQ(program.executable, std::filesystem::read_symlink("/proc/self/exe").string());
    } else {
        // inotify events don't say which process caused them, so folder watches leave the program
        // list empty and mark each event with kNoProgram.
        EXPECT_TRUE(recording.programs.empty());
        for (const FileEvent& event : recording.events) EXPECT_EQ(event.program, kNoProgram);
    }
}

TEST_P(RecorderTest, FilesMadeInANewFolderBeforeItIsReadAreKept) {
    // The reader waits until the whole folder is there: a watch added only then would
    // miss its files, unless the new folder is read at once.
    std::promise<void> made;
    std::shared_future<void> madeFuture = made.get_future().share();
    RecorderOptions held = options();
    // The hook holds the reader back until the promise is fulfilled. The future is a shared one so
    // that it can be copied into the lambda and waited on more than once.
    held.beforeRead = [madeFuture] { madeFuture.wait(); };
    std::unique_ptr<Recorder> recorder = start(held);
    ASSERT_NE(recorder, nullptr);
    tree.file("watched/new/deeper/f", "f");
    tree.file("watched/new/g", "g");
    // Must come before catchUp: until the promise is fulfilled the reader is still held and takes
    // no events.
    made.set_value();
    recorder->catchUp();
    // No function is given for the paths that existed before; these checks only ask whether a path
    // was touched.
    const Activity activity = foldEvents(recorder->stop().events, {});
    for (const char* path : {"new/deeper/f", "new/g"})
        EXPECT_NE(activity.touchOf(path), nullptr) << path;
}

TEST_P(RecorderTest, AFolderMadeAndRenamedBeforeItIsReadKeepsItsFiles) {
    // As a package manager unpacks: a folder made under a temporary name, a file in it,
    // the folder renamed; all of it done before the first event is read.
    std::promise<void> made;
    std::shared_future<void> madeFuture = made.get_future().share();
    RecorderOptions held = options();
    held.beforeRead = [madeFuture] { madeFuture.wait(); };
    std::unique_ptr<Recorder> recorder = start(held);
    ASSERT_NE(recorder, nullptr);
    tree.folder("watched/pkg.new");
    tree.file("watched/pkg.new/f", "f");
    // When the reader begins, pkg.new is no longer on disk. The file f was made under the old name
    // but has to be reported as pkg/f, while g is made after the rename and tests that the renamed
    // folder is still followed.
    std::filesystem::rename(tree.path("watched/pkg.new"), tree.path("watched/pkg"));
    tree.file("watched/pkg/g", "g");
    made.set_value();
    recorder->catchUp();
    const Activity activity = foldEvents(recorder->stop().events, {});
    for (const char* path : {"pkg/f", "pkg/g"}) EXPECT_NE(activity.touchOf(path), nullptr) << path;
}

TEST_P(RecorderTest, AFullQueueIsTold) {
    std::promise<void> made;
    std::shared_future<void> madeFuture = made.get_future().share();
    RecorderOptions held = options();
    held.beforeRead = [madeFuture] { madeFuture.wait(); };
    std::unique_ptr<Recorder> recorder = start(held);
    ASSERT_NE(recorder, nullptr);
    // More events than the kernel queues (16384 by default), in a watched folder, while
    // nothing is read.
    int maxQueued = 16384;
    // fanotify and inotify each have their own queue limit, so the one for the mechanism under
    // test is read. If the file can't be opened or parsed, the default of 16384 stays.
    if (std::FILE* limit = std::fopen(GetParam() == Mechanism::FileSystemMark
                                          ? "/proc/sys/fs/fanotify/max_queued_events"
                                          : "/proc/sys/fs/inotify/max_queued_events",
                                      "r")) {
        if (std::fscanf(limit, "%d", &maxQueued) != 1) maxQueued = 16384;
        std::fclose(limit);
    }
    // One file each, since the mark merges the events of one file into one.
    for (int i = 0; i <= maxQueued; ++i) tree.file("watched/" + std::to_string(i));
    // The loop above makes one file more than the queue holds, 16385 for a limit of 16384, so the
    // queue is full before the reader is let go.
    made.set_value();
    recorder->catchUp();
    const Activity activity = foldEvents(recorder->stop().events, {});
    EXPECT_TRUE(activity.lost);
    // The loss must come with the time from which events may be missing, not just with the flag.
    EXPECT_GT(activity.lostFrom, 0);
}

TEST_P(RecorderTest, PastItsBoundEventsAreKeptPerPathAndPastThatLost) {
    std::promise<void> made;
    std::shared_future<void> madeFuture = made.get_future().share();
    RecorderOptions bounded = options();
    bounded.beforeRead = [madeFuture] { madeFuture.wait(); };
    bounded.eventBound = 4;
    std::unique_ptr<Recorder> recorder = start(bounded);
    ASSERT_NE(recorder, nullptr);
    for (int i = 0; i < 10; ++i) tree.file("watched/f" + std::to_string(i));
    // Made and removed past the bound: nothing is kept of it.
    tree.file("watched/gone.tmp");
    tree.remove("watched/gone.tmp");
    made.set_value();
    recorder->catchUp();
    Recording recording = recorder->stop();
    EXPECT_EQ(recording.events.size(), 4u);
    EXPECT_GT(recording.boundedFrom, 0);
    Activity activity = foldEvents(recording.events, {});
    addTouchesPastBound(activity, recording);
    for (int i = 0; i < 10; ++i) EXPECT_NE(activity.touchOf("f" + std::to_string(i)), nullptr) << i;
    EXPECT_EQ(activity.touchOf("gone.tmp"), nullptr);
    EXPECT_GE(activity.events, 22u);  // each file's creation and close, counted still
    EXPECT_FALSE(activity.lost);

    // As few paths as that past the bound: the others' events are a loss.
    std::promise<void> madeAgain;
    std::shared_future<void> madeAgainFuture = madeAgain.get_future().share();
    bounded.beforeRead = [madeAgainFuture] { madeAgainFuture.wait(); };
    bounded.pathBound = 2;
    recorder = start(bounded);
    ASSERT_NE(recorder, nullptr);
    for (int i = 0; i < 10; ++i) tree.file("watched/g" + std::to_string(i));
    madeAgain.set_value();
    recorder->catchUp();
    recording = recorder->stop();
    EXPECT_LE(recording.touchesPastBound.size(), 2u);
    EXPECT_TRUE(foldEvents(recording.events, {}).lost);
}

// The generator turns the parameter into the last part of the test name, so a failure or a filter
// shows the mechanism in words instead of an index.
INSTANTIATE_TEST_SUITE_P(BothMechanisms, RecorderTest,
                         ::testing::Values(Mechanism::FileSystemMark, Mechanism::FolderWatches),
                         [](const auto& info) {
                             return info.param == Mechanism::FileSystemMark ? "FileSystemMark"
                                                                            : "FolderWatches";
                         });

TEST(RecorderWatches, AWatchLimitReachedIsTold) {
    TempTree tree;
    tree.build({"w/a/", "w/b/", "w/c/"});
    RecorderOptions options;
    options.folder = tree.path("w");
    options.recursive = true;
    options.foldersOnly = true;
    options.watchLimit = 2;
    RecorderStart started = Recorder::start(options);
    std::unique_ptr<Recorder> recorder = std::move(started.recorder);
    ASSERT_NE(recorder, nullptr) << failureLines(started.failures);
    const Recording recording = recorder->stop();
    const Activity activity = foldEvents(recording.events, {});
    EXPECT_TRUE(activity.lost);
}

TEST(RecorderWatches, NewFoldersWatchedLateAndWhatTheirReadingFoundGoneAreTold) {
    // All made before the first read: a folder made and removed, and a folder whose file
    // is removed once its watch is in place but before it is read.
    TempTree tree;
    tree.folder("w");
    std::promise<void> made;
    std::shared_future<void> madeFuture = made.get_future().share();
    RecorderOptions options;
    options.folder = tree.path("w");
    options.recursive = true;
    options.foldersOnly = true;
    options.beforeRead = [madeFuture] { madeFuture.wait(); };
    options.newFolderWatched = [&tree](const std::string& path) {
        if (path == "new") tree.remove("w/new/f");
    };
    RecorderStart started = Recorder::start(options);
    std::unique_ptr<Recorder> recorder = std::move(started.recorder);
    ASSERT_NE(recorder, nullptr) << failureLines(started.failures);
    tree.folder("w/gone");
    tree.remove("w/gone");
    tree.file("w/new/f", "f");
    made.set_value();
    recorder->catchUp();
    const Recording recording = recorder->stop();
    EXPECT_TRUE(recording.newFoldersMissable);
    EXPECT_EQ(recording.lateWatches, 1u);     // new; gone never could be
    EXPECT_EQ(recording.goneBeforeRead, 1u);  // gone
    const Activity activity = foldEvents(recording.events, [](std::string_view) { return false; });
    EXPECT_FALSE(activity.lost);
    ASSERT_EQ(activity.transient.size(), 1u);
    EXPECT_EQ(activity.transient[0].path, "new/f");
    EXPECT_EQ(activity.seenOnlyRemoved, 1u);
}

// Why a recorder could not start, or why it fell back to the folder watches, in the
// program's words: the kernel's refusals come through the seams, not from a lack of root.
TEST(RecorderStart, SaysWhyInItsOwnWords) {
    TempTree tree;
    tree.folder("real");
    tree.link("link", tree.path("real"));
    const std::string real = tree.path("real");
    const std::string markNeedsRoot =
        "文件系统标记（fanotify）“" + real + "”需要 root 权限（CAP_SYS_ADMIN）";
    const struct {
        const char* name;
        std::string folder;
        int markRefusal;
        int watchRefusal;
        bool starts;  // with the folder watches
        std::string lines;
    } cases[] = {
        {"a link", tree.path("link"), 0, 0, false,
         "文件夹“" + tree.path("link") + "”" + std::string(text::kWhyLinkNotRecorded)},
        {"a folder that vanished", tree.path("gone"), 0, 0, false,
         "文件夹“" + tree.path("gone") + "”不存在"},
        {"the mark refused", real, EPERM, 0, true, markNeedsRoot},
        {"the mark unsupported", real, ENODEV, 0, true,
         "文件系统标记（fanotify）“" + real + "”不受此内核或文件系统支持"},
        {"and the watch limit reached", real, EPERM, ENOSPC, false,
         markNeedsRoot + "\n文件夹监视（inotify）“" + real +
             "”已达监视数上限（fs.inotify.max_user_watches）"},
    };
    for (const auto& c : cases) {
        RecorderOptions options;
        options.folder = c.folder;
        options.markRefusal = c.markRefusal;
        options.watchRefusal = c.watchRefusal;
        RecorderStart started = Recorder::start(options);
        if (!c.starts) {
            EXPECT_EQ(started.recorder, nullptr) << c.name;
            EXPECT_EQ(failureLines(started.failures), c.lines) << c.name;
            continue;
        }
        ASSERT_NE(started.recorder, nullptr) << c.name << failureLines(started.failures);
        EXPECT_EQ(started.recorder->mechanism(), Mechanism::FolderWatches) << c.name;
        const Recording recording = started.recorder->stop();
        ASSERT_TRUE(recording.fallback) << c.name;
        EXPECT_EQ(failureLine(*recording.fallback), c.lines) << c.name;
        EXPECT_EQ(recording.fallback->error, c.markRefusal) << c.name;
    }
}

}  // namespace
}  // namespace moheng::recording
