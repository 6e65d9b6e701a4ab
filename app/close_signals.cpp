#include "app/close_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "app/stop_signals.h"

namespace moheng {
namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void catchCloseSignals() {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    handleStopSignals(onSignal);
}

void closeWindowsOnSignal(QObject* context, std::function<void()> beforeClosing) {
    if (g_pipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [beforeClosing = std::move(beforeClosing)] {
                         char bytes[64];
                         while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
                         }
                         if (beforeClosing) beforeClosing();
                         QApplication::closeAllWindows();
                     });
}

}  // namespace moheng
