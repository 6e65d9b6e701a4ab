#pragma once
// The window's logic without its widgets: which controls are enabled, what each button
// starts or why it refuses, the options and the progress text. MainWindow shows what
// this holds and forwards the clicks; tests drive it directly.

#include <optional>
#include <string>
#include <variant>

#include "engine/jobs/jobs.h"
#include "window/control_sets.h"
#include "window/window_options.h"

namespace moheng {

// What the boxes and the check box hold; paths as the file system's bytes.
struct WindowInputs {
    std::string folder;      // 目标编辑框: the folder, or folder A
    std::string folderB;     // 目标编辑框1
    std::string resultPath;  // 结果存放框
    bool recursive = false;  // 选择框1
};

// A click that starts nothing, and the box that says why (UTF-8).
struct Refusal {
    std::string text;
    std::string title;
    bool operator==(const Refusal&) const = default;
};

template <class Request>
using StartOrRefusal = std::variant<Refusal, Request>;

// The progress line: the whole form, and the shorter one for when it does not fit.
struct ProgressText {
    std::string line;
    std::string shortLine;
};

// "7,000": counts grouped by thousands, as the window shows them.
std::string groupedCount(std::uint64_t value);
// "512 字节", "1.5 MB": a size a person reads at a glance.
std::string readableSize(std::uint64_t bytes);
ProgressText progressText(const JobProgress& progress);

class WindowPresenter {
public:
    WindowPresenter();

    // ---- Control sets ----
    bool enabled(Control control) const { return m_enabled[indexOf(control)]; }
    const EnabledStates& enabledStates() const { return m_enabled; }
    void lock();
    void unlock(ControlSet set);
    void restore(const EnabledStates& states) { m_enabled = states; }
    // A layout enables its own list and leaves the rest as they are.
    void applyLayout(Mode layout);
    Mode mode() const { return m_mode; }

    // ---- Options ----
    const WindowOptions& options() const { return m_options; }
    void setOptions(WindowOptions options) { m_options = std::move(options); }
    // The options that decide what a snapshot holds are locked as the folder box is:
    // while a job runs and between snapshot [1] and snapshot [2].
    bool snapshotOptionsLocked() const { return !enabled(Control::FolderBox); }
    // Snapshot [1] is taken and the comparison not made: only the three buttons are open.
    bool betweenSnapshots() const {
        return !enabled(Control::FolderBox) && enabled(Control::SnapshotTwoButton);
    }

    // ---- What the buttons start ----
    StartOrRefusal<TwoFolderRequest> twoFolderJob(const WindowInputs& inputs) const;
    // Snapshot [1] also checks the result location first, so that a report that could
    // never be written is told before any folder is read.
    StartOrRefusal<SnapshotRequest> snapshotJob(Slot slot, const WindowInputs& inputs) const;
    CompareRequest compareJob(const WindowInputs& inputs) const;
    // Snapshot [1] into a file of the user's choice, and the folder now against one; the
    // folder (and for the comparison the result file) as the boxes give them.
    StartOrRefusal<SaveSnapshotRequest> saveSnapshotJob(const WindowInputs& inputs,
                                                        std::string savePath) const;
    StartOrRefusal<SinceRequest> sinceJob(const WindowInputs& inputs, std::string savedPath) const;
    // Snapshot [1] as it was taken, between the snapshots: with the patterns it was taken
    // with, which the options hold locked until the comparison.
    StartOrRefusal<SaveSlotOneRequest> saveSlotOneJob(std::string savePath) const;

    // Whether a folder box takes the path: a folder, or an archive, which the jobs read
    // as one.
    static bool takesAsFolder(const std::string& path);

    // After a job ended: whether the controls go back to what they were before it (a
    // stop, or a snapshot that failed and took nothing).
    static bool restoresControls(JobOutcome outcome, bool failureRestores);

private:
    EnabledStates m_enabled{};
    Mode m_mode = Mode::BeforeAndAfter;
    WindowOptions m_options{};
};

}  // namespace moheng
