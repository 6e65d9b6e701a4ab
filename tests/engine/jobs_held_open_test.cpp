// What a job reads after its walk is the tree the walk listed and the file it opened:
// a folder swapped for a link to another tree, or a saved snapshot renamed over, once the
// walk has ended (the job's afterWalk seam) changes nothing the job reports.
//
// Each test below was run against the jobs as they were before they read through what
// the walk opened and the saved file through one descriptor: all four failed there (the
// other tree's digests in slot 1, both files modified in the since report, no difference
// found between the two folders, z reported deleted from a report mixing two saved files).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/jobs/jobs.h"
#include "engine/snapshot/profile_file.h"
#include "tests/engine/jobs_test_util.h"

namespace moheng {
namespace {

using testing::readFile;
using testing::TempTree;

constexpr std::int64_t kT = 1'700'000'000;

// T, the folder the jobs walk, and O, another tree with the same names, sizes and times but
// other bytes: what a deploy's link flip would put in T's place.
class HeldOpen : public ::testing::Test {
protected:
    HeldOpen() : rig(tree) {
        put("T/x", "listed");
        put("T/sub/y", "listed y");
        put("O/x", "others");
        put("O/sub/y", "others y");
    }

    void put(const std::string& path, const std::string& bytes) {
        tree.file(path, bytes);
        tree.setTime(path, kT);
    }

    // T moves aside, still whole, and a link to O takes its name.
    void swapForLink(const std::string& folder) {
        ASSERT_EQ(std::rename(folder.c_str(), (folder + ".listed").c_str()), 0);
        ASSERT_EQ(::symlink(tree.path("O").c_str(), folder.c_str()), 0);
    }
    void swapAfterWalkOf(const std::string& folder) {
        rig.context.afterWalk = [this, folder](const std::string& walked) {
            if (walked == folder) swapForLink(folder);
        };
    }

    // The hash texts slot 1 holds, in its order.
    std::string slotOneHashes() const {
        const ProfileFile slot = ProfileFile::read(rig.context.snapshots.path(Slot::One));
        std::string out;
        for (std::size_t i = 0; i < slot.sectionCount(); ++i)
            out.append(slot.value(static_cast<std::uint32_t>(i), SnapshotKeys().hashKey))
                .push_back('\n');
        return out;
    }

    // verifyAll: files the saved snapshot lets go unread would never show a swap.
    JobResult since(const std::string& saved, bool verifyAll = false) {
        SinceRequest request{saved, tree.path("T"), tree.path("report.txt")};
        request.verifyAll = verifyAll;
        return compareWithSaved(request, rig.context);
    }

    TempTree tree;
    testing::JobRig rig;
};

TEST_F(HeldOpen, ASnapshotHashesTheTreeItListedThoughTheFolderIsSwappedAfterTheWalk) {
    const SnapshotRequest request{Slot::One, tree.path("T"), true, {}, false, HashKind::Xxh128};
    ASSERT_EQ(runSnapshotJob(request, rig.context).outcome, JobOutcome::Completed);
    const std::string listed = slotOneHashes();

    swapAfterWalkOf(tree.path("T"));
    ASSERT_EQ(runSnapshotJob(request, rig.context).outcome, JobOutcome::Completed);
    EXPECT_EQ(slotOneHashes(), listed);

    // The same job with T a link to O from the start does read O: the swap mattered.
    rig.context.afterWalk = {};
    ASSERT_EQ(runSnapshotJob(request, rig.context).outcome, JobOutcome::Completed);
    EXPECT_NE(slotOneHashes(), listed);
}

TEST_F(HeldOpen, SinceHashesTheTreeItListedThoughTheFolderIsSwappedAfterTheWalk) {
    const std::string saved = tree.path("t.snap");
    ASSERT_EQ(saveSnapshot({tree.path("T"), saved, true, {}, false, HashKind::Xxh128}, rig.context)
                  .outcome,
              JobOutcome::Completed);

    swapAfterWalkOf(tree.path("T"));
    const JobResult swapped = since(saved, true);
    ASSERT_EQ(swapped.outcome, JobOutcome::Completed) << swapped.message;
    EXPECT_EQ(swapped.counts.differences(), 0u);
    EXPECT_EQ(swapped.counts.filesContentRead, 2u);

    rig.context.afterWalk = {};
    const JobResult other = since(saved, true);
    ASSERT_EQ(other.outcome, JobOutcome::Completed) << other.message;
    EXPECT_EQ(other.counts.entriesIn(DiffSection::Modified), 2u);
}

TEST_F(HeldOpen, TwoFoldersByContentReadTheTreeListedThoughTheFolderIsSwappedAfterTheWalk) {
    // B holds O's bytes: A listed differs from B in both files, O does not.
    put("B/x", "others");
    put("B/sub/y", "others y");
    TwoFolderRequest request{tree.path("T"), tree.path("B"), tree.path("report.txt"), true};
    request.content = true;
    ASSERT_EQ(runTwoFolderJob(request, rig.context).outcome, JobOutcome::Completed);
    const std::string listed = readFile(tree.path("report.txt"));
    ASSERT_NE(listed.find("sub/y"), std::string::npos) << listed;

    swapAfterWalkOf(tree.path("T"));
    const JobResult swapped = runTwoFolderJob(request, rig.context);
    ASSERT_EQ(swapped.outcome, JobOutcome::Completed) << swapped.message;
    EXPECT_EQ(swapped.counts.entriesIn(DiffSection::Differ), 2u);
    EXPECT_EQ(readFile(tree.path("report.txt")), listed);
}

TEST_F(HeldOpen, SinceReadsTheSavedFileItOpenedThoughAnotherIsRenamedOverItDuringTheWalk) {
    // Another saved snapshot, of U: x as T has it, sub/y gone, z new.
    put("U/x", "listed");
    put("U/z", "new");
    const std::string saved = tree.path("t.snap");
    const std::string other = tree.path("u.snap");
    for (const auto& [folder, path] : {std::pair{tree.path("T"), saved}, {tree.path("U"), other}})
        ASSERT_EQ(saveSnapshot({folder, path, true}, rig.context).outcome, JobOutcome::Completed);

    rig.context.afterWalk = [&](const std::string&) {
        ASSERT_EQ(std::rename(other.c_str(), saved.c_str()), 0);
    };
    const JobResult replaced = since(saved);
    ASSERT_EQ(replaced.outcome, JobOutcome::Completed) << replaced.message;
    EXPECT_EQ(replaced.counts.differences(), 0u) << readFile(tree.path("report.txt"));

    // The file renamed over it, read from the start, is another snapshot indeed.
    rig.context.afterWalk = {};
    const JobResult later = since(saved);
    ASSERT_EQ(later.outcome, JobOutcome::Completed) << later.message;
    EXPECT_EQ(later.counts.entriesIn(DiffSection::Added), 1u);
    EXPECT_EQ(later.counts.entriesIn(DiffSection::Deleted), 1u);
}

}  // namespace
}  // namespace moheng
