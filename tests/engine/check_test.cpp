// What a check tells beyond added, deleted and modified, and the pieces that let it run
// unattended: the categories, the lock on a baseline, the slices of the rolling re-read.

#include "engine/jobs/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/platform/file_output.h"
#include "engine/platform/file_system.h"
#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/saved_snapshot.h"
#include "engine/walk/folder_listing.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultyFileSystem;
using testing::readFile;
using testing::TempTree;

Attributes file(std::uint32_t permissions, std::uint32_t uid = 0, std::uint32_t gid = 0) {
    return {S_IFREG | permissions, uid, gid, {}};
}

StatIdentity stat(std::int64_t modified, std::int64_t changed, std::uint64_t inode) {
    StatIdentity identity;
    identity.modifiedNs = modified;
    identity.changedNs = changed;
    identity.inode = inode;
    identity.device = 7;
    return identity;
}

struct CategoryCase {
    const char* name;
    Difference difference;
    std::optional<StatIdentity> recorded;
    std::optional<StatIdentity> live;
    std::set<CheckCategory> expected;
};

Difference modified(ChangeReason reason, Attributes before = {}, Attributes after = {}) {
    Difference d{DiffSection::Modified, "f"};
    d.reason = reason;
    d.oldAttributes = before;
    d.newAttributes = after;
    return d;
}

TEST(ChangeCategoriesTest, SortsEachDifferenceIntoWhatExplainsIt) {
    const StatIdentity same = stat(100, 200, 5);
    Difference added{DiffSection::Added, "f"};
    added.newAttributes = file(04755);
    const std::vector<CategoryCase> cases = {
        // Other bytes under the very stat data recorded: nothing wrote them.
        {"bit rot", modified(ChangeReason::ContentTimeKept), same, same, {CheckCategory::BitRot}},
        // The time put back by hand still leaves the change time moved: a program wrote it.
        {"time put back", modified(ChangeReason::ContentTimeKept), same, stat(100, 300, 5), {}},
        {"replaced by another file",
         modified(ChangeReason::ContentTimeKept),
         same,
         stat(100, 200, 6),
         {}},
        {"no stat recorded", modified(ChangeReason::ContentTimeKept), std::nullopt, same, {}},
        {"plain edit", modified(ChangeReason::Content), same, same, {}},
        {"setuid appeared",
         modified(ChangeReason::None, file(0755), file(04755)),
         {},
         {},
         {CheckCategory::SetIdAppeared}},
        {"setgid appeared on a new file", added, {}, {}, {CheckCategory::SetIdAppeared}},
        {"setuid kept", modified(ChangeReason::None, file(04755), file(04775)), {}, {}, {}},
        {"world-writable appeared",
         modified(ChangeReason::None, file(0644), file(0646)),
         {},
         {},
         {CheckCategory::WorldWritableAppeared}},
        {"world-writable kept", modified(ChangeReason::None, file(0666), file(0667)), {}, {}, {}},
        {"a link's mode says nothing",
         modified(ChangeReason::None, {S_IFLNK | 0755, 0, 0, {}}, {S_IFLNK | 0777, 0, 0, {}}),
         {},
         {},
         {}},
        {"owner changed",
         modified(ChangeReason::None, file(0644, 0), file(0644, 1000)),
         {},
         {},
         {CheckCategory::OwnerChanged}},
        {"group changed",
         modified(ChangeReason::None, file(0644, 0, 0), file(0644, 0, 50)),
         {},
         {},
         {CheckCategory::OwnerChanged}},
        {"owner unknown before", modified(ChangeReason::None, {}, file(0644, 1000)), {}, {}, {}},
        {"everything at once",
         modified(ChangeReason::ContentTimeKept, file(0644, 0), file(04646, 1)),
         same,
         same,
         {CheckCategory::BitRot, CheckCategory::SetIdAppeared, CheckCategory::WorldWritableAppeared,
          CheckCategory::OwnerChanged}},
    };
    for (const CategoryCase& c : cases) {
        ChangeCategories categories([&](std::string_view) { return c.recorded; },
                                    [&](std::string_view) { return c.live; });
        Difference d = c.difference;
        categories.annotate(d);
        std::set<CheckCategory> got;
        for (const CategorisedEntry& entry : categories.entries()) {
            got.insert(entry.category);
            EXPECT_EQ(entry.path, "f") << c.name;
        }
        EXPECT_EQ(got, c.expected) << c.name;
        for (const CheckCategory category : c.expected) EXPECT_EQ(categories.count(category), 1u);
    }
}

