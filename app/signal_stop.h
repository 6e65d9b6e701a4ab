#pragma once
// Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a stop request for the running job, so that Ctrl-C
// ends it the way closing the window does: the job winds down and leaves no file half written. A
// signal that was ignored when the program started stays ignored.

#include <stop_token>
#include <thread>

namespace moheng {

class SignalStop {
public:
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    std::stop_token token() const { return m_source.get_token(); }

private:
    void watch();

    std::stop_source m_source;
    int m_readFd = -1;
    int m_writeFd = -1;
    std::thread m_watcher;
};

}  // namespace moheng
