// relay/session/serversessions.cpp -- the server-session pool (hand-out, reuse, limit, sweep,
// termination) and the idle monitor that keeps a session between requests.
#include "relay/session/serversessions.h"

#include "relay/session/clientsession.h"
#include "relay/string_utils/clock.h"
#include "relay/string_utils/string_utils.h"
#include "relay/thread/threadguard.h"

#include <chrono>
#include <utility>

namespace {

const unsigned long kTerminateStepMs = 250;
const int kTerminateMaxSteps = 12;
const unsigned long kIdleTickMs = 100;
// Longest wait of a pool's destructor for its server sessions: an idle monitor lets its session go
// within a tick once the session is disconnecting.
const unsigned long kReleaseLimitMs = 1000;

} // namespace

CServerSessions::CServerSessions(CLogger* log, CConfig* cfg) : m_log(log), m_cfg(cfg)
{
    trace("CServerSessions::CServerSessions()", 0);
}

CServerSessions::~CServerSessions()
{
    trace("CServerSessions::~CServerSessions()", 0);
    bool terminated = false;
    {
        kvt::MutexLock lock(m_sessionsMutex);
        terminated = m_terminating != 0;
    }
    if (!terminated) terminateSessions();
    m_serverUsers.waitUnused(kReleaseLimitMs);
}

std::shared_ptr<void> CServerSessions::enterUse()
{
    return m_clientUsers.enter();
}

bool CServerSessions::waitUnused(unsigned long ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (!m_clientUsers.waitUnused(ms)) return false;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const unsigned long left = static_cast<unsigned long>(spent) < ms ? ms - static_cast<unsigned long>(spent) : 0;
    return m_serverUsers.waitUnused(left);
}

void CServerSessions::trace(const std::string& text, int sessionId)
{
    if (m_log != nullptr) m_log->write(logTrace, text, nullptr, sessionId);
}

size_t CServerSessions::getSessionCount()
{
    kvt::MutexLock lock(m_sessionsMutex);
    return m_sessions.size();
}

std::shared_ptr<CServerSession> CServerSessions::getActiveSession(std::string destinationId, int sessionId,
                                                                  const char* section, CClientSession* client)
{
    trace("CServerSessions::getActiveSession()", sessionId);
    // Declared before the lock: sessions swept from the list are released (and possibly destroyed,
    // closing their sockets) only after the mutex is let go.
    SessionList swept;
    std::shared_ptr<CServerSession> idle;
    std::shared_ptr<CServerSession> created;
    {
        kvt::MutexLock lock(m_sessionsMutex);
        trace("sessionsMutex.enterMutex completed", sessionId);
        if (m_terminating != 0) {
            trace("Can't creating active session, terminating", sessionId);
            if (client != nullptr) client->setStatus(sessionDisconnecting);
            return nullptr;
        }
        trace(stringfmt("Current size of server session list: %lu", static_cast<unsigned long>(m_sessions.size())),
              sessionId);
        idle = takeIdleSession(destinationId, sessionId, swept);
        if (!idle) {
            if (maximumReached(sessionId)) return nullptr;
            if (m_sessions.size() >= m_sessions.max_size() - 1) {
                trace(stringfmt("System maximum session count of %lu reached",
                                static_cast<unsigned long>(m_sessions.max_size())),
                      sessionId);
                return nullptr;
            }
            created = createServerSession(destinationId, sessionId, section);
            if (!created) return nullptr;
            created->holdUseToken(m_serverUsers.enter());
            m_sessions.push_back(created);
            created->setClient(client);
        }
        trace("sessionsMutex.leaveMutex completed", sessionId);
    }
    if (idle) return reactivate(std::move(idle), sessionId, client);
    return startNew(std::move(created));
}

std::shared_ptr<CServerSession> CServerSessions::takeIdleSession(const std::string& destinationId, int sessionId,
                                                                 SessionList& swept)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        CServerSession& session = **it;
        const sessionStatus status = session.getStatus();
        if (status == sessionDisconnected) {
            trace(stringfmt("Deleting terminated session from session %d", session.getSessionId()), sessionId);
            swept.push_back(std::move(*it));
            it = m_sessions.erase(it);
            continue;
        }
        if (status == sessionIdle && session.getPoolDestinationId() == destinationId) {
            trace(stringfmt("Found idle server session from session %d", session.getSessionId()), sessionId);
            // Races with the session's idle monitor: the status rule lets exactly one of us win.
            // When the monitor won, the same session is looked at again (and skipped).
            if (session.setStatus(sessionActive) == sessionActive) return *it;
            continue;
        }
        ++it;
    }
    return nullptr;
}

bool CServerSessions::maximumReached(int sessionId)
{
    const long maximum = m_cfg != nullptr ? m_cfg->getValueInt("Main", "MaxSessionCount") : 0;
    if (maximum <= 0 || m_sessions.size() < static_cast<unsigned long>(maximum)) return false;
    trace(stringfmt("Configured maximum session count of %lu reached", static_cast<unsigned long>(maximum)), sessionId);
    trace("sessionsMutex.leaveMutex completed", sessionId);
    return true;
}

