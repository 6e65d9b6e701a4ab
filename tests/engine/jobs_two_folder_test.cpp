// The two-folder job: its report, its messages and the controls it enables on every path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/base/messages.h"
#include "engine/jobs/jobs.h"
#include "tests/engine/jobs_test_util.h"

namespace moheng {
namespace {

using testing::BadResult;
using testing::informCall;
using testing::JobRig;
using testing::readFile;
using testing::sectionNames;
using testing::TempTree;

// Builds the files of one side below tree/folder.
void buildSide(TempTree& tree, const std::string& folder, const std::vector<std::string>& paths) {
    // The folder is made before its files, so a side with an empty path list still exists and
    // differs from a missing one.
    tree.folder(folder);
    for (const std::string& p : paths) {
        if (!p.empty() && p.back() == '/')
            tree.folder(folder + "/" + p);
        else
            tree.file(folder + "/" + p);
    }
}

// Puts together the exact bytes a report must hold: the heading for B, B's entries, the heading
// for A, A's entries. For {"z.txt"} and {"x.txt"} that is heading, "z.txt" and CRLF, heading,
// "x.txt" and CRLF. Both headings stay when the lists are empty.
std::string twoFolderReport(const std::vector<std::string>& onlyInB,
                            const std::vector<std::string>& onlyInA) {
    std::string out = testing::reportText({text::kHeadingOnlyInB});
    for (const std::string& entry : onlyInB) out += entry + "\r\n";
    out += testing::reportText({text::kHeadingOnlyInA});
    for (const std::string& entry : onlyInA) out += entry + "\r\n";
    return out;
}

// The references below bind to members of this object, so it has to stay above them and live as
// long as they do. The argument is the host call by which the job gives its controls back; it
// appears alone in the stopped cases further down.
const testing::ReportEndings kEndings = testing::reportEndings("unlock mode-two");
const std::vector<std::string>& kCompletedCalls = kEndings.completed;
const std::vector<std::string>& kIncompleteCalls = kEndings.incomplete;
const std::vector<std::string>& kReportFailedCalls = kEndings.reportFailed;

// One pair of folders with the differences expected between them. The report is compared as a
// whole string, so the order within the two expected lists matters as much as their content.
struct ReportCase {
    std::string name;
    bool recursive;
    std::vector<std::string> a;
    std::vector<std::string> b;
    std::vector<std::string> onlyInB;  // in B's listing order
    std::vector<std::string> onlyInA;  // in A's listing order
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing row would be shown as a dump of the object's bytes.
void PrintTo(const ReportCase& row, std::ostream* out) { *out << row.name; }

class TwoFolderReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(TwoFolderReport, ListsWhatEachSideLacks) {
    const ReportCase& row = GetParam();
    TempTree tree;
    buildSide(tree, "A", row.a);
    buildSide(tree, "B", row.b);
    JobRig rig(tree);
    const std::string result = tree.path("report.txt");

    // The request is filled by position: folder A, folder B, report path, recursive. Exchanging
    // the first two would exchange the two sections of the report.
    const JobOutcome outcome =
        runTwoFolderJob({tree.path("A"), tree.path("B"), result, row.recursive}, rig.context)
            .outcome;

