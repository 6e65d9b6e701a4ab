#pragma once
// The job host of the command line. There are no controls to lock, and what a job tells
// the user comes back in its result, which the command line prints once the job has
// ended; the host itself only shows progress, on a terminal.

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/jobs/job_host.h"
#include "engine/platform/editor_launcher.h"

namespace moheng {

class ConsoleHost : public JobHost {
public:
    // Progress goes to the given terminal stream, or nowhere.
    explicit ConsoleHost(std::FILE* progressTerminal = nullptr) : m_terminal(progressTerminal) {}

    void lock() override {}
    void unlock(ControlSet) override {}
    void inform(std::string_view, std::string_view) override {}
    // One line, rewritten in place: counts, then as much of the folder as fits.
    void progress(const JobProgress& progress) override;
    // Clears the progress line, if one was shown.
    void endProgress();

private:
    std::FILE* m_terminal;
    bool m_shown = false;
};

// Used when the report is not to be opened.
class NoEditorLauncher : public EditorLauncher {
public:
    void open(const std::string&) override {}
};

}  // namespace moheng
