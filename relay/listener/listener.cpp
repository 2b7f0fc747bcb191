// relay/listener/listener.cpp -- the listener thread: configuration, its logger, the accept loop
// and the hand-over of each connection to a detached client session.
#include "relay/listener/listener.h"

#include "relay/logger/logsetup.h"
#include "relay/relay/relay.h"
#include "relay/relayerr/relayerr.h"
#include "relay/session/clientsession.h"
#include "relay/session/serversessions.h"
#include "relay/xsocket/errortext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Step of the destructor's wait for sessions that outlived the stop.
const unsigned long kSessionPollMs = 1000;

// The listener's bind address; false when text is not a dotted IPv4 address.
bool toAddress(const std::string& text, in_addr& out)
{
    if (text.empty()) {
        out.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

int tcpProtocol()
{
    protoent entry{};
    protoent* found = nullptr;
    char buffer[256];
    if (::getprotobyname_r("tcp", &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->p_proto;
    return IPPROTO_TCP;
}

} // namespace

CListener::CListener(CRelay* relay) : m_relay(relay) {}

CListener::~CListener()
{
    // Normally final() has released both already. Otherwise sessions outlived its wait: they end
    // on their own (a read time-out at the latest), and pool and logger must stay until they have.
    while (!releaseSessionResources(kSessionPollMs)) {
    }
    sleep(m_releasePauseMs);
}

void CListener::final()
{
    terminateSessions();
    if (!releaseSessionResources(sessionEndLimitMs()) && m_log != nullptr)
        m_log->write(logError, "CListener: sessions still running after the stop");
    sleep(m_stopPauseMs);
    if (m_relay != nullptr) m_relay->onListenerFinal(this);
}

bool CListener::releaseSessionResources(unsigned long ms)
{
    if (m_pool != nullptr && !m_pool->waitUnused(ms)) return false;
    delete m_pool;
    m_pool = nullptr;
    stopLog();
    return true;
}

void CListener::terminateSessions()
{
    if (m_log != nullptr) m_log->write(logTrace, "CListener::terminateSessions()");
    if (m_pool != nullptr) m_pool->terminateSessions();
}

CClientSession* CListener::createClientSession(int fd, int sessionId)
{
    if (m_log != nullptr) m_log->write(logTrace, "CListener::createClientSession()");
    return new CClientSession(fd, sessionId, m_log, m_cfg, m_section.c_str(), m_pool);
}

CServerSessions* CListener::createServerSessions()
{
    return new CServerSessions(m_log, m_cfg);
}

int CListener::getNextSessionId()
{
    const int id = m_relay != nullptr ? m_relay->getNextSessionId() : 0;
    if (id != 0) return id;
    return m_nextSessionId > 9999 ? 1 : m_nextSessionId + 1;
}

CLogger* CListener::createLog()
{
    return new CLogger();
}

void CListener::destroyLog()
{
    delete m_log;
    m_log = nullptr;
}

int CListener::startLog()
{
    if (m_log == nullptr) m_log = createLog();
    if (m_log == nullptr) return getError() != 0 ? 0 : 1;
    if (configureLog() != 1) return static_cast<int>(getError());
    std::string failure;
    const int started = logsetup::start(*m_log, m_section.c_str(), failure);
    if (!failure.empty()) {
        // Its sessions would write to no log: the listener fails the start as one that cannot listen
        // does. Said in the application's log, as its own cannot hold it.
        m_error = static_cast<unsigned long>(started);
        if (m_relay != nullptr && m_relay->getLog() != nullptr) m_relay->getLog()->write(logCritical, failure);
        if (m_relay != nullptr) m_relay->reportStartFailure(failure);
        return 0;
    }
    return setError(static_cast<unsigned long>(started), "") == 0 ? 1 : 0;
}

void CListener::stopLog()
{
    if (m_log != nullptr) m_log->stop();
    destroyLog();
}

int CListener::configureLog()
{
    const std::string name = m_cfg->getValueStr("", "applicationName");
    const std::string version = m_cfg->getValueStr("", "version");
    if (!name.empty()) m_log->setHeader(version.empty() ? name : name + " version " + version + ", " + m_section);
    logsetup::applySection(*m_log, *m_cfg, m_section.c_str());
    return 1;
}

int CListener::configure(CConfig* cfg, int n)
{
    m_cfg = cfg;
    setError(0, "");
    m_nextSessionId = getNextSessionId();
    m_index = n;
    char name[32];
    std::snprintf(name, sizeof name, "Listener %d", n); // NOLINT(cert-err33-c): any int fits
    m_section = name;
    if (n == 1 && m_cfg->entryExists(name, nullptr) == 0) m_section = "Listener";
    if (startLog() == 0 && m_error != 0) return 0; // its log cannot be opened: said and recorded
    const int errorNow = errno;
    const char* s = m_section.c_str();
    m_address = m_cfg->getValueStr(s, "address");
    const long port = m_cfg->getValueInt(s, "port");
    m_backlog = static_cast<int>(m_cfg->getValueInt(s, "listenQueueLength"));
    m_stopPauseMs = m_cfg->getValueMs(s, "StopPause", m_stopPauseMs);
    m_releasePauseMs = m_cfg->getValueMs(s, "ReleasePause", m_releasePauseMs);
    // A port that does not fit 16 bits would silently bind another port; 0 would bind any.
    if (port < 1 || port > 65535) return setError(RELAY_UNEXPECTED_SECTION, m_section) == 0 ? 1 : 0;
    m_port = static_cast<unsigned short>(port);
    return setError(static_cast<unsigned long>(errorNow), "") == 0 ? 1 : 0;
}

void CListener::cancel()
{
    if (m_log != nullptr) m_log->write(logTrace, "CListener::cancel()");
    m_cancelled = 1;
}

unsigned long CListener::getError()
{
    if (m_error == 0) m_error = static_cast<unsigned long>(errno);
    return m_error;
}

unsigned long CListener::setError(unsigned long code, std::string argument)
{
    if (code != 0 && m_log != nullptr)
        m_log->write(code < 6000 ? logWarning : logError, GetRelayErrorMsg(code, argument, 1));
    if (code == 0 || code >= 6000) m_error = code;
    return code;
}

int CListener::openSocket(std::string& failure)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, tcpProtocol());
    bool ok = fd >= 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_port);
    int on = 1;
    ok = ok && ::ioctl(fd, FIONBIO, &on) == 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    if (ok && !toAddress(m_address, local.sin_addr)) {
        errno = EADDRNOTAVAIL;
        ok = false;
    }
    ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ok = ok && ::listen(fd, m_backlog) == 0;
    if (!ok) {
        const int error = errno;
        setError(getError(), "");
        if (fd >= 0) ::close(fd);
        GetRelayBaseErrorText(static_cast<unsigned long>(error), "", failure); // strerror is not safe in threads
        return -1;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) m_boundPort = ntohs(bound.sin_port);
    return fd;
}

