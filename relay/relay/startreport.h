// relay/relay/startreport.h -- what the operator who starts the process learns of its start: why it
// cannot start, and, when it runs in the background, the moment it is ready.
#pragma once

#include "relay/relay/launchchannel.h"
#include "relay/thread/mutex.h"

#include <cstddef>
#include <string>

// The start is ready once the application is initialized and every listener it started listens; a
// reason it cannot start means it never will be. In the foreground reasons go to standard error. In
// the background (after detached()) they go to the command that started the daemon, which waits on
// the channel until the daemon is ready or has ended; once ready the channel is closed and later
// reasons are left to the logs. Owned by the application; any thread.
class CStartReport {
public:
    // The channel to the launcher: opened before the fork, used by the side the process became.
    CLaunchChannel& channel() { return m_channel; }
    // In the daemon after the fork: reasons go to the launcher from now on.
    void detached();
    // Main thread: the application is initialized, with listeners listener threads started.
    void initialized(size_t listeners);
    // A listener thread: its port is bound and listening, with its TLS identity when it has one.
    void listening();
    // A reason the process cannot start (one or more lines, without the last newline).
    void fail(const std::string& reason);
    // Main thread, once the start is over (the main loop has ended): a start that was never ready
    // and gave no reason gives this one.
    void end(const std::string& reason);

private:
    void tell(const std::string& reason);
    void readyOnceAllListen();

    kvt::Mutex m_mutex; // guards everything below
    CLaunchChannel m_channel;
    bool m_detached = false;
    bool m_initialized = false;
    bool m_ready = false;
    bool m_failed = false; // a reason was given: the start is never ready
    size_t m_listeners = 0;
    size_t m_listening = 0;
};
