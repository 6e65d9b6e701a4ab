#pragma once
// The jobs behind the two modes. Each takes its inputs by value, talks to the window only
// through the job host, and can be asked to stop; a stopped job informs nothing and
// leaves no file half written.

#include <stop_token>
#include <string>

#include "engine/job_host.h"
#include "engine/snapshot_files.h"

namespace moheng {

struct TwoFolderRequest {
    std::string folderA;
    std::string folderB;
    std::string resultPath;
    bool recursive = false;
};

struct SnapshotRequest {
    Slot slot = Slot::One;  // One or Two
    std::string folder;
    bool recursive = false;
};

struct CompareRequest {
    std::string resultPath;
};

struct JobContext {
    SnapshotFiles snapshots;
    JobHost& host;
    EditorLauncher& editor;
    std::stop_token stop = {};
};

enum class JobOutcome {
    Completed,  // ended with its completion message
    Failed,     // ended with a failure message
    Stopped,    // asked to stop; nothing was told
};

// Lists A into slot 1 and the index, B into slot 2, then writes the report. The caller
// has locked the controls; the job enables the two-folder controls when it ends.
JobOutcome runTwoFolderJob(TwoFolderRequest request, const JobContext& context);

// The report of a two-folder job once both slots are written: B's entries that slot 1
// lacks, then slot 1's sections that slot 2 lacks. The snapshots just written answer the
// present test in memory, as their files would.
JobOutcome writeTwoFolderReport(const std::string& resultPath, const Snapshot& slotOne,
                                const TextList& bEntries, const Snapshot& slotTwo,
                                const JobContext& context);

// Lists the folder with modification times into the request's slot.
JobOutcome runSnapshotJob(SnapshotRequest request, const JobContext& context);

// Reports the files added, deleted and modified between snapshot 1 and snapshot 2.
JobOutcome compareSnapshots(CompareRequest request, const JobContext& context);

}  // namespace moheng
