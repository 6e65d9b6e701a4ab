#pragma once
// The window as a job host. A job calls it from its own thread; every call is carried
// over to the window's thread here and nowhere else. Lock and unlock are queued, in the
// order the job asked for them; inform waits until the box is closed, or until the
// window starts closing, so that a closing window never waits on a box nobody will see.
// Progress keeps only the latest counts and at most one update on its way, so a window
// that is slow to draw never falls behind a fast job.

#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/jobs/job_host.h"
#include "engine/jobs/jobs.h"

namespace moheng {

class MainWindow;

class WindowHost final : public JobHost {
public:
    explicit WindowHost(MainWindow& window) : m_window(window) {}

    void lock() override;
    void unlock(JobKind ended) override;
    void inform(std::string_view text, std::string_view title) override;
    void progress(const JobProgress& progress) override;

    // The editor could not be started on the report at path; from any thread.
    void editorFailed(const std::string& path);
    // The job's last word, from its own thread: it has ended, and how.
    void jobEnded(int id, JobResult result);

    // From now on jobs are asked to stop, and their requests are dropped.
    void beginClosing() { m_closing.request_stop(); }
    bool closing() const { return m_closing.stop_requested(); }

private:
    bool onWindowThread() const;

    MainWindow& m_window;
    std::stop_source m_closing;
    std::mutex m_progressMutex;
    JobProgress m_latestProgress;
    bool m_progressPosted = false;
};

}  // namespace moheng
