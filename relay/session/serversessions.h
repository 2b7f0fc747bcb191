// relay/session/serversessions.h -- the server-session pool and its idle monitor: CServerSessions
// reuses server sessions by destination; CServerSessionIdleMonitor is the thread that keeps one
// idle session open between requests (the two work together, so they share this file).
#pragma once

#include "relay/config/config.h"
#include "relay/logger/logger.h"
#include "relay/session/serversession.h"
#include "relay/session/usetracker.h"
#include "relay/thread/mutex.h"
#include "relay/thread/thread.h"

#include <memory>
#include <string>
#include <vector>

class CClientSession;

// The server sessions of one listener (or of the batch loop), reused by destination. A session in
// the list is idle under its monitor, held by one client session, or on its way out; the pool
// shares its ownership with them, so dropping a session from the list never frees it under a
// thread that still uses it. The logger and configuration are borrowed and must outlive every
// session the pool has made, including those a client or a monitor still holds after
// terminateSessions(), and every client session built on the pool: its owner ends the pool with
// terminateSessions(), then waitUnused(), and frees pool and logger only when that succeeded.
//
// Lock order: the pool's mutex before a session's own mutex, never the reverse. The pool never
// holds its mutex while a session configures, connects, or waits for its idle monitor.
class CServerSessions {
public:
    CServerSessions(CLogger* log, CConfig* cfg);
    // Terminates the sessions when terminateSessions() has not run, then waits up to a second for
    // the server sessions it made to be destroyed (their idle monitors let go within a tick).
    virtual ~CServerSessions();
    CServerSessions(const CServerSessions&) = delete;
    CServerSessions& operator=(const CServerSessions&) = delete;

    // A session towards destinationId attached to client (status active), or null: when the pool
    // is terminating (client is then set to disconnecting), when [Main] MaxSessionCount sessions
    // exist, or when a new session fails to configure. An idle session of the destination is
    // reactivated (configured again, connection kept); otherwise a new one is made, configured and
    // connected, its connection outcome left in its error. sessionId names the request.
    virtual std::shared_ptr<CServerSession> getActiveSession(std::string destinationId, int sessionId,
                                                             const char* section, CClientSession* client);
    // A new session of the pool's class with the pool's logger and configuration. Called under
    // the pool's mutex: it must only construct. Products override it to make their own sessions.
    virtual std::unique_ptr<CServerSession> createServerSession(std::string destinationId, int sessionId,
                                                                const char* section);
    // From now on the pool hands out nothing; every session is set to disconnecting and dropped
    // from the list (each is destroyed once its last holder lets go). Not virtual: the destructor
    // runs it, where no override would be called.
    void terminateSessions();

    // Sessions in the list (idle, held or not yet swept).
    size_t getSessionCount();

    // A use token for a client session built on this pool (taken by its constructor): the pool and
    // the logger must stay until the session, destruction included, is over.
    std::shared_ptr<void> enterUse();
    // Waits up to ms milliseconds until no client session that holds a use token and no server
    // session this pool made exists any more (idle monitors included: they hold their session).
    // True then; everything those sessions wrote to the logger is done.
    bool waitUnused(unsigned long ms);

protected:
    CLogger* getLog() const { return m_log; }
    CConfig* getCfg() const { return m_cfg; }
    void trace(const std::string& text, int sessionId);

private:
    using SessionList = std::vector<std::shared_ptr<CServerSession>>;

    // Under the mutex: an idle session of destinationId switched to active, or null. Sessions
    // found disconnected move to swept, to be released after the mutex.
    std::shared_ptr<CServerSession> takeIdleSession(const std::string& destinationId, int sessionId,
                                                    SessionList& swept);
    bool maximumReached(int sessionId);
    std::shared_ptr<CServerSession> reactivate(std::shared_ptr<CServerSession> session, int sessionId,
                                               CClientSession* client);
    std::shared_ptr<CServerSession> startNew(std::shared_ptr<CServerSession> session);
    // Under the mutex: sets every session that is neither disconnecting nor disconnected to
    // disconnecting; true when it found one.
    bool markTerminating();

    CLogger* const m_log;      // borrowed; may be null
    CConfig* const m_cfg;      // borrowed
    CUseTracker m_clientUsers; // client sessions built on the pool
    CUseTracker m_serverUsers; // server sessions the pool made, wherever they are held
    // Guards m_sessions and m_terminating. Taken before any session's own mutex.
    kvt::Mutex m_sessionsMutex;
    SessionList m_sessions; // in order of creation
    int m_terminating = 0;
};

// Keeps one idle server session: ends as soon as a client takes the session again, sends its
// keep-alives every KeepAliveTime seconds, and disconnects it when IdleTime passes or the
// connection is lost. Started detached by CServerSession::startIdleMonitor and deletes itself at
// its end; it holds the session by shared_ptr, so the session outlives it whatever the pool does.
// Final: the thread may still be running while the object is destroyed by anything but itself.
class CServerSessionIdleMonitor final : public kvt::Thread {
public:
    CServerSessionIdleMonitor();
    ~CServerSessionIdleMonitor() override;

    // Set before the thread starts.
    void setSession(std::shared_ptr<CServerSession> session);

protected:
    void run() override;

private:
    void keepIdle();
    // One tick after the first 100 ms wait; false when the monitor is done.
    bool watch(int sessionId, time_t deadline);
    void endIdle(const char* reason, logLevel level);

    std::shared_ptr<CServerSession> m_session;
    time_t m_nextKeepAlive = 0; // 0: no keep-alive
    int m_keepAliveTime = 0;
};
