#include "app/signal_stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "app/stop_signals.h"

namespace moheng {
namespace {

// The write end of the pipe the watcher reads; the handler may do no more than write a
// byte to it, which is async-signal-safe.
volatile std::sig_atomic_t g_wakeFd = -1;

extern "C" void onStopSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_wakeFd, &byte, 1);
    errno = savedErrno;
}

constexpr unsigned char kShutDown = 0;

}  // namespace

SignalStop::SignalStop() {
    int fds[2];
    // Without the pipe the signals keep their default action.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    // A flood of signals must never block the handler.
    ::fcntl(m_writeFd, F_SETFL, ::fcntl(m_writeFd, F_GETFL) | O_NONBLOCK);
    try {
        m_watcher = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // No thread to spare (a process limit): the signals keep their default action.
        ::close(m_readFd);
        ::close(m_writeFd);
        m_readFd = m_writeFd = -1;
        return;
    }
    g_wakeFd = m_writeFd;
    handleStopSignals(onStopSignal);
}

// The handlers and the pipe stay in place until the process ends, so that a signal that
// arrives after the job has ended neither kills the program nor writes to a reused
// descriptor; the job's outcome stands.
SignalStop::~SignalStop() {
    if (m_readFd < 0) return;
    const unsigned char byte = kShutDown;
    // The watcher drains the pipe, so a full pipe empties again.
    while (::write(m_writeFd, &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
        std::this_thread::yield();
    }
    m_watcher.join();
}

void SignalStop::watch() {
    for (;;) {
        unsigned char byte = kShutDown;
        const ssize_t got = ::read(m_readFd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == kShutDown) return;
        m_source.request_stop();
    }
}

}  // namespace moheng
