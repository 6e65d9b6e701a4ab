#pragma once
// The job host of the command line: what a job tells the user goes to the terminal, and
// there are no controls to lock.

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/job_host.h"

namespace moheng {

class ConsoleHost : public JobHost {
public:
    explicit ConsoleHost(std::FILE* out = stdout, std::FILE* err = stderr)
        : m_out(out), m_err(err) {}

    void lock() override {}
    void unlock(ControlSet) override {}
    // Completion texts go to the output stream, refusals and failures to the error
    // stream, each on a line of its own in the locale's character set. The title is a
    // window's decoration and is left out.
    void inform(std::string_view text, std::string_view title) override;

private:
    std::FILE* m_out;
    std::FILE* m_err;
};

// Used when the report is not to be opened.
class NoEditorLauncher : public EditorLauncher {
public:
    void open(const std::string&) override {}
};

}  // namespace moheng
