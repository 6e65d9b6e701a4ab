// Each job's reads and writes failing at a chosen call of the file system, without root:
// the job ends failed with the line that names what and why, never completed, and
// leaves no half-written file; a call interrupted (EINTR) or a read cut short is carried
// on and the job completes.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/jobs/compare_exports_job.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/merge_job.h"
#include "engine/platform/file_output.h"
#include "engine/recording/record_job.h"
#include "tests/engine/jobs_test_util.h"
#include "tests/support/faulty_file_system.h"

namespace moheng {
namespace {

using namespace std::string_literals;
using testing::Call;
using testing::Fault;
using testing::FaultyFileSystem;
using testing::JobRig;
using testing::TempTree;

enum class Job {
    Folders,
    SnapshotOne,
    SnapshotTwo,
    Compare,
    Save,
    SaveSlotOne,
    Since,
    Export,
    Import,
    Merge,
    CompareExports,
    Record
};

std::string_view jobName(Job job) {
    switch (job) {
        case Job::Folders:
            return "folders";
        case Job::SnapshotOne:
            return "snapshot 1";
        case Job::SnapshotTwo:
            return "snapshot 2";
        case Job::Compare:
            return "compare";
        case Job::Save:
            return "save";
        case Job::SaveSlotOne:
            return "save snapshot 1";
        case Job::Since:
            return "since";
        case Job::Export:
            return "export";
        case Job::Import:
            return "import";
        case Job::Merge:
            return "merge";
        case Job::CompareExports:
            return "compare exports";
        case Job::Record:
            return "record";
    }
    return "?";
}

// Two folders that differ in one file's bytes, with a folder each; a find listing of A.
struct Scene {
    Scene() : rig(makeTree(tree)) {}
    static const TempTree& makeTree(TempTree& tree) {
        tree.file("A/x.txt", "one\n");
        tree.file("A/sub/y.txt", "two\n");
        tree.file("B/x.txt", "uno\n");
        tree.file("B/sub/y.txt", "two\n");
        tree.file("listing.find", "f\t4\t1700000000\t1700000000\t644\t0\t0\t1\t1\t1\t\0x.txt\0"s);
        return tree;
    }
    std::string report() const { return tree.path("report.txt"); }
    std::string saved() const { return tree.path("A.snap"); }
    std::string shard(unsigned index) const {
        return tree.path("A." + std::to_string(index) + ".snap");
    }

