#include "window/snapshot_recording.h"

#include "window/window_texts.h"

namespace moheng {

std::vector<Failure> SnapshotRecording::start(const std::string& folder, bool recursive,
                                              std::vector<std::string> exclude) {
    discard();
    recording::RecorderOptions options = recorderOptions;
    options.folder = folder;
    options.recursive = recursive;
    recording::RecorderStart started = recording::Recorder::start(options);
    std::unique_ptr<recording::Recorder> recorder = std::move(started.recorder);
    if (!recorder) return std::move(started.failures);
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_recorder = std::move(recorder);
    m_folder = folder;
    m_exclude = std::move(exclude);
    return {};
}

bool SnapshotRecording::running() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_recorder != nullptr;
}

void SnapshotRecording::end() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_recorder) return;
    m_recorder->catchUp();
    m_recorded = m_recorder->stop();
    m_recorder.reset();
}

std::optional<SnapshotRecording::ForComparison> SnapshotRecording::take(
    const SnapshotFiles& snapshots, std::stop_token stop) {
    std::optional<recording::Recording> recorded;
    std::string folder;
    std::vector<std::string> exclude;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (m_recorder) {  // snapshot [2] not taken through us: end it now
            m_recorder->catchUp();
            m_recorded = m_recorder->stop();
            m_recorder.reset();
        }
        recorded.swap(m_recorded);
        folder = m_folder;
        exclude = m_exclude;
    }
    if (!recorded) return std::nullopt;
    const recording::Mechanism mechanism = recorded->mechanism;
    const std::optional<Failure> fallback = recorded->fallback;
    recording::RecordedAddition made =
        recording::recordedAddition(std::move(*recorded), snapshots, folder, exclude, stop);
    ForComparison result;
    result.addition = std::move(made.addition);
    result.note = std::to_string(made.events) + " " +
                  std::string(mechanism == recording::Mechanism::FileSystemMark
                                  ? text::kRecordedWithPrograms
                                  : text::kRecordedWithoutPrograms);
    if (fallback) result.note += std::string("\n") + failureLine(*fallback);
    if (made.lost) result.note += std::string("\n") + text::kRecordingLostEvents;
    if (!made.lost && made.lossUnknown)
        result.note += std::string("\n") + text::kRecordingMayHaveMissed;
    return result;
}

void SnapshotRecording::discard() {
    std::unique_ptr<recording::Recorder> recorder;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        recorder = std::move(m_recorder);
        m_recorded.reset();
    }
    if (recorder) recorder->stop();
}

}  // namespace moheng