void CListener::waitForCancel()
{
    while (m_cancelled == 0) sleep(500);
}

std::string CListener::listenAddress() const
{
    return (m_address.empty() ? "0.0.0.0" : m_address) + ":" + std::to_string(m_port);
}

void CListener::reportListening()
{
    if (m_relay != nullptr) m_relay->onListenerListening();
}

void CListener::stopProcessFor(const std::string& reason)
{
    if (m_relay == nullptr) return;
    // Told first: the stop it sets off ends the start, which then looks for a reason.
    m_relay->reportStartFailure(reason);
    m_relay->setSignal(CRelay::kListenerFailed);
}

void CListener::serveConnection(int fd)
{
    CClientSession* session = createClientSession(fd, m_nextSessionId);
    if (session == nullptr) {
        ::close(fd);
        return;
    }
    // A session whose thread cannot start would never run, so never delete itself or close fd.
    if (session->detach() != 0) {
        if (m_log != nullptr) m_log->write(logError, "CListener: cannot start a client session thread");
        delete session;
    }
    m_nextSessionId = getNextSessionId();
}

void CListener::run()
{
    if (m_log != nullptr) m_log->write(logTrace, "CListener::run()");
    m_pool = createServerSessions();
    std::string failure;
    const int fd = openSocket(failure);
    if (fd < 0) {
        const std::string reason = "The listener of [" + m_section + "] cannot listen on " + listenAddress() + ": " + failure;
        if (m_log != nullptr) m_log->write(logCritical, reason);
        stopProcessFor(reason);
        waitForCancel();
        return;
    }
    reportListening();
    while (m_cancelled == 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{1, 0};
        if (::select(fd + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
        const int accepted = ::accept(fd, nullptr, nullptr);
        if (accepted < 0) continue; // the peer gave up between select and accept, or out of descriptors
        serveConnection(accepted);
    }
    ::close(fd);
}
