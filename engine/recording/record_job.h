#pragma once
// The before-and-after job with a recording in between: snapshot [1] of the folder, the
// recorder started, a command run and waited for (or, without one, a wait until the job
// is asked to stop), a while more for the work it handed to others, the recorder
// stopped, snapshot [2], and the report, which the recording adds to.
//
// Threads: runs on the thread that calls it, as every job does, and makes every host
// call there; the recorder reads events on a thread of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/compare/differences.h"
#include "engine/jobs/jobs.h"
#include "engine/recording/recorder.h"
#include "engine/report/report_writer.h"

namespace moheng::recording {

struct RecordRequest {
    std::string folder;
    std::string resultPath;
    bool recursive = false;
    ReportFormat format = ReportFormat::Text;
    std::vector<std::string> exclude{};
    CompareOptions options = {};  // as for compare; not used with the text format
    // The command and its arguments, found on PATH; empty: record until asked to stop,
    // and that request then ends the recording, not the job.
    std::vector<std::string> command{};
    std::chrono::milliseconds settle{2000};
    // Where the command's standard output goes: this descriptor (STDERR_FILENO when the
    // report goes to standard output, so that nothing of the command's lands in it), or
    // -1 for this process's own.
    int commandOutput = -1;
    // Called once the recorder runs, before the command starts (to tell the user).
    std::function<void()> recording{};
    // Seams (engine/recording/recorder.h); the folder and recursive come from above.
    RecorderOptions recorder{};
};

struct RecordResult {
    JobResult job;
    std::optional<int> commandStatus;  // its exit status, when it exited
    std::string commandEnd;            // "signal N" when a signal ended it
    std::uint64_t events = 0;
    bool lost = false;
    bool lossUnknown = false;  // the watches may have missed events in new folders
    bool bounded = false;      // events were kept per path only from some time on
    Mechanism mechanism = Mechanism::FileSystemMark;
    std::optional<Failure> fallback;  // why the folder watches, when they were used
};

RecordResult runRecordJob(RecordRequest request, const JobContext& context);

// What a recording made between two snapshots taken apart (the window's two buttons) adds
// to their comparison: slot 1 tells which entries were there before.
struct RecordedAddition {
    std::shared_ptr<ReportAddition> addition;
    std::uint64_t events = 0;
    bool lost = false;
    bool lossUnknown = false;
    bool bounded = false;
    Mechanism mechanism = Mechanism::FileSystemMark;
    std::optional<Failure> fallback;  // why the folder watches, when they were used
};
RecordedAddition recordedAddition(Recording recording, const SnapshotFiles& snapshots,
                                  const std::string& folder,
                                  const std::vector<std::string>& exclude, std::stop_token stop,
                                  std::optional<int> commandStatus = std::nullopt,
                                  std::string commandEnd = {});

}  // namespace moheng::recording
