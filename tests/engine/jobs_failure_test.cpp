// Why a job failed, as a value in its result: the system's error from the call that
// failed, and the second line of the message made from it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/jobs/jobs.h"
#include "tests/engine/jobs_test_util.h"

namespace moheng {
namespace {

using testing::BadResult;
using testing::JobRig;
using testing::TempTree;

std::string withLine(std::string_view title, const std::string& line) {
    return line.empty() ? std::string(title) : std::string(title) + "\n" + line;
}

// Each way a report cannot be written ends the two-folder job with the result location,
// the errno of the call that failed (none for what a check found) and the line below the
// message made of them.
TEST(JobFailure, ReportNotWrittenCarriesTheSystemError) {
    struct Case {
        BadResult kind;
        int error;
        std::string_view why;  // the job's own words, when no errno says it
        std::string line;      // below the message; "@" stands for the path
    };
    const Case cases[] = {
        {BadResult::WriteFails, ENOSPC, {}, "结果保存位置“@”无法写完：磁盘空间不足"},
        {BadResult::MissingParent, ENOENT, text::kWhyFolderMissing,
         "结果保存位置“@”所在的文件夹不存在"},
        {BadResult::PipeNoReader, ENXIO, {}, "结果保存位置“@”无法写入：ENXIO"},
        {BadResult::Folder, 0, text::kWhyIsAFolder, "结果保存位置“@”是文件夹，不是文件"},
        {BadResult::Empty, 0, text::kWhyEmptyPath, "结果保存位置为空"},
        // Over a snapshot file: refused, with no reason to give.
        {BadResult::SnapshotFile, 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::badResultName(c.kind));
        TempTree tree;
        tree.build({"A/x.txt", "B/y.txt"});
        JobRig rig(tree);
        const std::string path = testing::badResultPath(tree, c.kind);

        const JobResult result =
            runTwoFolderJob({tree.path("A"), tree.path("B"), path, false}, rig.context);
        ASSERT_EQ(result.outcome, JobOutcome::Failed);
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->who, text::kWhoResult);
        EXPECT_EQ(result.failure->path, path);
        EXPECT_EQ(result.failure->access, FailedAccess::Write);
        EXPECT_EQ(result.failure->error, c.error) << std::strerror(result.failure->error);
        EXPECT_EQ(result.failure->why, c.why);
        std::string line = c.line;
        if (const std::size_t at = line.find('@'); at != std::string::npos)
            line.replace(at, 1, path);
        EXPECT_EQ(failureLine(*result.failure), line);
        EXPECT_EQ(result.message, withLine(text::kReportNotWritten, line));
    }
}

// A snapshot whose run folder has gone: the errno of the failed write says why, where the
// line used to say only that it could not be written.
TEST(JobFailure, SnapshotNotWrittenCarriesTheSystemError) {
    TempTree tree;
    tree.build({"F/a.txt"});
    JobRig rig(tree);
    tree.remove("run");

    const JobResult result = runSnapshotJob({Slot::One, tree.path("F")}, rig.context);
    ASSERT_EQ(result.outcome, JobOutcome::Failed);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->who, text::kWhoSnapshot1);
    EXPECT_EQ(result.failure->error, ENOENT);
    EXPECT_EQ(result.message, std::string(text::kSnapshotNotWritten) + "\n快照[1]“" +
                                  rig.context.snapshots.path(Slot::One) + "”所在的文件夹不存在");
}