TEST(CheckLockTest, ASecondCheckOfTheBaselineIsRefusedUntilTheFirstEnds) {
    TempTree tree;
    const std::string baseline = tree.path("base");
    {
        const BaselineLock first(baseline);
        ASSERT_EQ(first.outcome().status, BaselineLock::Status::Held);
        const BaselineLock second(baseline);
        EXPECT_EQ(second.outcome().status, BaselineLock::Status::Taken);
    }
    const BaselineLock again(baseline);
    EXPECT_EQ(again.outcome().status, BaselineLock::Status::Held);
}

TEST(CheckPreviousTest, ThePreviousBaselineIsKeptWholeBesideIt) {
    TempTree tree;
    tree.file("base", "old");
    tree.file("base.previous", "older");
    ASSERT_TRUE(keepPreviousBaseline(tree.path("base")));
    EXPECT_EQ(readFile(tree.path("base.previous")), "old");
    EXPECT_EQ(readFile(tree.path("base")), "old");
    EXPECT_FALSE(testing::fileExists(tree.path("base.previous.new")));
    const FileWrite missing = keepPreviousBaseline(tree.path("missing"));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error, ENOENT);
}

// A sealed baseline of the listing under the folder's name, signed with the key.
std::string writeSignedBaseline(const std::string& path, const Listing& listing,
                                const std::string& folder, const std::string& key) {
    SavedSnapshotInfo info;
    info.folder = folder;
    info.recursive = true;
    info.taken = "2027-01-04 09:00:00 UTC";
    EXPECT_TRUE(writeSavedSnapshot(path, info, Snapshot(listing)));
    std::string why;
    EXPECT_TRUE(signBaseline(path, key, why)) << why;
    return readFile(path);
}

// Each name holds a whole baseline that its seal and its MAC still vouch for.
void expectSound(const std::string& path, const std::string& key, const std::string& text) {
    EXPECT_EQ(readFile(path), text) << path;
    EXPECT_EQ(verifyBaseline(path, key), MacStatus::Holds) << path;
    SavedSnapshotInfo info;
    ASSERT_EQ(readSavedSnapshotHeader(path, info), SavedHeaderStatus::Read) << path;
    const ProfileFile file = ProfileFile::read(path);
    ASSERT_EQ(file.status(), ReadStatus::Read) << path;
    EXPECT_EQ(checkSavedSnapshot(file, info, SnapshotKeys(), std::stop_token()),
              SavedBodyStatus::Sound)
        << path;
}

// A check killed while it replaces its baseline (by a hook at each step, which kills the
// process there) leaves whole, valid baselines under both names, and no lock held; the
// next replacement then goes through.
TEST(CheckPreviousTest, AKillWhileTheBaselineIsReplacedLeavesWholeValidOnes) {
    const std::string key = "a key of this test";
    enum class Holds { Older, Old, New };
    const struct {
        ReplaceStep killedAfter;
        Holds baseline;
        Holds previous;
    } rows[] = {{ReplaceStep::PreviousLinked, Holds::Old, Holds::Older},
                {ReplaceStep::PreviousKept, Holds::Old, Holds::Old},
                {ReplaceStep::Replaced, Holds::New, Holds::Old}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.killedAfter));
        TempTree tree;
        tree.build({"T/a.txt", "T/s/b.txt"});
        const Listing listing = listFolder(tree.path("T"), {true, EntryForm::Relative, true});
        const std::string baseline = tree.path("base");
        const std::map<Holds, std::string> texts = {
            {Holds::Older, writeSignedBaseline(baseline + ".previous", listing, "/older", key)},
            {Holds::Old, writeSignedBaseline(baseline, listing, "/old", key)},
            {Holds::New, writeSignedBaseline(baseline + ".next", listing, "/new", key)}};
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const BaselineLock lock(baseline);
            replaceBaseline(baseline, baseline + ".next", [&](ReplaceStep step) {
                if (step == row.killedAfter) ::raise(SIGKILL);
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        expectSound(baseline, key, texts.at(row.baseline));
        expectSound(previousBaselinePath(baseline), key, texts.at(row.previous));
        EXPECT_EQ(BaselineLock(baseline).outcome().status, BaselineLock::Status::Held);

        const std::string newer = writeSignedBaseline(baseline + ".next", listing, "/newer", key);
        const FileWrite replaced = replaceBaseline(baseline, baseline + ".next");
        ASSERT_TRUE(replaced) << replaced.error;
        expectSound(baseline, key, newer);
        expectSound(previousBaselinePath(baseline), key, texts.at(row.baseline));
    }
    TempTree tree;
    tree.file("base", "old");
    const FileWrite replaced = replaceBaseline(tree.path("base"), tree.path("no-such-next"));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaced.error, ENOENT);
    EXPECT_EQ(readFile(tree.path("base")), "old");
}

