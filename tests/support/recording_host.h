#pragma once
// A job host and an editor launcher that record every call, in order, as text.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/jobs/job_host.h"
#include "engine/platform/editor_launcher.h"

namespace moheng::testing {

// Named after the controls the window gives back for each kind.
inline std::string jobKindName(JobKind kind) {
    switch (kind) {
        case JobKind::Comparison:
            return "mode-one";
        case JobKind::TwoFolders:
            return "mode-two";
        case JobKind::Snapshot:
            return "snapshot";
    }
    return "?";
}

class RecordingHost : public JobHost {
public:
    void lock() override { record("lock"); }
    void unlock(JobKind kind) override { record("unlock " + jobKindName(kind)); }
    // The calls keep a box's first line, its fixed text; the whole texts, with the line
    // that says which folder and why, are kept apart.
    void inform(std::string_view text, std::string_view title) override {
        record("inform " + std::string(text.substr(0, text.find('\n'))) + " | " +
               std::string(title));
        std::lock_guard<std::mutex> guard(m_mutex);
        m_texts.emplace_back(text);
    }
    void progress(const JobProgress& progress) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_progress.push_back(progress);
        if (onProgress) onProgress(progress);
    }

    void folderNotRead(std::string_view folder, int error) override {
        record("folder not read " + std::string(folder) + " " + errorName(error));
    }

    // Called on the job's thread at every progress call: the seam for a stop mid-job.
    std::function<void(const JobProgress&)> onProgress;

    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_texts;
    }
    std::vector<JobProgress> progressCalls() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_progress;
    }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.clear();
        m_texts.clear();
        m_progress.clear();
    }

private:
    void record(std::string call) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_texts;
    std::vector<JobProgress> m_progress;
};

class RecordingLauncher : public EditorLauncher {
public:
    void open(const std::string& path) override { opened.push_back(path); }
    std::vector<std::string> opened;
};

}  // namespace moheng::testing
