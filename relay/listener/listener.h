// relay/listener/listener.h -- office side of the relay: a CListener thread accepts connections on
// one configured TCP port and runs one detached client-session thread per connection.
#pragma once

#include "relay/config/config.h"
#include "relay/logger/logger.h"
#include "relay/thread/thread.h"

#include <atomic>
#include <cstdint>
#include <string>

class CRelay;
class CClientSession;
class CServerSessions;

// Created and configured by the application on the main thread, then started detached. It owns
// its logger and the server-session pool shared by the client sessions it makes. Those sessions
// (detached threads) and the pool's server sessions and idle monitors write to the logger until
// they are destroyed, so final() terminates the pool's sessions and waits, for a bounded time, until
// every one of them is gone before it deletes the pool and the logger, and only then tells the
// application, which so never tears the process down under a session. When sessions outlive that
// wait the application is told anyway (its stop stays bounded) and the destructor, still on the
// listener's thread, waits on for them before it frees pool and logger. The application keeps a
// pointer only to cancel the listener and waits for onListenerFinal before it lets the next one go.
class CListener : public kvt::Thread {
public:
    explicit CListener(CRelay* relay);
    ~CListener() override;

    // The accept loop: ends within about a second after cancel().
    void run() override;
    // Terminates the pool's sessions, waits for the sessions to end, releases pool and logger,
    // then tells the application this listener is done.
    void final() override;

    virtual void terminateSessions();
    // fd: an accepted connection. The session is not started here.
    virtual CClientSession* createClientSession(int fd, int sessionId);
    // A new pool for this listener, built with its logger and the configuration; owned by it.
    virtual CServerSessions* createServerSessions();
    virtual int getNextSessionId();
    virtual CLogger* createLog();
    // Not virtual: the destructor runs them (through releaseSessionResources), where no override
    // would be called.
    void destroyLog();
    // Creates (when missing), configures and starts the listener's logger: 1, or 0. A log file that
    // cannot be opened records its error number, and why goes to the application's log and to the
    // operator who started the process (CRelay::reportStartFailure).
    virtual int startLog();
    void stopLog();
    virtual int configureLog();
    // Called on the main thread before the thread starts. 1 = ok; else getError() says why (a log
    // file that cannot be opened among it).
    virtual int configure(CConfig* cfg, int n);
    // Any thread: asks the accept loop to end.
    virtual void cancel();
    virtual unsigned long getError();
    // Logs codes below 6000 at level 3 and records only 0 and codes from 6000.
    virtual unsigned long setError(unsigned long code, std::string argument);

    const std::string& getSection() const { return m_section; }
    // The section's address key: a dotted IPv4 address, empty for all interfaces.
    const std::string& getAddress() const { return m_address; }
    unsigned short getPort() const { return m_port; }
    // The port actually bound (port 0 picks one); 0 until the socket listens.
    unsigned short getBoundPort() const { return m_boundPort.load(); }
    // "<address>:<port>" as configured, 0.0.0.0 standing for every interface.
    std::string listenAddress() const;

protected:
    CLogger* getLog() const { return m_log; }
    CConfig* getCfg() const { return m_cfg; }
    CRelay* getRelay() const { return m_relay; }
    CServerSessions* m_pool = nullptr; // made by run() through createServerSessions(); owned
    int m_nextSessionId = 0;           // id the next accepted connection gets
    std::atomic<int> m_cancelled{0};   // set by cancel() on another thread, polled by the loop

    // Binds and listens; -1 after a failure already passed to setError(), its system text in failure.
    int openSocket(std::string& failure);
    // Hands one accepted descriptor to a new detached client session.
    void serveConnection(int fd);
    void waitForCancel();
    // The socket listens (with its TLS identity when it has one): the application counts it ready.
    void reportListening();
    // This listener cannot serve: the reason (already logged) goes to the operator who started the
    // process, and the whole process stops (CRelay::kListenerFailed). The caller then waits for
    // cancel().
    void stopProcessFor(const std::string& reason);
    // Longest wait in final() for the client and server sessions to be destroyed, in ms. Together
    // with the pool's termination (3 s at most) it stays within the application's stop limit.
    virtual unsigned long sessionEndLimitMs() { return 5000; }
    // Waits up to ms for the sessions to end; then deletes pool and logger and returns true.
    // Keeps both and returns false when a session still uses them.
    bool releaseSessionResources(unsigned long ms);

private:
    CLogger* m_log = nullptr; // owned
    CConfig* m_cfg = nullptr; // the application's; not owned
    CRelay* m_relay;          // not owned
    std::string m_section;    // "Listener <n>" or "Listener"
    int m_index = 0;
    unsigned long m_error = 0;
    std::string m_address; // dotted IPv4; empty = all interfaces
    unsigned short m_port = 0;
    int m_backlog = 100;
    // Pacing of the stop, from the section's StopPause and ReleasePause: after the sessions have
    // been terminated, and before the destructor lets the members go.
    unsigned long m_stopPauseMs = 500;
    unsigned long m_releasePauseMs = 1000;
    std::atomic<unsigned short> m_boundPort{0};
};
