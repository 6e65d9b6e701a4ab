#pragma once
// SIGTERM, SIGINT, SIGHUP and SIGQUIT close the window the way its close button does: a running job
// is stopped and the snapshot files are deleted before the program ends with code 0. A signal that
// was ignored when the program started stays ignored.

#include <functional>

class QObject;

namespace moheng {

// Catches the signals from now on; call first thing, before the application exists, so
// that an early signal is kept until the event loop can act on it.
void catchCloseSignals();

// Closes every window, on the event loop of the context's thread, for each signal caught;
// beforeClosing runs first (a window told not to ask before it closes).
void closeWindowsOnSignal(QObject* context, std::function<void()> beforeClosing = {});

}  // namespace moheng