    TempTree tree;
    JobRig rig;
};

// What the job needs before it runs, made while no fault is in place.
void prepare(Job job, Scene& scene) {
    const JobContext& context = scene.rig.context;
    const auto completed = [](const JobResult& result) {
        ASSERT_EQ(result.outcome, JobOutcome::Completed) << result.message;
    };
    if (job == Job::SnapshotTwo || job == Job::Compare || job == Job::SaveSlotOne)
        completed(runSnapshotJob({Slot::One, scene.tree.path("A"), true}, context));
    if (job == Job::Compare)
        completed(runSnapshotJob({Slot::Two, scene.tree.path("A"), true}, context));
    if (job == Job::Since || job == Job::Export)
        completed(saveSnapshot({scene.tree.path("A"), scene.saved(), true}, context));
    if (job == Job::Merge) {
        for (unsigned index : {1u, 2u}) {
            SaveSnapshotRequest request{scene.tree.path("A"), scene.shard(index), true};
            request.shard = SnapshotShard{index, 2};
            completed(saveSnapshot(request, context));
        }
    }
    if (job == Job::CompareExports) {
        for (const char* side : {"A", "B"}) {
            const std::string saved = scene.tree.path(std::string(side) + ".snap");
            completed(saveSnapshot({scene.tree.path(side), saved, true}, context));
            completed(
                exportSnapshot({saved, scene.tree.path(std::string(side) + ".tsv")}, context));
        }
    }
}

JobResult run(Job job, Scene& scene) {
    const JobContext& context = scene.rig.context;
    const TempTree& tree = scene.tree;
    switch (job) {
        case Job::Folders: {
            TwoFolderRequest request{tree.path("A"), tree.path("B"), scene.report(), true};
            request.content = true;
            return runTwoFolderJob(request, context);
        }
        case Job::SnapshotOne:
            return runSnapshotJob({Slot::One, tree.path("A"), true}, context);
        case Job::SnapshotTwo:
            return runSnapshotJob({Slot::Two, tree.path("A"), true}, context);
        case Job::Compare:
            return compareSnapshots({scene.report()}, context);
        case Job::Save:
            return saveSnapshot({tree.path("A"), scene.saved(), true}, context);
        case Job::SaveSlotOne:
            return saveSlotOne({scene.saved()}, context);
        case Job::Since:
            return compareWithSaved({scene.saved(), tree.path("B"), scene.report()}, context);
        case Job::Export:
            return exportSnapshot({scene.saved(), tree.path("A.tsv")}, context);
        case Job::Import:
            return importListing(
                {"find", tree.path("listing.find"), tree.path("A"), std::nullopt, scene.saved()},
                context);
        case Job::Merge:
            return mergeSnapshotShards({scene.saved(), {scene.shard(1), scene.shard(2)}}, context);
        case Job::CompareExports:
            return compareExports({tree.path("A.tsv"), tree.path("B.tsv"), scene.report()},
                                  context);
        case Job::Record: {
            recording::RecordRequest request{tree.path("A"), scene.report(), true};
            request.command = {"true"};
            request.settle = std::chrono::milliseconds(0);
            request.recorder.foldersOnly = true;
            return recording::runRecordJob(request, context).job;
        }
    }
    return {};
}

struct Row {
    Job job;
    Fault fault;
    JobOutcome outcome;
    // What the user is told, "@" standing for the tree's root.
    std::string message;
};

std::string withRoot(std::string text, const std::string& root) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, root);
        at += root.size();
    }
    return text;
}

void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(jobName(row.job)) + ": " + testing::faultName(row.fault));
        Scene scene;
        prepare(row.job, scene);
        FaultyFileSystem faulty(row.fault);
        JobResult result;
        {
            const ScopedFileSystem installed(faulty);
            result = run(row.job, scene);
        }
        EXPECT_GT(faulty.injected(), 0u) << "the fault was never reached";
        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_EQ(result.message, withRoot(row.message, scene.tree.root()));
        // A job that failed leaves no report, and nothing half written beside its target.
        if (row.outcome == JobOutcome::Failed) {
            EXPECT_FALSE(testing::fileExists(scene.report()));
        }
        for (const std::string& name : testing::folderContents(scene.tree.root()))
            EXPECT_FALSE(name.find(kUnfinishedMark) != std::string::npos) << name;
    }
}

constexpr JobOutcome kFailed = JobOutcome::Failed;
constexpr JobOutcome kCompleted = JobOutcome::Completed;
const std::string kFolderNotRead = "读取文件夹失败！\n";
const std::string kIncomplete = "未获取完整文件信息！\n";
const std::string kReportNotWritten = "写出结果文件失败！\n";
const std::string kSnapshotNotWritten = "写出快照文件失败！\n";
// The folders job's counts when y.txt, the same on both sides, could not be read.
const std::string kYNotRead =
    "已完成！\nB有A无 0，A有B无 0，内容不同 2，读取文件 2（8 字节），无法读取 1";

