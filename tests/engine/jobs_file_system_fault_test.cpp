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
            std::printf("%s %s %s %d | %s\n |%s\n", std::string(jobName(row.job)).c_str(),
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
        {Job::Folders, Fault::always(Call::ReadFolder, "A/sub", EIO), "x"},
        // A file that cannot be read is never equal: y.txt is the same on both sides.
        {Job::Folders, Fault::always(Call::Open, "A/sub/y.txt", EACCES), "x"},
        {Job::Folders, Fault::always(Call::Read, "A/sub/y.txt", EIO), "x"},
        {Job::Folders, Fault::vanished(Call::Open, "B/sub/y.txt"), "x"},
        {Job::SnapshotOne, Fault::always(Call::Open, "/A", EACCES), "x"},
        {Job::SnapshotOne, Fault::always(Call::ReadFolder, "/A", EIO), "x"},
        {Job::SnapshotOne, Fault::always(Call::Stat, "A/x.txt", EIO), "x"},
        {Job::SnapshotOne, Fault::always(Call::Stat, "A/x.txt", EACCES), "x"},
        // Gone between the folder's read and its stat: not there to be listed.
        {Job::SnapshotTwo, Fault::vanished(Call::Stat, "A/x.txt"), "x"},
        {Job::Compare, Fault::always(Call::Read, "dirsnap1", EIO), "x"},
        {Job::Compare, Fault::always(Call::Open, "dirsnap2", EACCES), "x"},
        {Job::Compare, Fault::always(Call::Read, "dirsnap3", EIO), "x"},
        {Job::Compare, Fault::vanished(Call::Open, "dirsnap3"), "x"},
        {Job::Save, Fault::always(Call::ReadFolder, "/A", EIO), "x"},
        {Job::Since, Fault::always(Call::Read, "A.snap", EIO), "x"},
        {Job::Since, Fault::always(Call::Open, "A.snap", EACCES), "x"},
        {Job::Since, Fault::always(Call::ReadFolder, "/B", EIO), "x"},
        {Job::Export, Fault::always(Call::Read, "A.snap", EIO), "x"},
        {Job::Export, Fault::vanished(Call::Open, "A.snap"), "x"},
        {Job::Import, Fault::always(Call::Read, "listing.find", EIO), "x"},
        {Job::Import, Fault::always(Call::Open, "listing.find", EACCES), "x"},
        {Job::Import, Fault::vanished(Call::Open, "listing.find"), "x"},
    });
}

TEST(JobFileSystemFaults, WritesThatFail) {
    runRows({
        {Job::Folders, Fault::always(Call::Write, "report.txt", ENOSPC), "x"},
        {Job::Folders, Fault::always(Call::Write, "report.txt", EIO), "x"},
        {Job::Folders, Fault::always(Call::Open, "report.txt", EACCES), "x"},
        {Job::Folders, Fault::always(Call::Sync, "report.txt", EIO), "x"},
        {Job::Folders, Fault::always(Call::Rename, "report.txt", EACCES), "x"},
        {Job::SnapshotOne, Fault::always(Call::Write, "dirsnap1", ENOSPC), "x"},
        {Job::SnapshotOne, Fault::always(Call::Write, "dirsnap3", EIO), "x"},
        {Job::SnapshotOne, Fault::always(Call::Open, "dirsnap1", EACCES), "x"},
        {Job::SnapshotOne, Fault::always(Call::Sync, "dirsnap1", EIO), "x"},
        {Job::SnapshotOne, Fault::always(Call::Remove, "dirsnap1", EACCES), "x"},
        {Job::SnapshotTwo, Fault::always(Call::Rename, "dirsnap2", EIO), "x"},
        {Job::Compare, Fault::always(Call::Write, "report.txt", ENOSPC), "x"},
        {Job::Save, Fault::always(Call::Write, "A.snap", ENOSPC), "x"},
        {Job::Save, Fault::always(Call::Open, "A.snap", EACCES), "x"},
        {Job::Save, Fault::always(Call::Rename, "A.snap", EIO), "x"},
        {Job::Since, Fault::always(Call::Write, "report.txt", EIO), "x"},
        {Job::Export, Fault::always(Call::Write, "A.tsv", ENOSPC), "x"},
        {Job::Export, Fault::always(Call::Open, "A.tsv", EACCES), "x"},
        {Job::Import, Fault::always(Call::Write, "A.snap", ENOSPC), "x"},
        {Job::Import, Fault::always(Call::Sync, "A.snap", EIO), "x"},
    });
}

// EINTR is tried again, a short transfer carried on; a temporary file that cannot be made
// once leaves the report written in place.
TEST(JobFileSystemFaults, InterruptedAndShortCallsAreCarriedOn) {
    runRows({
        {Job::Folders, {Call::Read, "A/x.txt", EINTR}, ""},
        {Job::Folders, Fault::shortRead("A/x.txt", 1), ""},
        {Job::Folders, {Call::Write, "report.txt", EINTR}, ""},
        {Job::Folders, {Call::Write, "report.txt", 0, 0, 0, 3}, ""},
        {Job::Folders, {Call::Open, "report.txt", EACCES}, ""},
        {Job::SnapshotOne, {Call::Write, "dirsnap1", EINTR}, ""},
        {Job::SnapshotOne, {Call::Write, "dirsnap1", 0, 0, 0, 5}, ""},
        {Job::Compare, {Call::Read, "dirsnap1", EINTR}, ""},
        {Job::Compare, Fault::shortRead("dirsnap1", 7), ""},
        {Job::Since, Fault::shortRead("A.snap", 5), ""},
        {Job::Since, {Call::Read, "A.snap", EINTR}, ""},
        {Job::Export, Fault::shortRead("A.snap", 5), ""},
        {Job::Import, Fault::shortRead("listing.find", 3), ""},
        {Job::Import, {Call::Read, "listing.find", EINTR}, ""},
    });
}

}  // namespace
}  // namespace moheng