    EXPECT_EQ(outcome, JobOutcome::Completed);
    EXPECT_EQ(readFile(result), twoFolderReport(row.onlyInB, row.onlyInA));
    EXPECT_EQ(rig.host.calls(), kCompletedCalls);
    EXPECT_EQ(rig.editor.opened, std::vector<std::string>{result});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoFolderReport,
    ::testing::Values(
        ReportCase{"Flat", false, {"x.txt", "y.txt"}, {"y.txt", "z.txt"}, {"z.txt"}, {"x.txt"}},
        ReportCase{"FlatLeavesSubfoldersOut",
                   false,
                   {"x.txt", "sub/only-a.txt"},
                   {"x.txt", "sub/only-b.txt"},
                   {},
                   {}},
        ReportCase{"FlatMatchesBareNames", false, {"k.txt"}, {"k.txt", "other/"}, {}, {}},
        ReportCase{
            "RecursiveMatchesPaths", true, {"sub/k.txt"}, {"k.txt"}, {"k.txt"}, {"sub/k.txt"}},
        // Breadth-first: each level's folders in name order, the top folder's files last.
        ReportCase{"RecursiveKeepsWalkOrder",
                   true,
                   {"keep.txt"},
                   {"top.txt", "keep.txt", "s1/a.txt", "s1/deep/b.txt", "s2/c.txt", "empty/"},
                   {"s1/a.txt", "s2/c.txt", "s1/deep/b.txt", "top.txt"},
                   {}},
        ReportCase{"IdenticalFlat", false, {"a.txt", "b.txt"}, {"a.txt", "b.txt"}, {}, {}},
        ReportCase{"IdenticalRecursive",
                   true,
                   {"a.txt", "s/b.txt", "s/t/c.txt"},
                   {"a.txt", "s/b.txt", "s/t/c.txt"},
                   {},
                   {}},
        // Letter case: names match byte for byte, so a case-only difference is two files.
        ReportCase{"CaseOnlyFlat",
                   false,
                   {"X.TXT", "y.txt"},
                   {"x.txt", "Y.txt"},
                   {"Y.txt", "x.txt"},
                   {"X.TXT", "y.txt"}},
        ReportCase{
            "CaseOnlyRecursive", true, {"Sub/K.txt"}, {"sub/k.TXT"}, {"sub/k.TXT"}, {"Sub/K.txt"}},
        ReportCase{"CaseTwinsInOneFolder", false, {"a.txt", "A.TXT"}, {"a.txt"}, {}, {"A.TXT"}},
        ReportCase{"NonAsciiCaseDiffers",
                   false,
                   {"\xC3\x84.txt"},
                   {"\xC3\xA4.txt"},
                   {"\xC3\xA4.txt"},
                   {"\xC3\x84.txt"}},
        // Names that a profile file must escape, or that look like an escape, a section
        // or a key; the shared ones must match, the rest appear byte for byte.
        ReportCase{
            "HostileNamesFlat",
            false,
            {"a]b.txt", "100%.txt", "k=v.txt", ";c.txt", "[d.txt", " lead.txt", "trail.txt ",
             "cr\r.txt", "lf\n.txt", "\xff\xfe.txt", "\tTAB.txt", "a%5Db.txt", "x]\n[k=v.txt"},
            {"a]b.txt", "100%.txt", "k=v.txt", ";c.txt", "[d.txt", " lead.txt", "trail.txt ",
             "cr\r.txt", "lf\n.txt", "\xff\xfe.txt", "100%25.txt", "TAB.txt", "cr\n.txt",
             "lead.txt", "trail.txt", "\xff\xfd.txt"},
            // A name with CR or LF is written escaped (report_writer_test).
            {"100%25.txt", "TAB.txt", "（转义）cr\\n.txt", "lead.txt", "trail.txt", "\xff\xfd.txt"},
            {"\tTAB.txt", "a%5Db.txt", "（转义）x]\\n[k=v.txt"}},
        ReportCase{"HostileFolderNames",
                   true,
                   {"d]ir/f.txt", "d]ir/g.txt", " s\r\n/h.txt"},
                   {"d]ir/f.txt", "d%5Dir/g.txt", " s\r\n/h.txt"},
                   {"d%5Dir/g.txt"},
                   {"d]ir/g.txt"}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

TEST(TwoFolderJob, EmptiesAnExistingReport) {
    TempTree tree;
    buildSide(tree, "A", {"x.txt"});
    buildSide(tree, "B", {"x.txt"});
    const std::string result = tree.path("report.txt");
    // The old report is far longer than two headings, so a writer that overwrote it without
    // cutting it short would leave a tail of "o" behind.
    tree.file("report.txt", std::string(10000, 'o'));
    JobRig rig(tree);

    EXPECT_EQ(runTwoFolderJob({tree.path("A"), tree.path("B"), result, false}, rig.context).outcome,
              JobOutcome::Completed);
    EXPECT_EQ(readFile(result), twoFolderReport({}, {}));
}

// One pair of sides of which at least one does not exist. The flags decide that, not the lists: an
// empty list with its flag set would be an empty folder, which counts as a complete side.
struct IncompleteCase {
    std::string name;
    bool recursive;
    std::vector<std::string> a;  // empty: the folder is missing unless `present`
    bool aPresent;
    std::vector<std::string> b;
    bool bPresent;
};

void PrintTo(const IncompleteCase& row, std::ostream* out) { *out << row.name; }

class TwoFolderIncomplete : public ::testing::TestWithParam<IncompleteCase> {};

// A side that is not there gives no report, not even an emptied one, and the snapshots
// of an earlier run are not compared instead; nothing is read, the other side neither.
TEST_P(TwoFolderIncomplete, TouchesNoReport) {
    const IncompleteCase& row = GetParam();
    TempTree tree;
    JobRig rig(tree);
    const std::string result = tree.path("report.txt");
    // A first, successful run leaves an earlier report and whatever the rig's context keeps
    // between runs. Comparing "old" with itself makes that report two bare headings.
    buildSide(tree, "old", {"x.txt"});
    ASSERT_EQ(
        runTwoFolderJob({tree.path("old"), tree.path("old"), result, row.recursive}, rig.context)
            .outcome,
        JobOutcome::Completed);
    const std::string earlier = readFile(result);
    // The recorders are emptied so that the checks below see the second run alone.
    rig.host.clear();
    rig.editor.opened.clear();

    if (row.aPresent) buildSide(tree, "A", row.a);
    if (row.bPresent) buildSide(tree, "B", row.b);
    const JobOutcome outcome =
        runTwoFolderJob({tree.path("A"), tree.path("B"), result, row.recursive}, rig.context)
            .outcome;

    EXPECT_EQ(outcome, JobOutcome::Failed);
    EXPECT_EQ(rig.host.calls(), kIncompleteCalls);
    // No progress was told although one side exists in two of the rows, so the side that is
    // present was not walked either.
    EXPECT_TRUE(rig.host.progressCalls().empty());
    EXPECT_TRUE(rig.editor.opened.empty());
    EXPECT_EQ(readFile(result), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoFolderIncomplete,
    ::testing::Values(IncompleteCase{"AMissing", false, {}, false, {"x.txt"}, true},
                      IncompleteCase{"BMissingRecursive", true, {"x.txt"}, true, {}, false},
                      IncompleteCase{"BothMissing", false, {}, false, {}, false}),
    [](const ::testing::TestParamInfo<IncompleteCase>& info) { return info.param.name; });

// A folder that is there but holds no files (in the listing asked for) is a side like
// any other: everything is then on the other side.
TEST(TwoFolderJob, EmptySideHasEverythingOnTheOtherSide) {
    struct Row {
        std::string name;
        bool recursive;
        std::vector<std::string> a, b;
        std::vector<std::string> onlyInB, onlyInA;
    };
    // A flat listing ignores "s/x.txt", so in "AOnlySubfoldersFlat" side A has no entries and B's
    // x.txt is reported. Empty folders are no entries either, even in a recursive listing. With
    // both sides empty the job still completes and writes two empty sections.
    const std::vector<Row> rows = {
        {"AEmpty", false, {}, {"x.txt"}, {"x.txt"}, {}},
        {"AOnlySubfoldersFlat", false, {"s/x.txt"}, {"x.txt"}, {"x.txt"}, {}},
        {"AOnlyEmptyFoldersRecursive", true, {"s/", "s/t/"}, {"x.txt"}, {"x.txt"}, {}},
        {"BEmpty", false, {"x.txt", "y.txt"}, {}, {}, {"x.txt", "y.txt"}},
        {"BothEmpty", true, {}, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempTree tree;
        buildSide(tree, "A", row.a);
        buildSide(tree, "B", row.b);
        JobRig rig(tree);
        const std::string result = tree.path("report.txt");
        EXPECT_EQ(
            runTwoFolderJob({tree.path("A"), tree.path("B"), result, row.recursive}, rig.context)
                .outcome,
            JobOutcome::Completed);
        EXPECT_EQ(readFile(result), twoFolderReport(row.onlyInB, row.onlyInA));
        EXPECT_EQ(rig.editor.opened, std::vector<std::string>{result});
    }
}

// The refusal's second line names the side and why it gave no files.
TEST(TwoFolderJob, IncompleteSaysWhichFolderAndWhy) {
    struct Row {
        std::string name;
        bool aPresent;
        std::vector<std::string> a;
        bool bPresent;
        std::vector<std::string> b;
        std::string detail;  // with <A> and <B> for the folders' paths
    };
    // "AIsAFile" leaves its present flag unset so that no folder is built at A; the loop puts a
    // file there instead.
    const std::vector<Row> rows = {
        {"AMissing", false, {}, true, {"x.txt"}, "A文件夹“<A>”不存在"},
        {"BMissing", true, {"x.txt"}, false, {}, "B文件夹“<B>”不存在"},
        {"AIsAFile", false, {}, true, {"x.txt"}, "A文件夹“<A>”不是文件夹"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempTree tree;
        if (row.aPresent) buildSide(tree, "A", row.a);
        // This row is picked by its name, so renaming it in the table alone would leave A missing
        // and give the other message.
        if (row.name == "AIsAFile") tree.file("A");
        if (row.bPresent) buildSide(tree, "B", row.b);
        JobRig rig(tree);
        runTwoFolderJob({tree.path("A"), tree.path("B"), tree.path("r.txt"), false}, rig.context);

        std::string detail = row.detail;
        // The placeholder is three characters, "<A>" or "<B>", and the path takes its place. The
        // search for "<A>" runs before the text is changed, since arguments are evaluated before
        // the call. A row without "<" would make replace throw std::out_of_range.
        detail.replace(detail.find('<'), 3,
                       tree.path(detail.find("<A>") != std::string::npos ? "A" : "B"));
        EXPECT_EQ(rig.host.texts(), std::vector<std::string>{
                                        std::string(text::kSnapshotsIncomplete) + "\n" + detail});
    }
}

// The failure the listing carries reaches the job's second line, named by its side.
TEST(TwoFolderJob, ADamagedArchiveSaysWhichSideAndWhy) {
    TempTree tree;
    buildSide(tree, "A", {"x.txt", "y.txt"});
    buildSide(tree, "B", {"x.txt"});
    const std::string archive = tree.path("A.tar");
    const std::string tar = "tar -cf '" + archive + "' -C '" + tree.path("A") + "' . 2>/dev/null";
    ASSERT_EQ(std::system(tar.c_str()), 0);
    ASSERT_EQ(::truncate(archive.c_str(), 700), 0);  // within the first entry's data
    JobRig rig(tree);
    const JobResult result =
        runTwoFolderJob({archive, tree.path("B"), tree.path("r.txt"), false}, rig.context);

    EXPECT_EQ(result.outcome, JobOutcome::Failed);
    const std::vector<std::string> texts = rig.host.texts();
    ASSERT_EQ(texts.size(), 1u);
    const std::string line = std::string(text::kFolderNotRead) + "\nA文件夹“" + archive + "”" +
                             std::string(text::kWhyArchiveDamaged);
    EXPECT_TRUE(texts[0].starts_with(line)) << texts[0];
    EXPECT_GT(texts[0].size(), line.size());  // and the archive reader's own words
    EXPECT_FALSE(testing::fileExists(tree.path("r.txt")));
}

// An empty path counts as a missing side: the job fails with the same calls and creates no report,
// although B exists.
TEST(TwoFolderJob, EmptyFolderTextIsIncomplete) {
    TempTree tree;
    buildSide(tree, "B", {"x.txt"});
    JobRig rig(tree);
    EXPECT_EQ(
        runTwoFolderJob({"", tree.path("B"), tree.path("report.txt"), false}, rig.context).outcome,
        JobOutcome::Failed);
    EXPECT_EQ(rig.host.calls(), kIncompleteCalls);
    EXPECT_FALSE(testing::fileExists(tree.path("report.txt")));
}

class TwoFolderBadResult : public ::testing::TestWithParam<BadResult> {};

// The report cannot be written: a failure, and the job's scratch snapshot files are gone.
// What shows without writing anything is found before the folders are read, and said.
TEST_P(TwoFolderBadResult, FailsAndLeavesNoSnapshots) {
    TempTree tree;
    buildSide(tree, "A", {"x.txt", "y.txt"});
    buildSide(tree, "B", {"y.txt", "z.txt"});
    JobRig rig(tree);
    const std::string result = testing::badResultPath(tree, GetParam());
    const TwoFolderRequest request{tree.path("A"), tree.path("B"), result, false};

    // The job runs on the context it is handed, not on rig.context, because the helper decides how
    // the run is set up. The text that comes back holds the calls one per line, then the outcome;
    // no value means the run was not possible here.
    const std::optional<std::string> described = testing::describeJobWith(
        GetParam(), tree, rig,
        [&](const JobContext& context) { return runTwoFolderJob(request, context).outcome; });
    if (!described) GTEST_SKIP() << "cannot run as an unprivileged user here";
    const std::string& run = *described;

    std::string expected;
    const std::optional<std::string_view> reason = testing::reasonFoundFirst(GetParam());
    for (const std::string& call : kReportFailedCalls) {
        // A path found bad at the start ends the job before the controls are locked, so "lock"
        // must not show up. The whole call is compared, so the "unlock" call stays in the expected
        // text.
        if (reason && call == "lock") continue;
        expected += call + "\n";
    }
    expected += "Failed\n";
    EXPECT_EQ(run, expected);
    if (reason && GetParam() != BadResult::NoPermission) {
        EXPECT_TRUE(rig.host.progressCalls().empty());
        // An empty path is left out together with its quotation marks, so the message then goes
        // straight from the label to the reason.
        const std::string where = result.empty() ? "" : "“" + result + "”";
        EXPECT_EQ(rig.host.texts(),
                  std::vector<std::string>{std::string(text::kReportNotWritten) + "\n结果保存位置" +
                                           where + std::string(*reason)});
    }

    const SnapshotFiles& files = rig.context.snapshots;
    for (const Slot slot : {Slot::One, Slot::Two, Slot::Index})
        EXPECT_FALSE(testing::fileExists(files.path(slot)));
    // Whatever stood at the result path has to survive the failure: the old file keeps its text, a
    // folder stays a folder, and a missing parent is not created.
    if (GetParam() == BadResult::NoPermission) {
        EXPECT_EQ(readFile(result), "old");
    } else if (GetParam() == BadResult::Folder) {
        EXPECT_TRUE(std::filesystem::is_directory(result));
    } else if (GetParam() == BadResult::MissingParent) {
        EXPECT_FALSE(testing::fileExists(tree.path("nowhere")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoFolderBadResult, ::testing::ValuesIn(testing::kAllBadResults),
                         testing::badResultTestName);

class TwoFolderStopped : public ::testing::TestWithParam<bool> {};

// A stop asked for before the job runs: nothing is told, the earlier report stays, no
// snapshot file is left behind, and the controls still come back.
TEST_P(TwoFolderStopped, InformsNothingAndWritesNothing) {
    const bool recursive = GetParam();
    TempTree tree;
    buildSide(tree, "A", {"x.txt", "s/y.txt"});
    buildSide(tree, "B", {"z.txt", "s/y.txt"});
    JobRig rig(tree);
    const std::string result = tree.path("report.txt");
    // The earlier run has the sides exchanged. A flat one puts x.txt in the first section and
    // z.txt in the second, the reverse of what the stopped run would write, so an unchanged report
    // proves that no new one took its place.
    ASSERT_EQ(
        runTwoFolderJob({tree.path("B"), tree.path("A"), result, recursive}, rig.context).outcome,
        JobOutcome::Completed);
    const SnapshotFiles& files = rig.context.snapshots;
    const std::string earlier = readFile(result);
    rig.host.clear();
    rig.editor.opened.clear();

    std::stop_source stop;
    // Asked for before the job starts, so the token is already stopped at the job's first look at
    // it.
    stop.request_stop();
    const JobContext context{files, rig.host, rig.editor, stop.get_token()};
    EXPECT_EQ(runTwoFolderJob({tree.path("A"), tree.path("B"), result, recursive}, context).outcome,
              JobOutcome::Stopped);

    EXPECT_EQ(rig.host.calls(), std::vector<std::string>{"unlock mode-two"});
    EXPECT_TRUE(rig.editor.opened.empty());
    EXPECT_EQ(readFile(result), earlier);
    // This also covers the first run, which completed and must have cleared its own scratch files.
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("run")));
}

// Stopped while it walks (the first progress call asks for it): the earlier report stays
// whole and nothing is left in the run folder.
TEST_P(TwoFolderStopped, MidwayKeepsTheEarlierReport) {
    const bool recursive = GetParam();
    TempTree tree;
    buildSide(tree, "A", {"x.txt", "s/y.txt", "s/t/u.txt"});
    buildSide(tree, "B", {"z.txt", "s/y.txt"});
    tree.file("report.txt", "earlier");
    JobRig rig(tree);
    std::stop_source stop;
    // The stop comes from inside the job, at its first progress call, so the work has already
    // begun. Later calls ask again, which changes nothing.
    rig.host.onProgress = [&](const JobProgress&) { stop.request_stop(); };
    const JobContext context{rig.context.snapshots, rig.host, rig.editor, stop.get_token()};

    const JobResult job = runTwoFolderJob(
        {tree.path("A"), tree.path("B"), tree.path("report.txt"), recursive}, context);

    EXPECT_EQ(job.outcome, JobOutcome::Stopped);
    EXPECT_EQ(rig.host.calls(), std::vector<std::string>{"unlock mode-two"});
    EXPECT_EQ(readFile(tree.path("report.txt")), "earlier");
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("run")));
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoFolderStopped, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Recursive" : "Flat";
                         });

}  // namespace
}  // namespace moheng