TEST(ReadSliceTest, EveryPathIsInExactlyOneSliceOfARoundAndTheSlicesMove) {
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) paths.push_back("usr/lib/file" + std::to_string(i));
    constexpr std::uint64_t kSlices = 7;
    std::map<std::string, int> times;
    std::uint64_t smallest = paths.size();
    for (std::uint64_t run = 10; run < 10 + kSlices; ++run) {
        std::uint64_t inThisRun = 0;
        for (const std::string& path : paths) {
            if (inReadSlice(path, kSlices, run)) {
                ++times[path];
                ++inThisRun;
            }
        }
        smallest = std::min(smallest, inThisRun);
    }
    for (const std::string& path : paths) EXPECT_EQ(times[path], 1) << path;
    // No slice is empty: each run reads some of the tree again.
    EXPECT_GT(smallest, 0u);
    EXPECT_TRUE(inReadSlice("any", 1, 5));
}

TEST(RunNumberTest, KeptBesideTheBaseline) {
    TempTree tree;
    const std::string baseline = tree.path("base");
    EXPECT_EQ(readRunNumber(baseline), 0u);
    ASSERT_TRUE(writeRunNumber(baseline, 41));
    EXPECT_EQ(readRunNumber(baseline), 41u);
    tree.file("base.run", "garbage");
    EXPECT_EQ(readRunNumber(baseline), 0u);
}

// The check's own reads and writes under a failing call: each step says it failed, with
// the errno's words where the user is told, and the baseline stays as it was.
TEST(CheckFileSystemFaults, EachStepTellsItsFailure) {
    struct Row {
        const char* step;
        Fault fault;
        std::string told;
    };
    const std::vector<Row> rows = {
        {"lock", Fault::always(Call::Open, "base.lock", EACCES), "failed 13"},
        {"key", Fault::always(Call::Open, "/key", EACCES), "cannot be read: EACCES"},
        // Not a key cut short, which would sign and verify with another key.
        {"key", Fault::always(Call::Read, "/key", EIO), "cannot be read: EIO"},
        {"key", {Call::Read, "/key", EINTR}, "key of 6 bytes"},
        {"key", Fault::shortRead("/key", 2), "key of 6 bytes"},
        {"verify", Fault::always(Call::Read, "base", EIO), "unreadable"},
        {"verify", Fault::vanished(Call::Open, "base"), "unreadable"},
        {"sign", Fault::always(Call::Write, "base.next", ENOSPC), "cannot be written: ENOSPC"},
        {"sign", Fault::always(Call::Read, "base.next", EIO), "cannot be read: EIO"},
        {"replace", Fault::always(Call::Link, "base.previous", EIO), "not replaced 5"},
        {"replace", Fault::always(Call::Rename, "base.next", EACCES), "not replaced 13"},
        {"run number", Fault::always(Call::Sync, "base.run", EIO), "not written"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.step) + ": " + std::string(testing::callName(row.fault.call)) +
                     " " + row.fault.path);
        TempTree tree;
        const std::string base = tree.path("base");
        const std::string next = tree.path("base.next");
        for (const std::string& path : {base, next})
            ASSERT_TRUE(writeSavedSnapshotText(path, {}, {}, {}, 0));
        const std::string before = readFile(base);
        tree.file("key", "secret");
        ::chmod(tree.path("key").c_str(), 0600);
        FaultyFileSystem faulty(row.fault);
        std::string told;
        {
            const ScopedFileSystem installed(faulty);
            const std::string step = row.step;
            std::string why;
            if (step == "lock") {
                const BaselineLock lock(base);
                told = lock.outcome().status == BaselineLock::Status::Failed
                           ? "failed " + std::to_string(lock.outcome().error)
                           : "held";
            } else if (step == "key") {
                const std::optional<std::string> key = readKeyFile(tree.path("key"), why);
                told = key ? "key of " + std::to_string(key->size()) + " bytes" : why;
            } else if (step == "verify") {
                told =
                    verifyBaseline(base, "secret") == MacStatus::Unreadable ? "unreadable" : "read";
            } else if (step == "sign") {
                told = signBaseline(next, "secret", why) ? "signed" : why;
            } else if (step == "replace") {
                const FileWrite replaced = replaceBaseline(base, next);
                told = replaced ? "replaced" : "not replaced " + std::to_string(replaced.error);
            } else {
                told = writeRunNumber(base, 3) ? "written" : "not written";
            }
        }
        EXPECT_GT(faulty.injected(), 0u) << "the fault was never reached";
        EXPECT_TRUE(told.ends_with(row.told)) << told;
        EXPECT_EQ(readFile(base), before);
        for (const std::string& name : testing::folderContents(tree.root()))
            EXPECT_EQ(name.find(kUnfinishedMark), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace moheng
