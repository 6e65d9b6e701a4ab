// The differences a job keeps for the results window: the same entries as its report, in
// its order, with their facts, and a report that stays byte for byte what it was.

#include "engine/compare/result_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/jobs.h"
#include "tests/engine/jobs_test_util.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::JobRig;
using testing::readFile;
using testing::TempTree;

// Runs two-folder and before-and-after jobs on small temporary trees, then reads the ResultSet
// that the job filled. A test puts a fresh set into its own copy of the rig's context before the
// job, and looks at it after the job has completed. One index means the same entry in operator[],
// path, oldPath, fullPath and reasons, and it follows the order of the report, so the numbers used
// below depend on which sections come first. pathsOf lists the paths in that order for a single
// comparison.
std::vector<std::string> pathsOf(const ResultSet& results) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < results.size(); ++i) paths.emplace_back(results.path(i));
    return paths;
}

TEST(ResultSet, TwoFoldersKeepEveryReportedEntryWithItsFacts) {
    TempTree tree;
    // The length 13 counts the bytes: 4, then CR and LF, then 5, then the two that are not UTF-8.
    const std::string hostile = std::string("line\r\nbreak\xff\xfe", 13);
    // 255 bytes is the longest file name common Linux file systems take; with deep/ before it the
    // path is longer still.
    const std::string longName(255, 'n');
    tree.file("A/same.txt", "same");
    tree.file("A/sub/changed.txt", "old");
    tree.file("A/gone.txt");
    tree.file("B/same.txt", "same");
    tree.file("B/sub/changed.txt", "newer");
    tree.file("B/" + hostile, "h");
    tree.file("B/deep/" + longName, "l");
    JobRig rig(tree);
    auto results = std::make_shared<ResultSet>();
    JobContext context = rig.context;
    context.results = results;

    TwoFolderRequest request{tree.path("A"), tree.path("B"), tree.path("r.txt"), true};
    request.content = true;
    ASSERT_EQ(runTwoFolderJob(request, context).outcome, JobOutcome::Completed);

    EXPECT_EQ(results->mode(), ResultMode::TwoFolders);
    EXPECT_EQ(results->fact("a"), tree.path("A"));
    EXPECT_EQ(results->fact("b"), tree.path("B"));
    // Entries only in B come first, sorted among themselves, then those only in A, then those that
    // differ. same.txt is equal on both sides and has no entry.
    EXPECT_EQ(pathsOf(*results), (std::vector<std::string>{"deep/" + longName, hostile, "gone.txt",
                                                           "sub/changed.txt"}));
    // The texts old and newer are 3 and 5 bytes, so the size alone settles the reason although
    // contents were to be compared.
    const ResultEntry& changed = (*results)[3];
    EXPECT_EQ(changed.section, DiffSection::Differ);
    EXPECT_EQ(changed.reason, ChangeReason::Size);
    EXPECT_EQ(changed.before.size, 3);
    EXPECT_EQ(changed.after.size, 5);
    EXPECT_EQ(results->reasons(3), "size");
    EXPECT_EQ((*results)[1].section, DiffSection::OnlyInB);
    EXPECT_EQ(results->fullPath(1, ResultSet::Side::New), tree.path("B") + "/" + hostile);
    // The entry exists only in B, so its old side has no path to open and gives an empty string.
    EXPECT_EQ(results->fullPath(1, ResultSet::Side::Old), "");
    EXPECT_EQ((*results)[2].section, DiffSection::OnlyInA);
}

