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
    // Progress goes to the given terminal stream, or nowhere. A terminal that cannot erase
    // a line (TERM=dumb, an editor's shell buffer) gets no escape codes: the line is
    // overwritten with spaces instead.
    explicit ConsoleHost(std::FILE* progressTerminal = nullptr, bool terminalErases = true)
        : m_terminal(progressTerminal), m_erases(terminalErases) {}

    void lock() override {}
    void unlock(JobKind) override {}
    void inform(std::string_view, std::string_view) override {}
    // One line, rewritten in place: counts, then as much of the folder as fits.
    void progress(const JobProgress& progress) override;
    // Clears the progress line, if one was shown.
    void endProgress();

private:
    // "\r" and what clears the line shown before; on a terminal that erases, the code.
    std::string lineStart() const;

    std::FILE* m_terminal;
    bool m_erases;
    bool m_shown = false;
    std::size_t m_shownWidth = 0;  // columns of the line shown, where no code erases it
};

// Used when the report is not to be opened.
class NoEditorLauncher : public EditorLauncher {
public:
    void open(const std::string&) override {}
};

}  // namespace moheng
