#pragma once
// 记录快照之间的变化: the folder recorded from snapshot [1] to snapshot [2], and what that
// adds to their comparison. Each step is called from the job that takes it; the window
// discards it when it closes. Nothing is left running once it is ended or discarded.

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/recording/record_job.h"
#include "engine/recording/recorder.h"

namespace moheng {

class SnapshotRecording {
public:
    ~SnapshotRecording() { discard(); }

    // After snapshot [1]: starts recording the folder; empty when it did, else why it
    // could not. A recording from an earlier snapshot [1] goes first.
    std::vector<Failure> start(const std::string& folder, bool recursive,
                               std::vector<std::string> exclude);
    bool running() const;
    // Before snapshot [2] reads the folder: the recording ends and is kept.
    void end();
    // For the comparison, once: what the recording adds, and the line that tells how it
    // was made; nothing when there was no recording.
    struct ForComparison {
        std::shared_ptr<ReportAddition> addition;
        std::string note;  // UTF-8
    };
    std::optional<ForComparison> take(const SnapshotFiles& snapshots, std::stop_token stop);
    // Stops it, if it runs, and forgets what it recorded.
    void discard();

    // Seams for tests (engine/recording/recorder.h).
    recording::RecorderOptions recorderOptions{};

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<recording::Recorder> m_recorder;
    std::optional<recording::Recording> m_recorded;
    std::string m_folder;
    std::vector<std::string> m_exclude;
};

}  // namespace moheng