TEST(ResultSet, KeepingTheResultLeavesTheReportAsItWas) {
    TempTree tree;
    tree.file("A/a.txt");
    tree.file("B/b.txt");
    JobRig rig(tree);
    ASSERT_EQ(runTwoFolderJob({tree.path("A"), tree.path("B"), tree.path("plain.txt")}, rig.context)
                  .outcome,
              JobOutcome::Completed);
    // The first run had no set to fill; only the copy gets one, so the two runs differ in that and
    // in the report's name.
    JobContext context = rig.context;
    context.results = std::make_shared<ResultSet>();
    ASSERT_EQ(
        runTwoFolderJob({tree.path("A"), tree.path("B"), tree.path("kept.txt")}, context).outcome,
        JobOutcome::Completed);
    EXPECT_EQ(readFile(tree.path("kept.txt")), readFile(tree.path("plain.txt")));
    // b.txt leads because the section of B's own files comes first, not by the alphabet.
    EXPECT_EQ(pathsOf(*context.results), (std::vector<std::string>{"b.txt", "a.txt"}));
}

TEST(ResultSet, APairKeepsThePathItHadBeforeAndOpensEachSideAtItsOwn) {
    TempTree tree;
    tree.file("A/x/Case.txt", "same");
    tree.file("B/x/case.txt", "same");
    // Equal contents and equal times leave the case of the name as the only difference.
    tree.setTime("A/x/Case.txt", 1'600'000'000);
    tree.setTime("B/x/case.txt", 1'600'000'000);
    JobRig rig(tree);
    JobContext context = rig.context;
    context.results = std::make_shared<ResultSet>();
    TwoFolderRequest request{tree.path("A"), tree.path("B"), tree.path("r.tsv"), true,
                             ReportFormat::Tsv};
    request.options.renames = true;
    ASSERT_EQ(runTwoFolderJob(request, context).outcome, JobOutcome::Completed);

    const ResultSet& results = *context.results;
    // One paired entry, where an unpaired result would have one for each folder.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].section, DiffSection::RenamedCase);
    EXPECT_EQ(results.path(0), "x/case.txt");
    EXPECT_EQ(results.oldPath(0), "x/Case.txt");
    EXPECT_EQ(results.fullPath(0, ResultSet::Side::Old), tree.path("A/x/Case.txt"));
    EXPECT_EQ(results.fullPath(0, ResultSet::Side::New), tree.path("B/x/case.txt"));
    EXPECT_EQ(results.activity(0), "");
}

TEST(ResultSet, BeforeAndAfterKeepBothSidesTimesAndTheReason) {
    TempTree tree;
    tree.file("F/kept.txt", "1234");
    tree.file("F/gone.txt");
    tree.setTime("F/kept.txt", 1'000'000'000);
    JobRig rig(tree);
    // The first snapshot must be taken before the folder is changed below, and the second after
    // it; the comparison is then given only a report path and reads the two slots.
    ASSERT_EQ(runSnapshotJob({Slot::One, tree.path("F"), false}, rig.context).outcome,
              JobOutcome::Completed);
    // Ten minutes later with the same four bytes: the time moves and the size does not, which
    // makes the reason Touched.
    tree.setTime("F/kept.txt", 1'000'000'600);
    tree.remove("F/gone.txt");
    tree.file("F/new.txt");
    ASSERT_EQ(runSnapshotJob({Slot::Two, tree.path("F"), false}, rig.context).outcome,
              JobOutcome::Completed);
    JobContext context = rig.context;
    context.results = std::make_shared<ResultSet>();
    CompareRequest request{tree.path("r.txt")};
    ASSERT_EQ(compareSnapshots(request, context).outcome, JobOutcome::Completed);

    const ResultSet& results = *context.results;
    EXPECT_EQ(results.mode(), ResultMode::BeforeAfter);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].section, DiffSection::Added);
    EXPECT_EQ(results[1].section, DiffSection::Deleted);
    const ResultEntry& modified = results[2];
    EXPECT_EQ(modified.section, DiffSection::Modified);
    // Paths from snapshots are full ones, unlike the two-folder results, which are relative to
    // their folder.
    EXPECT_EQ(results.path(2), tree.path("F") + "/kept.txt");
    EXPECT_EQ(modified.before.time, 1'000'000'000);
    EXPECT_EQ(modified.after.time, 1'000'000'600);
    EXPECT_EQ(modified.reason, ChangeReason::Touched);
}

}  // namespace
}  // namespace moheng
