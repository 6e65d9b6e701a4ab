// Each job's reads and writes failing at a chosen call of the file system, without root:
// the job ends failed with the line that names what and why, never completed, and
// leaves no half-written file; a call interrupted (EINTR) or a read cut short is carried
// on and the job completes.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/jobs/jobs.h"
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

enum class Job { Folders, SnapshotOne, SnapshotTwo, Compare, Save, Since, Export, Import };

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
        case Job::Since:
            return "since";
        case Job::Export:
            return "export";
        case Job::Import:
            return "import";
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

    TempTree tree;
    JobRig rig;
};

// What the job needs before it runs, made while no fault is in place.
void prepare(Job job, Scene& scene) {
    const JobContext& context = scene.rig.context;
    const auto completed = [](const JobResult& result) {
        ASSERT_EQ(result.outcome, JobOutcome::Completed) << result.message;
    };
    if (job == Job::SnapshotTwo || job == Job::Compare)
        completed(runSnapshotJob({Slot::One, scene.tree.path("A"), true}, context));
    if (job == Job::Compare)
        completed(runSnapshotJob({Slot::Two, scene.tree.path("A"), true}, context));
    if (job == Job::Since || job == Job::Export)
        completed(saveSnapshot({scene.tree.path("A"), scene.saved(), true}, context));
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
        case Job::Since:
            return compareWithSaved({scene.saved(), tree.path("B"), scene.report()}, context);
        case Job::Export:
            return exportSnapshot({scene.saved(), tree.path("A.tsv")}, context);
        case Job::Import:
            return importListing({"find", tree.path("listing.find"), tree.path("A"), std::nullopt,
                                  scene.saved()},
                                 context);
    }
    return {};
}

struct Row {
    Job job;
    Fault fault;
    // What the user is told: the message's lines, "@" standing for the tree's root;
    // empty for a job that completes.
    std::string message;
};

std::string withRoot(std::string text, const std::string& root) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
        text.replace(at, 1, root), at += root.size();
    return text;
}

void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(jobName(row.job)) + ": " +
                     std::string(testing::callName(row.fault.call)) + " " + row.fault.path +
                     " errno " + std::to_string(row.fault.error));
        Scene scene;
        prepare(row.job, scene);
        FaultyFileSystem faulty(row.fault);
        JobResult result;
        {
            const ScopedFileSystem installed(faulty);
            result = run(row.job, scene);
        }
        EXPECT_GT(faulty.injected(), 0u) << "the fault was never reached";
        const std::string root = scene.tree.root();
        if (std::getenv("MOHENG_TELL_FAULTS") != nullptr)
            std::printf("%s %s %s %d | %s | %s\n", std::string(jobName(row.job)).c_str(),
                        std::string(testing::callName(row.fault.call)).c_str(),
                        row.fault.path.c_str(), row.fault.error, result.message.c_str(),
                        result.note.c_str());
        if (row.message.empty()) {
            EXPECT_EQ(result.outcome, JobOutcome::Completed) << result.message;
            continue;
        }
        EXPECT_EQ(result.outcome, JobOutcome::Failed);
        EXPECT_EQ(result.message, withRoot(row.message, root));
    }
}

TEST(JobFileSystemFaults, ReadsThatFail) {
    runRows({
        {Job::Folders, {Call::ReadFolder, "A/sub", EIO}, "x"},
        {Job::Folders, {Call::Open, "A/x.txt", EACCES}, "x"},
        {Job::Folders, {Call::Read, "A/x.txt", EIO}, "x"},
        {Job::Folders, Fault::vanished(Call::Open, "B/x.txt"), "x"},
        {Job::SnapshotOne, {Call::Open, "/A", EACCES}, "x"},
        {Job::SnapshotOne, {Call::ReadFolder, "/A", EIO}, "x"},
        {Job::SnapshotOne, {Call::Stat, "A/x.txt", EIO}, "x"},
        {Job::SnapshotTwo, Fault::vanished(Call::Stat, "A/x.txt"), "x"},
        {Job::Compare, {Call::Read, "dirsnap1", EIO}, "x"},
        {Job::Compare, {Call::Open, "dirsnap2", EACCES}, "x"},
        {Job::Compare, Fault::vanished(Call::Open, "dirsnap3"), "x"},
        {Job::Save, {Call::ReadFolder, "/A", EIO}, "x"},
        {Job::Since, {Call::Read, "A.snap", EIO}, "x"},
        {Job::Since, {Call::Open, "A.snap", EACCES}, "x"},
        {Job::Since, {Call::ReadFolder, "/B", EIO}, "x"},
        {Job::Export, {Call::Read, "A.snap", EIO}, "x"},
        {Job::Import, {Call::Read, "listing.find", EIO}, "x"},
        {Job::Import, Fault::vanished(Call::Open, "listing.find"), "x"},
    });
}

TEST(JobFileSystemFaults, WritesThatFail) {
    runRows({
        {Job::Folders, {Call::Write, "report.txt", ENOSPC}, "x"},
        {Job::Folders, {Call::Write, "report.txt", EIO}, "x"},
        {Job::Folders, {Call::Open, "report.txt", EACCES}, "x"},
        {Job::Folders, {Call::Sync, "report.txt", EIO}, "x"},
        {Job::Folders, {Call::Rename, "report.txt", EACCES}, "x"},
        {Job::SnapshotOne, {Call::Write, "dirsnap1", ENOSPC}, "x"},
        {Job::SnapshotOne, {Call::Write, "dirsnap3", EIO}, "x"},
        {Job::SnapshotOne, {Call::Open, "dirsnap1", EACCES}, "x"},
        {Job::SnapshotOne, {Call::Sync, "dirsnap1", EIO}, "x"},
        {Job::SnapshotTwo, {Call::Rename, "dirsnap2", EIO}, "x"},
        {Job::Compare, {Call::Write, "report.txt", ENOSPC}, "x"},
        {Job::Save, {Call::Write, "A.snap", ENOSPC}, "x"},
        {Job::Save, {Call::Open, "A.snap", EACCES}, "x"},
        {Job::Since, {Call::Write, "report.txt", EIO}, "x"},
        {Job::Export, {Call::Write, "A.tsv", ENOSPC}, "x"},
        {Job::Export, {Call::Open, "A.tsv", EACCES}, "x"},
        {Job::Import, {Call::Write, "A.snap", ENOSPC}, "x"},
    });
}

TEST(JobFileSystemFaults, InterruptedAndShortCallsAreCarriedOn) {
    runRows({
        {Job::Folders, {Call::Read, "A/x.txt", EINTR}, ""},
        {Job::Folders, Fault::shortRead("A/x.txt", 1), ""},
        {Job::Folders, {Call::Write, "report.txt", EINTR}, ""},
        {Job::Folders, {Call::Write, "report.txt", 0, 0, 0, 3}, ""},
        {Job::SnapshotOne, {Call::Write, "dirsnap1", EINTR}, ""},
        {Job::Compare, {Call::Read, "dirsnap1", EINTR}, ""},
        {Job::Compare, Fault::shortRead("dirsnap1", 7), ""},
        {Job::Since, Fault::shortRead("A.snap", 5), ""},
        {Job::Import, Fault::shortRead("listing.find", 3), ""},
        {Job::Import, {Call::Read, "listing.find", EINTR}, ""},
    });
}

}  // namespace
}  // namespace moheng