// Without the right to write or read, as an unprivileged user: a report in a folder the
// user may not write, a snapshot into a read-only run folder, a slot file the user may not
// read. Each carries EACCES, told in words that fit the access.
TEST(JobFailure, PermissionDeniedCarriesEacces) {
    TempTree tree;
    tree.build({"A/x.txt", "B/y.txt", "F/a.txt", "readonly/"});
    JobRig rig(tree);
    const SnapshotFiles& slots = rig.context.snapshots;
    ASSERT_EQ(runSnapshotJob({Slot::One, tree.path("F")}, rig.context).outcome,
              JobOutcome::Completed);
    ASSERT_EQ(runSnapshotJob({Slot::Two, tree.path("F")}, rig.context).outcome,
              JobOutcome::Completed);
    ::chmod(slots.path(Slot::One).c_str(), 0644);
    ::chmod(slots.path(Slot::Index).c_str(), 0644);
    ::chmod(slots.path(Slot::Two).c_str(), 0);
    ::chmod(tree.path("readonly").c_str(), 0555);
    const std::string report = testing::badResultPath(tree, BadResult::NoPermission);
    const SnapshotFiles readOnly(tree.path("readonly"));

    const testing::ChildResult child = testing::runUnprivileged(tree, [&] {
        testing::RecordingHost host;
        testing::RecordingLauncher editor;
        const auto told = [](const JobResult& result) {
            if (!result.failure) return std::string("no failure\n");
            return std::to_string(result.failure->error) + " " + result.message + "\n";
        };
        return told(runTwoFolderJob({tree.path("A"), tree.path("B"), report, false},
                                    {slots, host, editor})) +
               told(runSnapshotJob({Slot::One, tree.path("F")}, {readOnly, host, editor})) +
               told(compareSnapshots({tree.path("run/report.txt")}, {slots, host, editor}));
    });
    if (!child.ran) GTEST_SKIP() << "cannot run as an unprivileged user here";

    const std::string eacces = std::to_string(EACCES) + " ";
    EXPECT_EQ(child.output,
              eacces +
                  withLine(text::kReportNotWritten, "结果保存位置“" + report + "”没有写入权限") +
                  "\n" + eacces +
                  withLine(text::kSnapshotNotWritten,
                           "快照[1]“" + readOnly.path(Slot::One) + "”没有写入权限") +
                  "\n" + eacces +
                  withLine(text::kSnapshotsIncomplete,
                           "快照[2]“" + slots.path(Slot::Two) + "”无法读取：没有读取权限") +
                  "\n");
}

// Folders the walks pass over leave the job whole: the host is told of each as the walk
// meets it, the message names the first, and a report beyond the text names each with
// its errno and how many in all. As an unprivileged user, for whom mode 0 bars a folder.
TEST(JobFailure, FoldersPassedOverAreToldAndReported) {
    TempTree tree;
    tree.build({"A/x.txt", "A/locked/y.txt", "A/open/z.txt", "B/x.txt", "B/shut/w.txt"});
    JobRig rig(tree);
    ::chmod(tree.path("A/locked").c_str(), 0);
    ::chmod(tree.path("B/shut").c_str(), 0);
    const testing::ChildResult child = testing::runUnprivileged(tree, [&] {
        if (::access(tree.path("A/locked").c_str(), R_OK) == 0) return std::string("readable");
        std::string out;
        for (const ReportFormat format : {ReportFormat::Tsv, ReportFormat::Text}) {
            testing::RecordingHost host;
            testing::RecordingLauncher editor;
            const std::string report = tree.path("run/report");
            const JobResult result =
                runTwoFolderJob({tree.path("A"), tree.path("B"), report, true, format},
                                {rig.context.snapshots, host, editor});
            for (const std::string& call : host.calls()) out += call + "\n";
            out += result.message + "\n" + std::to_string(result.counts.foldersNotRead) + "\n";
            out += testing::readFile(report) + "--\n";
        }
        return out;
    });
    if (!child.ran) GTEST_SKIP() << "cannot run as an unprivileged user here";
    if (child.output == "readable") GTEST_SKIP() << "a folder of mode 0 is still readable";

    const std::string a = tree.path("A"), b = tree.path("B");
    const std::string told =
        "folder not read " + a + "/locked EACCES\n" + "folder not read " + b + "/shut EACCES\n";
    const std::string message = std::string(text::kDone) + "\nB有A无 0，A有B无 1\n文件夹“" + a +
                                "/locked”" + std::string(text::kWhyFolderNotListed) + "（共 2 个" +
                                std::string(text::kWhyFoldersNotListed) + "）\n2\n";
    const std::string done = "lock\ninform " + std::string(text::kDone) + " | " +
                             std::string(text::kCompletionTitle) + "\nunlock mode-two\n";
    EXPECT_EQ(child.output, told + done + message +
                                "only-in-a\topen/z.txt\t\t\t\t\t\t\n"
                                "not-read\t" +
                                a +
                                "/locked\t\t\t\t\tEACCES\t\n"
                                "not-read\t" +
                                b +
                                "/shut\t\t\t\t\tEACCES\t\n"
                                "folders-not-read\t\t\t\t\t\tcount=2,listed=2\t\n--\n" +
                                told + done + message +
                                testing::reportText(
                                    {text::kHeadingOnlyInB, text::kHeadingOnlyInA, "open/z.txt"}) +
                                "--\n");
}

}  // namespace
}  // namespace moheng
