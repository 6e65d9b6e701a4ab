// Applying a plan where the target fails: a full disk, a read-only file system, a folder
// the user may not write. Each is told with its reason, and nothing is left half written
// under a final name.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/acting/apply.h"
#include "engine/acting/beneath.h"
#include "engine/acting/copy_file.h"
#include "engine/acting/plan.h"
#include "engine/acting/planning.h"
#include "engine/platform/file_descriptor.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::TempTree;

// A small tmpfs mounted at a folder for the test's life.
class SmallDisk {
public:
    SmallDisk(const std::string& at, const std::string& options) : m_at(at) {
        m_mounted =
            ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    bool makeReadOnly() {
        return ::mount("tmpfs", m_at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string m_at;
    bool m_mounted = false;
};

bool anyToldWith(const ActingResult& result, const std::string& words) {
    for (const std::string& line : result.told) {
        if (line.find(words) != std::string::npos) return true;
    }
    return false;
}

class ActingFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.folder("a");
        tree.folder("b");
        places.homeTrash = tree.path("home/Trash");
        places.uid = ::getuid();
    }

    bool plan(PlanMode mode) {
        PlanMade made = planTwoFolders({tree.path("a"), tree.path("b"), mode, true, false});
        return made.made && writePlan(tree.path("the.plan"), made.plan);
    }

    TempTree tree;
    platform::TrashPlaces places;
};

TEST_F(ActingFaultTest, AFullDiskEndsTheRunWithNothingUnderAFinalName) {
    SmallDisk disk(tree.path("b"), "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    tree.file("a/first", std::string(300 << 10, 'f'));
    tree.file("a/second", std::string(300 << 10, 's'));
    ASSERT_TRUE(plan(PlanMode::CopyMissingToB));
    // The disk fills after the free space was checked: another program wrote to it.
    bool filled = false;
    ActingHooks hooks;
    hooks.afterStep = [&] {
        if (filled) return;
        filled = true;
        const int fd = ::open(tree.path("b/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(64 << 10, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    };
    const ActingResult result = applyPlan({tree.path("the.plan"), "", places}, hooks);
    EXPECT_EQ(result.outcome, ActingOutcome::Trouble);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_TRUE(anyToldWith(result, "ENOSPC")) << ::testing::PrintToString(result.told);
    EXPECT_EQ(testing::folderContents(tree.path("b")), std::vector<std::string>{"filler"});

    // Once there is room, applying again does what is left.
    ::unlink(tree.path("b/filler").c_str());
    const ActingResult again = applyPlan({tree.path("the.plan"), "", places});
    EXPECT_EQ(again.outcome, ActingOutcome::Done) << ::testing::PrintToString(again.told);
    EXPECT_EQ(testing::readFile(tree.path("b/second")), std::string(300 << 10, 's'));
}

TEST_F(ActingFaultTest, AReadOnlyTargetIsToldAndLeftAsItWas) {
    SmallDisk disk(tree.path("b"), "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    tree.file("a/new", "n");
    tree.file("b/extra", "e");
    ASSERT_TRUE(plan(PlanMode::MirrorAToB));
    ASSERT_TRUE(disk.makeReadOnly());
    const ActingResult result = applyPlan({tree.path("the.plan"), "", places});
    EXPECT_EQ(result.outcome, ActingOutcome::Trouble);
    EXPECT_TRUE(anyToldWith(result, "EROFS")) << ::testing::PrintToString(result.told);
    EXPECT_EQ(testing::folderContents(tree.path("b")), std::vector<std::string>{"extra"});
}

TEST_F(ActingFaultTest, RemovalsOnAnotherFileSystemGoToTheTrashAtItsTop) {
    SmallDisk disk(tree.path("b"), "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    tree.file("b/sub/extra", "e");
    ASSERT_TRUE(plan(PlanMode::MirrorAToB));
    const ActingResult result = applyPlan({tree.path("the.plan"), "", places});
    ASSERT_EQ(result.outcome, ActingOutcome::Done) << ::testing::PrintToString(result.told);
    const std::string trash = tree.path("b/.Trash-" + std::to_string(::getuid()));
    struct stat st;
    ASSERT_EQ(::lstat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(testing::readFile(trash + "/files/extra"), "e");
    EXPECT_TRUE(testing::readFile(trash + "/info/extra.trashinfo").starts_with("[Trash Info]\n"));
    EXPECT_FALSE(testing::fileExists(places.homeTrash + "/files/extra"));
    // The trash at the top of B is never part of a plan of B.
    ASSERT_TRUE(plan(PlanMode::MirrorAToB));
    EXPECT_EQ(readPlan(tree.path("the.plan")).plan.actions.size(), 0u);
    EXPECT_EQ(undoJournal({tree.path("the.plan.journal")}).outcome, ActingOutcome::Done);
    EXPECT_EQ(testing::readFile(tree.path("b/sub/extra")), "e");
    EXPECT_TRUE(testing::folderContents(trash + "/files").empty());
}

TEST_F(ActingFaultTest, NoPermissionToWriteTheTargetIsTold) {
    tree.file("a/new", "n");
    ASSERT_TRUE(plan(PlanMode::CopyMissingToB));
    ::chmod(tree.root().c_str(), 0777);
    ::chmod(tree.path("a").c_str(), 0755);
    ::chmod(tree.path("b").c_str(), 0755);
    ::chmod(tree.path("the.plan").c_str(), 0644);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as uid 65534";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(77);
        const ActingResult result =
            applyPlan({tree.path("the.plan"), tree.path("journal"), places});
        const bool told = result.outcome == ActingOutcome::Trouble && result.failed == 1 &&
                          anyToldWith(result, "EACCES");
        ::_exit(told ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot run as uid 65534 here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(testing::folderContents(tree.path("b")).empty());
}

TEST_F(ActingFaultTest, NamesOfTheLongestLengthAreCopiedAndTrashed) {
    const std::string longest(255, 'L');
    tree.file("a/" + longest, "copied");
    tree.file("b/" + std::string(254, 'T'), "trashed");
    ASSERT_TRUE(plan(PlanMode::MirrorAToB));
    const ActingResult result = applyPlan({tree.path("the.plan"), "", places});
    ASSERT_EQ(result.outcome, ActingOutcome::Done) << ::testing::PrintToString(result.told);
    EXPECT_EQ(testing::folderContents(tree.path("b")), std::vector<std::string>{longest});
    EXPECT_EQ(undoJournal({tree.path("the.plan.journal")}).outcome, ActingOutcome::Done);
    EXPECT_EQ(testing::folderContents(tree.path("b")),
              std::vector<std::string>{std::string(254, 'T')});
}

// Makes folders level by level below top, each name 200 bytes, until the path is longer
// than PATH_MAX, with a file at the bottom; gives the path relative to top.
std::string deepTree(const std::string& top, std::string_view content) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string relative;
    const std::string name(200, 'd');
    while (relative.size() <= PATH_MAX) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        relative += name + "/";
    }
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    if (::write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        ADD_FAILURE() << "cannot write the deep file";
    ::close(file);
    ::close(fd);
    return relative + "f";
}

std::string readBeneath(const std::string& top, const std::string& relative) {
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string content;
    std::size_t start = 0;
    int folder = fd;
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const int next =
            ::openat(folder, relative.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = next;
    }
    const int file = ::openat(folder, relative.substr(start).c_str(), O_RDONLY);
    char buffer[256];
    for (ssize_t n; file >= 0 && (n = ::read(file, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(n));
    if (file >= 0) ::close(file);
    ::close(folder);
    return file >= 0 ? content : "<missing>";
}

TEST_F(ActingFaultTest, PathsLongerThanPathMaxAreCopiedTrashedAndUndone) {
    const std::string deep = deepTree(tree.path("a"), "deep");
    deepTree(tree.path("b"), "old");
    ASSERT_TRUE(plan(PlanMode::MirrorAToB));
    const ActingResult result = applyPlan({tree.path("the.plan"), "", places});
    ASSERT_EQ(result.outcome, ActingOutcome::Done) << ::testing::PrintToString(result.told);
    EXPECT_EQ(result.done, 1u);  // the deep file replaced
    EXPECT_EQ(readBeneath(tree.path("b"), deep), "deep");
    EXPECT_EQ(testing::readFile(places.homeTrash + "/files/f"), "old");
    EXPECT_EQ(undoJournal({tree.path("the.plan.journal")}).outcome, ActingOutcome::Done);
    EXPECT_EQ(readBeneath(tree.path("b"), deep), "old");
}

// The disk giving back other bytes than were written stands in as a write to the copy
// between its writing and its reading back: the read-back must find it, and the copy must
// not be left to take its name.
TEST_F(ActingFaultTest, ACopyThatReadsBackOtherBytesIsRemovedNotKept) {
    const std::string content(3 << 20, 'c');  // more than one block of the copying
    tree.file("a/big", content);
    struct stat st;
    ASSERT_EQ(::stat(tree.path("a/big").c_str(), &st), 0);
    Action action;
    action.path = "big";
    action.source = seenStatOf(st);
    const platform::FileDescriptor from(::open(tree.path("a").c_str(), O_RDONLY | O_DIRECTORY));
    const platform::FileDescriptor to(::open(tree.path("b").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(from.valid() && to.valid());

    struct Case {
        const char* name;
        std::function<void(int file)> spoil;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"as written", [](int) {}, true},
        {"one byte other", [](int file) { ASSERT_EQ(::pwrite(file, "x", 1, 2 << 20), 1); }, false},
        {"cut short", [](int file) { ASSERT_EQ(::ftruncate(file, 1 << 20), 0); }, false},
        {"longer", [](int file) { ASSERT_EQ(::pwrite(file, "x", 1, 3 << 20), 1); }, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string temporary = ".copy-in-the-making";
        acting::WrittenCopy written =
            acting::writeCopy(from.get(), "big", to.get(), temporary, action);
        ASSERT_TRUE(written.copied.ok) << written.copied.why;
        {
            const platform::FileDescriptor other(
                ::openat(to.get(), temporary.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(other.valid());
            each.spoil(other.get());
            ASSERT_EQ(::fsync(other.get()), 0);
        }
        const acting::Copied checked = acting::checkCopy(written, to.get(), temporary);
        EXPECT_EQ(checked.ok, each.sound) << checked.why;
        EXPECT_EQ(testing::fileExists(tree.path("b/" + temporary)), each.sound);
        if (each.sound) {
            EXPECT_EQ(testing::readFile(tree.path("b/" + temporary)), content);
            ::unlinkat(to.get(), temporary.c_str(), 0);
        } else {
            EXPECT_EQ(checked.why, "the copy read back differs from the source");
        }
    }
}

}  // namespace
}  // namespace moheng