TEST(JobFileSystemFaults, ReadsThatFail) {
    runRows({
        {Job::Folders, Fault::always(Call::ReadFolder, "A/sub", EIO), kFailed,
         kFolderNotRead + "A文件夹“@/A/sub”无法读取：读写出错"},
        // A file that cannot be read is never equal, and is counted.
        {Job::Folders, Fault::always(Call::Open, "A/sub/y.txt", EACCES), kCompleted, kYNotRead},
        {Job::Folders, Fault::always(Call::Read, "A/sub/y.txt", EIO), kCompleted,
         "已完成！\nB有A无 0，A有B无 0，内容不同 2，读取文件 4（8 字节），无法读取 1"},
        {Job::Folders, Fault::vanished(Call::Open, "B/sub/y.txt"), kCompleted, kYNotRead},
        {Job::SnapshotOne, Fault::always(Call::Open, "/A", EACCES), kFailed,
         kFolderNotRead + "文件夹“@/A”无法读取：没有读取权限"},
        {Job::SnapshotOne, Fault::always(Call::ReadFolder, "/A", EIO), kFailed,
         kFolderNotRead + "文件夹“@/A”无法读取：读写出错"},
        {Job::SnapshotOne, Fault::always(Call::Stat, "A/x.txt", EIO), kFailed,
         kFolderNotRead + "文件夹“@/A”无法读取：读写出错"},
        // Listed without its time and size, as a file whose stat is refused.
        {Job::SnapshotOne, Fault::always(Call::Stat, "A/x.txt", EACCES), kCompleted, "已完成..."},
        // Gone between the folder's read and its stat: not there to be listed.
        {Job::SnapshotTwo, Fault::vanished(Call::Stat, "A/x.txt"), kCompleted, "已完成..."},
        {Job::Compare, Fault::always(Call::Open, "dirsnap2", EACCES), kFailed,
         kIncomplete + "快照[2]“@/run/dirsnap2.ini”无法读取：没有读取权限"},
        {Job::Compare, Fault::always(Call::Stat, "dirsnap1", EIO), kFailed,
         kIncomplete + "快照[1]“@/run/dirsnap1.ini”无法读取：读写出错"},
        {Job::Compare, Fault::always(Call::Read, "dirsnap3", EIO), kFailed,
         kIncomplete + "快照索引“@/run/dirsnap3.ini”无法读取：读写出错"},
        {Job::Compare, Fault::vanished(Call::Open, "dirsnap3"), kFailed,
         kIncomplete + "快照索引“@/run/dirsnap3.ini”不存在"},
        {Job::Save, Fault::always(Call::ReadFolder, "/A", EIO), kFailed,
         kFolderNotRead + "文件夹“@/A”无法读取：读写出错"},
        {Job::SaveSlotOne, Fault::always(Call::Open, "dirsnap1", EACCES), kFailed,
         kSnapshotNotWritten + "快照[1]“@/run/dirsnap1.ini”无法读取：没有读取权限"},
        {Job::Since, Fault::always(Call::Read, "A.snap", EIO), kFailed,
         kIncomplete + "快照文件“@/A.snap”无法读取：读写出错"},
        {Job::Since, Fault::always(Call::Open, "A.snap", EACCES), kFailed,
         kIncomplete + "快照文件“@/A.snap”无法读取：没有读取权限"},
        {Job::Since, Fault::always(Call::ReadFolder, "/B", EIO), kFailed,
         kFolderNotRead + "文件夹“@/B”无法读取：读写出错"},
        {Job::Export, Fault::always(Call::Read, "A.snap", EIO), kFailed,
         kIncomplete + "快照文件“@/A.snap”无法读取：读写出错"},
        {Job::Export, Fault::vanished(Call::Open, "A.snap"), kFailed,
         kIncomplete + "快照文件“@/A.snap”不存在"},
        {Job::Import, Fault::always(Call::Read, "listing.find", EIO), kFailed,
         kSnapshotNotWritten + "清单文件“@/listing.find”无法读取：读写出错"},
        {Job::Import, Fault::always(Call::Open, "listing.find", EACCES), kFailed,
         kSnapshotNotWritten + "清单文件“@/listing.find”无法读取：没有读取权限"},
        {Job::Import, Fault::vanished(Call::Open, "listing.find"), kFailed,
         kSnapshotNotWritten + "清单文件“@/listing.find”不存在"},
        {Job::Merge, Fault::always(Call::Read, "A.2.snap", EIO), kFailed,
         kSnapshotNotWritten + "快照文件“@/A.2.snap”无法读取：读写出错"},
        {Job::Merge, Fault::vanished(Call::Open, "A.1.snap"), kFailed,
         kSnapshotNotWritten + "快照文件“@/A.1.snap”不存在"},
        // Told as the read that failed, not as a table of another kind.
        {Job::CompareExports, Fault::always(Call::Read, "B.tsv", EIO), kFailed,
         kIncomplete + "新导出表“@/B.tsv”无法读取：读写出错"},
        // The same once the report is begun: no report is left.
        {Job::CompareExports,
         {Call::Read, "B.tsv", EIO, 2},
         kFailed,
         kIncomplete + "新导出表“@/B.tsv”无法读取：读写出错"},
        {Job::CompareExports, Fault::always(Call::Open, "A.tsv", EACCES), kFailed,
         kIncomplete + "旧导出表“@/A.tsv”无法读取：没有读取权限"},
    });
}

