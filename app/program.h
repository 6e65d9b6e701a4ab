#pragma once
// Start-up and shutdown of the window program.

#include <QString>

#include "window/services.h"

class QApplication;

namespace moheng {

class MainWindow;

// Makes the user's state folder, where the run folder of an installed program is, the
// current folder, so that the skin file lands there; false when it cannot be had. The
// menu entry starts the program this way rather than in the home folder.
bool enterStateFolder();

// The window's created handler: writes and loads the skin and gives its background to
// the window, applies the mode-one layout and sets the run directory. When the skin file
// cannot be written the user is told and false comes back: the program is to end.
bool onWindowCreated(MainWindow& window, BoxPresenter& boxes, const QString& runDirectory);

// Creates the window, runs its event loop until it is closed, and gives the exit code,
// which is always 0. The snapshot files live in a run folder that this process owns: the
// program's folder or the user's state folder, or when another window owns that, a private
// folder of this window's own. Closing the window deletes the snapshot files.
int runProgram(QApplication& app, WindowServices services);

}  // namespace moheng
