#pragma once
// The signals that ask a program to wind down: SIGINT and SIGTERM, SIGHUP (the terminal
// went away) and SIGQUIT. A broken pipe is no signal here: it is a failed write.

#include <signal.h>

namespace moheng {

// Installs the handler for each, except for a signal that was ignored when the program
// started, as a shell arranges for a background job (or nohup for SIGHUP). SIGPIPE is
// ignored, so that writing to a pipe whose reader has gone fails as any write can.
inline void handleStopSignals(void (*handler)(int)) {
    ::signal(SIGPIPE, SIG_IGN);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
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