TEST(JobFileSystemFaults, WritesThatFail) {
    const std::string report = "结果保存位置“@/report.txt”";
    const std::string slotOne = "快照[1]“@/run/dirsnap1.ini”";
    const std::string saved = "快照文件“@/A.snap”";
    runRows({
        {Job::Folders, Fault::always(Call::Write, "report.txt", ENOSPC), kFailed,
         kReportNotWritten + report + "无法写完：磁盘空间不足"},
        {Job::Folders, Fault::always(Call::Write, "report.txt", EIO), kFailed,
         kReportNotWritten + report + "无法写完：读写出错"},
        {Job::Folders, Fault::always(Call::Open, "report.txt", EACCES), kFailed,
         kReportNotWritten + report + "没有写入权限"},
        {Job::Folders, Fault::always(Call::Sync, "report.txt", EIO), kFailed,
         kReportNotWritten + report + "无法写完：读写出错"},
        {Job::Folders, Fault::always(Call::Rename, "report.txt", EACCES), kFailed,
         kReportNotWritten + report + "没有写入权限"},
        {Job::SnapshotOne, Fault::always(Call::Write, "dirsnap1", ENOSPC), kFailed,
         kSnapshotNotWritten + slotOne + "无法写完：磁盘空间不足"},
        // The index is slot 1's: its failure is told as slot 1's.
        {Job::SnapshotOne, Fault::always(Call::Write, "dirsnap3", EIO), kFailed,
         kSnapshotNotWritten + slotOne + "无法写完：读写出错"},
        {Job::SnapshotOne, Fault::always(Call::Open, "dirsnap1", EACCES), kFailed,
         kSnapshotNotWritten + slotOne + "没有写入权限"},
        {Job::SnapshotOne, Fault::always(Call::Sync, "dirsnap1", EIO), kFailed,
         kSnapshotNotWritten + slotOne + "无法写完：读写出错"},
        {Job::SnapshotOne, Fault::always(Call::Remove, "dirsnap1", EACCES), kFailed,
         kSnapshotNotWritten + slotOne + "没有写入权限"},
        {Job::SnapshotTwo, Fault::always(Call::Rename, "dirsnap2", EIO), kFailed,
         kSnapshotNotWritten + "快照[2]“@/run/dirsnap2.ini”无法写完：读写出错"},
        {Job::Compare, Fault::always(Call::Write, "report.txt", ENOSPC), kFailed,
         kReportNotWritten + report + "无法写完：磁盘空间不足"},
        {Job::Save, Fault::always(Call::Write, "A.snap", ENOSPC), kFailed,
         kSnapshotNotWritten + saved + "无法写完：磁盘空间不足"},
        {Job::Save, Fault::always(Call::Open, "A.snap", EACCES), kFailed,
         kSnapshotNotWritten + saved + "没有写入权限"},
        {Job::Save, Fault::always(Call::Rename, "A.snap", EIO), kFailed,
         kSnapshotNotWritten + saved + "无法写完：读写出错"},
        {Job::SaveSlotOne, Fault::always(Call::Write, "A.snap", ENOSPC), kFailed,
         kSnapshotNotWritten + saved + "无法写完：磁盘空间不足"},
        {Job::Since, Fault::always(Call::Write, "report.txt", EIO), kFailed,
         kReportNotWritten + report + "无法写完：读写出错"},
        {Job::Export, Fault::always(Call::Write, "A.tsv", ENOSPC), kFailed,
         kReportNotWritten + "结果保存位置“@/A.tsv”无法写完：磁盘空间不足"},
        {Job::Export, Fault::always(Call::Open, "A.tsv", EACCES), kFailed,
         kReportNotWritten + "结果保存位置“@/A.tsv”没有写入权限"},
        {Job::Import, Fault::always(Call::Write, "A.snap", ENOSPC), kFailed,
         kSnapshotNotWritten + saved + "无法写完：磁盘空间不足"},
        {Job::Import, Fault::always(Call::Sync, "A.snap", EIO), kFailed,
         kSnapshotNotWritten + saved + "无法写完：读写出错"},
        {Job::Merge, Fault::always(Call::Write, "A.snap", ENOSPC), kFailed,
         kSnapshotNotWritten + saved + "无法写完：磁盘空间不足"},
        {Job::Merge, Fault::always(Call::Rename, "A.snap", EIO), kFailed,
         kSnapshotNotWritten + saved + "无法写完：读写出错"},
        {Job::Merge, Fault::always(Call::Open, "A.snap", EACCES), kFailed,
         kSnapshotNotWritten + saved + "没有写入权限"},
        {Job::CompareExports, Fault::always(Call::Write, "report.txt", ENOSPC), kFailed,
         kReportNotWritten + report + "无法写完：磁盘空间不足"},
        {Job::CompareExports, Fault::always(Call::Open, "report.txt", EACCES), kFailed,
         kReportNotWritten + report + "没有写入权限"},
        // A recording's two snapshots and its report.
        {Job::Record, Fault::always(Call::Open, "dirsnap1", EACCES), kFailed,
         kSnapshotNotWritten + slotOne + "没有写入权限"},
        {Job::Record, Fault::always(Call::Write, "dirsnap2", ENOSPC), kFailed,
         kSnapshotNotWritten + "快照[2]“@/run/dirsnap2.ini”无法写完：磁盘空间不足"},
        {Job::Record, Fault::always(Call::Write, "report.txt", EIO), kFailed,
         kReportNotWritten + report + "无法写完：读写出错"},
    });
}

