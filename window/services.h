#pragma once
// What the window asks of the desktop: pickers, boxes, the editor and threads. The
// program hands in the real ones; tests hand in recorders so that no test opens a real
// dialog or starts a real program.

#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/jobs/job_host.h"
#include "engine/jobs/jobs.h"
#include "engine/platform/editor_launcher.h"
#include "window/window_options.h"

class QWidget;

namespace moheng {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder, or empty text when the user cancels. The picker opens in
    // startFolder when that names a folder.
    virtual QString chooseFolder(QWidget* parent, const QString& prompt,
                                 const QString& startFolder) = 0;
};

class ResultFileChooser {
public:
    virtual ~ResultFileChooser() = default;
    // The confirmed file name, or nothing when the user cancels. The dialog opens in the
    // folder of startPath when that folder exists.
    virtual std::optional<QString> chooseResultFile(QWidget* parent, const QString& startPath) = 0;
};

class BoxPresenter {
public:
    virtual ~BoxPresenter() = default;
    // A modal box with the text, the title, one OK button and no icon; returns once it
    // is closed.
    virtual void present(QWidget* parent, const QString& text, const QString& title) = 0;
    // Closes every box that is showing, as if answered (the window is closing).
    virtual void dismissAll() = 0;
};

// Starts the routine on a new thread; throws std::system_error when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

inline std::thread startPlainThread(std::function<void()> routine) {
    return std::thread(std::move(routine));
}

// Carries the editor launcher's failures, which arrive on any thread, to the window
// while there is one; before and after, they are dropped.
class EditorFailureRelay {
public:
    using Receiver = std::function<void(const std::string& path)>;

    void tell(const std::string& path) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (m_receiver) m_receiver(path);
    }
    void attach(Receiver receiver) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_receiver = std::move(receiver);
    }
    void detach() { attach({}); }

private:
    std::mutex m_mutex;
    Receiver m_receiver;
};

// The file pickers of a saved snapshot: where to save one, and which one to compare with.
class SavedSnapshotChooser {
public:
    virtual ~SavedSnapshotChooser() = default;
    // The confirmed names, or nothing when the user cancels.
    virtual std::optional<QString> chooseSaveFile(QWidget* parent) = 0;
    virtual std::optional<QString> chooseSavedFile(QWidget* parent) = 0;
};

// A question with answers of its own; the answer's index, or -1 when the box is closed.
class QuestionAsker {
public:
    virtual ~QuestionAsker() = default;
    virtual int ask(QWidget* parent, const QString& text, const QString& title,
                    const std::vector<QString>& answers) = 0;
};

// Where the options live between runs; tests hand in one of their own.
class OptionsMemory {
public:
    virtual ~OptionsMemory() = default;
    virtual WindowOptions load() = 0;
    virtual void save(const WindowOptions& options) = 0;
};

struct WindowServices {
    FolderChooser& folders;
    ResultFileChooser& resultFile;
    BoxPresenter& boxes;
    EditorLauncher& editor;
    ThreadStarter startThread = startPlainThread;
    // Where the editor launcher reports a failure, when it does.
    EditorFailureRelay* editorFailures = nullptr;
    // The options remembered between runs; without one they last as long as the window.
    OptionsMemory* options = nullptr;
    // Without one, the options dialog offers no saved snapshot.
    SavedSnapshotChooser* savedSnapshots = nullptr;
    // Without one, closing never asks.
    QuestionAsker* questions = nullptr;
};

}  // namespace moheng
