#pragma once
// Start-up and shutdown of the window program.

#include <QString>

#include "window/services.h"

class QApplication;

namespace moheng {

class MainWindow;

// The window's created handler: writes and loads the skin and gives its background to
// the window, applies the mode-one layout and sets the run directory. When the skin file
// cannot be written the user is told and false comes back: the program is to end.
bool onWindowCreated(MainWindow& window, BoxPresenter& boxes, const QString& runDirectory);

// Creates the window, runs its event loop until it is closed, and gives the exit code,
// which is always 0. Closing the window deletes the snapshot files.
int runProgram(QApplication& app, WindowServices services);

}  // namespace moheng