// EINTR is tried again, a short transfer carried on, and the job completes as without
// them; a temporary file that cannot be made once leaves the report written in place.
TEST(JobFileSystemFaults, InterruptedAndShortCallsAreCarriedOn) {
    const std::string folders = "已完成！\nB有A无 0，A有B无 0，内容不同 1，读取文件 4（16 字节）";
    const std::string none = "已完成！\n新增 0，删除 0，修改 0";
    runRows({
        {Job::Folders, {Call::Read, "A/x.txt", EINTR}, kCompleted, folders},
        {Job::Folders, Fault::shortRead("A/x.txt", 1), kCompleted, folders},
        {Job::Folders, {Call::Write, "report.txt", EINTR}, kCompleted, folders},
        {Job::Folders, {Call::Write, "report.txt", 0, 0, 0, 3}, kCompleted, folders},
        {Job::Folders, {Call::Open, "report.txt", EACCES}, kCompleted, folders},
        {Job::Folders, {Call::ReadFolder, "/A", EINTR}, kCompleted, folders},
        {Job::SnapshotOne, {Call::Write, "dirsnap1", EINTR}, kCompleted, "已完成..."},
        {Job::SnapshotOne, {Call::Write, "dirsnap1", 0, 0, 0, 5}, kCompleted, "已完成..."},
        {Job::Compare, {Call::Read, "dirsnap3", EINTR}, kCompleted, none},
        {Job::Compare, Fault::shortRead("dirsnap3", 7), kCompleted, none},
        {Job::Since, Fault::shortRead("A.snap", 5), kCompleted, none},
        {Job::Since, {Call::Read, "A.snap", EINTR}, kCompleted, none},
        {Job::Export, Fault::shortRead("A.snap", 5), kCompleted, "已完成！"},
        {Job::Import, Fault::shortRead("listing.find", 3), kCompleted, "已完成！"},
        {Job::Import, {Call::Read, "listing.find", EINTR}, kCompleted, "已完成！"},
        {Job::Merge, Fault::shortRead("A.1.snap", 5), kCompleted, "已完成！"},
        {Job::CompareExports, Fault::shortRead("A.tsv", 3), kCompleted, none},
        {Job::CompareExports, {Call::Read, "B.tsv", EINTR}, kCompleted, none},
    });
}

}  // namespace
}  // namespace moheng