// The session is active and ours; its idle monitor may still be finishing a keep-alive, which
// must end before the new client uses the connection.
std::shared_ptr<CServerSession> CServerSessions::reactivate(std::shared_ptr<CServerSession> session, int sessionId,
                                                            CClientSession* client)
{
    {
        kvt::MutexLock wait(session->getIdleWorkMutex());
    }
    if (m_log != nullptr) m_log->write(logInfo, "Server session activated", nullptr, sessionId);
    session->setSessionId(sessionId);
    session->setClient(client);
    session->configure();
    return session;
}

// A session whose configuration fails is marked disconnected; the next walk sweeps it.
std::shared_ptr<CServerSession> CServerSessions::startNew(std::shared_ptr<CServerSession> session)
{
    if (session->configure() != 0) {
        session->setClient(nullptr);
        session->setStatus(sessionDisconnecting);
        session->setStatus(sessionDisconnected);
        return nullptr;
    }
    session->connect();
    return session;
}

std::unique_ptr<CServerSession> CServerSessions::createServerSession(std::string destinationId, int sessionId,
                                                                     const char* section)
{
    trace("CServerSessions::createServerSession()", sessionId);
    return std::make_unique<CServerSession>(std::move(destinationId), sessionId, m_log, m_cfg, section);
}

bool CServerSessions::markTerminating()
{
    bool found = false;
    for (const std::shared_ptr<CServerSession>& session : m_sessions) {
        if (session->isTerminating() == 0) {
            session->setStatus(sessionDisconnecting);
            found = true;
        }
    }
    return found;
}

void CServerSessions::terminateSessions()
{
    trace("CServerSessions::terminateSessions()", 0);
    {
        kvt::MutexLock lock(m_sessionsMutex);
        m_terminating = 1;
        markTerminating();
    }
    trace("Waiting for server sessions to terminate", 0);
    for (int step = 0; step < kTerminateMaxSteps; ++step) {
        {
            kvt::MutexLock lock(m_sessionsMutex);
            if (!markTerminating()) break;
        }
        kvt::Thread::sleep(kTerminateStepMs);
    }
    // Dropped from the list under the mutex, released after it: a session still held by a client
    // thread or an idle monitor is destroyed when that holder lets go.
    SessionList removed;
    {
        kvt::MutexLock lock(m_sessionsMutex);
        for (const std::shared_ptr<CServerSession>& session : m_sessions)
            trace("Removing server session", session->getSessionId());
        removed.swap(m_sessions);
    }
}

CServerSessionIdleMonitor::CServerSessionIdleMonitor() = default;

CServerSessionIdleMonitor::~CServerSessionIdleMonitor()
{
    terminate();
}

void CServerSessionIdleMonitor::setSession(std::shared_ptr<CServerSession> session)
{
    m_session = std::move(session);
}

// An exception from the session (its keep-alive, its connection check) ends the watch: logged at
// level 2 with the session's id, and the session disconnected, since it can no longer be kept.
void CServerSessionIdleMonitor::run()
{
    std::string failure;
    if (!kvt::runGuarded([this] { keepIdle(); }, failure) && m_session) {
        kvt::runGuarded(
            [this, &failure] {
                m_session->writeLog(logError, "Idle monitor ended by an exception: " + failure, nullptr);
                m_session->disconnect();
            },
            failure);
    }
    // The session may be destroyed here, on this thread, when nothing else holds it any more.
    m_session.reset();
}

void CServerSessionIdleMonitor::keepIdle()
{
    if (!m_session) return;
    CServerSession& session = *m_session;
    // Read while the session is still active: once it is idle a new client may reconfigure it.
    const time_t start = relayclock::now();
    const time_t deadline = start + session.getIdleTime();
    m_keepAliveTime = session.getKeepAliveTime();
    m_nextKeepAlive = m_keepAliveTime > 0 ? start + m_keepAliveTime : 0;
    const int sessionId = session.getSessionId();
    if (session.setStatus(sessionIdle) == sessionIdle) {
        while (session.getStatus() == sessionIdle && session.getSessionId() == sessionId) {
            kvt::Thread::sleep(kIdleTickMs);
            if (!watch(sessionId, deadline)) break;
        }
    }
}

bool CServerSessionIdleMonitor::watch(int sessionId, time_t deadline)
{
    CServerSession& session = *m_session;
    kvt::MutexLock work(session.getIdleWorkMutex());
    // A client may have taken the session during the wait; then it is no longer ours to touch.
    if (session.getStatus() != sessionIdle || session.getSessionId() != sessionId) return false;
    const time_t now = relayclock::now();
    if (now < deadline) {
        if (session.isConnected() == 0) {
            endIdle("Server session terminated by remote host", logInfo);
            return false;
        }
        if (m_nextKeepAlive > 0 && now >= m_nextKeepAlive) {
            session.sendKeepAlive();
            m_nextKeepAlive += m_keepAliveTime;
        }
        return true;
    }
    endIdle("Server session timed out", logDebug);
    return false;
}

// Takes the session out of the idle state through "timed out", the one step the status rule allows
// only from idle: when a client has just reactivated it, the client keeps it and nothing happens.
void CServerSessionIdleMonitor::endIdle(const char* reason, logLevel level)
{
    CServerSession& session = *m_session;
    if (session.setStatus(sessionTimedOut) != sessionTimedOut) return;
    session.writeLog(level, reason, nullptr);
    session.writeLog(logTrace, "Exiting from idle monitor", nullptr);
    session.disconnect();
}
