#pragma once
// A job host and an editor launcher that record every call, in order, as text.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/job_host.h"

namespace moheng::testing {

inline std::string controlSetName(ControlSet set) {
    switch (set) {
        case ControlSet::ModeOneUnlock: return "mode-one";
        case ControlSet::ModeTwoUnlock: return "mode-two";
        case ControlSet::SnapshotUnlock: return "snapshot";
    }
    return "?";
}

class RecordingHost : public JobHost {
public:
    void lock() override { record("lock"); }
    void unlock(ControlSet set) override { record("unlock " + controlSetName(set)); }
    void inform(std::string_view text, std::string_view title) override {
        record("inform " + std::string(text) + " | " + std::string(title));
    }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.clear();
    }

private:
    void record(std::string call) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class RecordingLauncher : public EditorLauncher {
public:
    void open(const std::string& path) override { opened.push_back(path); }
    std::vector<std::string> opened;
};

}  // namespace moheng::testing
