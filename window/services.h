#pragma once
// What the window asks of the desktop: pickers, boxes, the editor and threads. The
// program hands in the real ones; tests hand in recorders so that no test opens a real
// dialog or starts a real program.

#include <QString>
#include <functional>
#include <optional>
#include <thread>

#include "engine/job_host.h"

class QWidget;

namespace moheng {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder, or empty text when the user cancels.
    virtual QString chooseFolder(QWidget* parent, const QString& prompt) = 0;
};

class ResultFileChooser {
public:
    virtual ~ResultFileChooser() = default;
    // The confirmed file name, or nothing when the user cancels.
    virtual std::optional<QString> chooseResultFile(QWidget* parent) = 0;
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

struct WindowServices {
    FolderChooser& folders;
    ResultFileChooser& resultFile;
    BoxPresenter& boxes;
    EditorLauncher& editor;
    ThreadStarter startThread = startPlainThread;
};

}  // namespace moheng
