#pragma once
// SIGINT and SIGTERM, the signals that ask a program to wind down.

#include <signal.h>

namespace moheng {

// Installs the handler for both, except for a signal that was ignored when the program
// started, as a shell arranges for a background job.
inline void handleStopSignals(void (*handler)(int)) {
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace moheng
