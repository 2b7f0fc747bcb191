// relay/session/serversession.cpp -- CServerSession: configuration, connection with tries and
// routes, the request and response sequence, echo mode and the hand-over to the idle monitor.
#include "relay/session/serversession.h"

#include "relay/fileio/fileutil.h"
#include "relay/relayerr/relayerr.h"
#include "relay/session/clientsession.h"
#include "relay/session/serversessions.h"
#include "relay/string_utils/string_utils.h"
#include "relay/string_utils/url.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// A configured Port above this becomes 0 at connect time, so the route chooser or the no-route
// failure takes over; for example, Port 70000 leaves m_port at 0.
const int kHighestPort = 65535;
// Subject fields of the destination's certificate written to the log after each handshake.
const char* const kDisplayFields[] = {"CN", "OU", nullptr};

} // namespace

// The count of live server sessions. The constructor raises it and the destructor lowers it, each
// time under activeSessionMutex.
int CServerSession::activeSessions = 0;
kvt::Mutex CServerSession::activeSessionMutex("CServerSession::activeSessionMutex");

// The initializer copies destinationId into the const m_poolDestinationId before the body moves it
// into setDestinationId. The pool compares against that copy from any thread.
CServerSession::CServerSession(std::string destinationId, int sessionId, CLogger* log, CConfig* cfg,
                               const char* section)
    : CTcpSession(-1, sessionId, log, cfg, section), m_poolDestinationId(destinationId)
{
    setDestinationId(std::move(destinationId));
    updateActiveSessionCount(1);
}

CServerSession::~CServerSession()
{
    // Drops the route chooser before the count goes down.
    destroyRoutes();
    updateActiveSessionCount(-1);
}

unsigned long CServerSession::configure()
{
    writeLog(logTrace, "CServerSession::configure()", nullptr);
    CConfig* cfg = getCfg();
    const char* section = getSection().c_str();
    m_idleTime = cfg->getValueInt(section, "IdleTime");
    m_keepAliveTime = static_cast<int>(cfg->getValueInt(section, "KeepAliveTime"));
    m_loginScript = cfg->getValueStr(section, "LoginScript");
    m_logoutScript = cfg->getValueStr(section, "LogoutScript");
    const long connectTimeout = cfg->getValueInt(section, "ConnectTimeout");
    // Non-positive time-outs leave the socket's own values in place.
    if (connectTimeout > 0) m_socket.setConnectTimeout(connectTimeout);
    const long readWriteTimeout = cfg->getValueInt(section, "ReadWriteTimeout");
    if (readWriteTimeout > 0) m_socket.setReadWriteTimeout(readWriteTimeout);
    const long tries = cfg->getValueInt(section, "ConnectTries");
    // A missing, zero or negative ConnectTries gives one attempt, and values above INT_MAX are
    // clamped before narrowing. For example, -2 gives 1 and 5 gives 5.
    m_connectTries = tries > 0 ? static_cast<int>(std::min<long>(tries, INT_MAX)) : 1;

    configureTls();

    m_echoMode = static_cast<int>(cfg->getValueInt(section, "EchoMode"));
    // Cleared on every configure. A file that echoResponse found unreadable, and cleared, is
    // therefore tried again after the next hand-out.
    m_echoFile.clear();
    if (m_echoMode != 0) {
        writeLog(logTrace, "Server session echo mode enabled", nullptr);
        m_echoFile = cfg->getValueStr(section, "EchoFile");
        if (!m_echoFile.empty()) writeLog(logTrace, "Echo file: " + m_echoFile, nullptr);
    }

    m_databaseSection = cfg->getValueStr(section, "DatabaseSection");
    CClientSession* client = getClient();
    // Falls back to the attached client's section. The pool sets the client before configure both
    // for new and for reactivated sessions.
    if (m_databaseSection.empty() && client != nullptr) m_databaseSection = client->getDatabaseSection();

    // Each step runs only if the one before it returned 0, so the first failing code is the
    // result.
    unsigned long rc = createMsgBuffers();
    if (rc == 0) rc = connectDb();
    if (rc == 0) rc = createRoutes();
    return rc;
}

// An unchecked insurer would receive the claims of whoever can redirect the connection, so the
// server's certificate is verified unless the section turns SslVerify off explicitly.
void CServerSession::configureTls()
{
    CConfig* cfg = getCfg();
    const char* section = getSection().c_str();
    const int enabled = static_cast<int>(cfg->getValueInt(section, "SslEnabled"));
    m_socket.sslEnable(enabled);
    if (enabled == 0) {
        writeLog(logTrace, "Server session SSL disabled", nullptr);
        return;
    }
    writeLog(logTrace, "Server session SSL enabled", nullptr);
    std::string directory = cfg->getValueStr(section, "CertificateDirectory");
    if (directory.empty()) directory = cfg->getValueStr(section, "CertificateDir");
    // Each file name is passed to setFilePath with CertificateDirectory, or CertificateDir when
    // that is empty.
    const std::string cert = setFilePath(cfg->getValueStr(section, "SslCertificateFile"), directory);
    const std::string ca = setFilePath(cfg->getValueStr(section, "SslCaCertificateFile"), directory);
    const std::string key = setFilePath(cfg->getValueStr(section, "SslPrivateKeyFile"), directory);
    m_socket.sslSetCertFile(cert.c_str(), ca.c_str(), key.c_str());
    m_socket.sslSetPassword(cfg->getValueStr(section, "SslPrivateKeyPassword").c_str());
    const std::string verify = cfg->getValueStr(section, "SslVerify");
    // SslVerify reaches the socket only when the key is present; an absent key leaves the socket's
    // setting as it is.
    if (!verify.empty()) m_socket.sslSetVerify(cfg->getValueInt(section, "SslVerify") != 0 ? 1 : 0);
    if (!verify.empty() && cfg->getValueInt(section, "SslVerify") == 0)
        writeLog(logWarning, "Server session TLS verification of the destination is switched off", nullptr);
    m_socket.sslSetMinProtoVersion(cfg->getValueStr(section, "SslMinProtocolVersion").c_str());
    m_socket.sslSetMaxProtoVersion(cfg->getValueStr(section, "SslMaxProtocolVersion").c_str());
}

CTxLog* CServerSession::getTxLog()
{
    CClientSession* client = getClient();
    return client != nullptr ? client->getTxLog() : nullptr;
}

int CServerSession::isConnected()
{
    const sessionStatus status = getStatus();
    // Every other status, including timed out and disconnecting, counts as not connected.
    const bool connected = status == sessionIdle || status == sessionActive;
    writeLog(logTrace, connected ? "Session isConnected()" : "Session not isConnected()", nullptr);
    return connected ? 1 : 0;
}

void CServerSession::disconnect()
{
    setStatus(sessionDisconnecting);
    // Echo mode never opens a socket, because connect returns early, so there is nothing to close.
    if (m_echoMode == 0) m_socket.close();
    writeLog(logInfo, "Server session disconnected", nullptr);
    setStatus(sessionDisconnected);
}

unsigned long CServerSession::setResponseError(unsigned long code, std::string text)
{
    writeLog(logTrace, stringfmt("CServerSession::setResponseError(%lu, ", code) + "\"" + text + "\")", nullptr);
    CClientSession* client = getClient();
    // Without a client the code comes back unchanged, so failConnect still yields it.
    return client != nullptr ? client->setResponseError(code, text) : code;
}

void CServerSession::setSessionId(int sessionId)
{
    CTcpSession::setSessionId(sessionId);
    // Keeps the socket's log lines under the same id as the session's.
    m_socket.setSessionId(sessionId);
}

int CServerSession::startIdleMonitor()
{
    // This is empty when the session is not owned by a shared_ptr. The -1 then makes idle()
    // disconnect instead of keeping the session.
    std::shared_ptr<CServerSession> self = weak_from_this().lock();
    if (!self) {
        writeLog(logWarning, "Server session not shared, cannot keep it idle", nullptr);
        return -1;
    }
    auto monitor = std::make_unique<CServerSessionIdleMonitor>();
    monitor->setSession(std::move(self));
    // A started detached thread owns and deletes itself.
    const int rc = monitor->detach();
    // On success the detached thread owns the monitor. On failure the unique_ptr deletes it here.
    if (rc == 0) monitor.release(); // NOLINT(bugprone-unused-return-value): the detached thread deletes itself
    return rc;
}

unsigned long CServerSession::recvRequestInquiryMsg()
{
    return 0;
}

unsigned long CServerSession::parseRequestInquiryMsg()
{
    return 0;
}

unsigned long CServerSession::generateRequestMsg()
{
    return 0;
}

unsigned long CServerSession::sendRequestMsg()
{
    return 0;
}

unsigned long CServerSession::recvResponseMsg()
{
    return 0;
}

unsigned long CServerSession::parseResponseMsg()
{
    CMsgEnvelope* input = getInputMsg();
    // Without an input envelope the result is 0, which clears the session's error.
    const unsigned long rc = input != nullptr ? input->parse() : 0;
    return setError(rc, "", "");
}

unsigned long CServerSession::createRoutes()
{
    CConfig* cfg = getCfg();
    const char* section = getSection().c_str();
    const std::string routeFile = cfg->getValueStr(section, "RouteFile");
    // A Routes value of "0" wins over a RouteFile, and any chooser made by an earlier configure is
    // dropped.
    if (cfg->getValueStr(section, "Routes") == "0") {
        writeLog(logDebug, "Routes disabled", nullptr);
        destroyRoutes();
        return 0;
    }
    // A new chooser replaces the old one on each configure. Without a RouteFile, a chooser from an
    // earlier configure stays.
    if (!routeFile.empty())
        m_routes = std::make_unique<CRoutes>(getSessionId(), getLog(), cfg, m_poolDestinationId,
                                             getConfigFilePath(routeFile));
    return 0;
}

void CServerSession::destroyRoutes()
{
    m_routes.reset();
}

unsigned long CServerSession::failConnect(unsigned long code)
{
    // Records the code as the session's error and as the client's response error. With 0 both
    // record success.
    return setResponseError(setError(code, "", ""), "");
}

unsigned long CServerSession::connect()
{
    writeLog(logTrace, "CServerSession::connect()", nullptr);
    // In echo mode no connection is made and the errors are cleared.
    if (m_echoMode != 0) return failConnect(0);

    CConfig* cfg = getCfg();
    const char* section = getSection().c_str();
    m_url = cfg->getValueStr(section, "Url");
    if (m_url.empty()) m_url = cfg->getValueStr(section, "Endpoint");
    if (!m_url.empty()) {
        std::string protocol, path;
        // The Url supplies a starting address and port; Address and Port from the section override
        // them on each attempt below.
        crackUrl(m_url, protocol, m_address, path, m_port);
    }

    unsigned long lastError = 0;
    for (int attempt = 1; attempt <= m_connectTries; ++attempt) {
        const std::string address = cfg->getValueStr(section, "Address");
        if (!address.empty()) m_address = address;
        const long port = cfg->getValueInt(section, "Port");
        // Only a positive Port replaces the one from the Url.
        if (port > 0) m_port = port <= kHighestPort ? static_cast<int>(port) : 0;
        // The route chooser is asked only while the address or port is still missing. It gets the
        // attempt number.
        if (m_routes && (m_address.empty() || m_port < 1)) {
            const unsigned long rc = m_routes->calculateRoute(attempt);
            if (rc != 0) return failConnect(rc);
            m_address = m_routes->getAddress();
            m_port = m_routes->getPort();
        }
        if (m_address.empty() || m_port < 1 || m_port > kHighestPort)
            return failConnect(attempt == 1 ? RELAY_NO_DESTINATION_ROUTE : lastError);

        writeLog(logInfo, "Server session connecting to " + m_address + stringfmt(":%d", m_port), nullptr);
        if (m_socket.connect(m_address.c_str(), static_cast<unsigned short>(m_port)) == 0) {
            writeLog(logInfo, "Server session connected", nullptr);
            m_socket.sslLogNegotiatedProtocol();
            m_socket.sslLogPeerCertificateInfo(kDisplayFields);
            return failConnect(0);
        }
        // Falls back to RELAY_CANNOT_CONNECT when the socket reports no error, so a failed attempt
        // never yields 0.
        lastError = m_socket.getError() != 0 ? m_socket.getError() : RELAY_CANNOT_CONNECT;
        // Closed so that the next attempt starts on a fresh socket.
        m_socket.close();
        writeLog(logInfo, "Server session connection failed", nullptr);
    }
    // Every try failed; the result is the last one's error. For example, with ConnectTries 3 it is
    // the third failure.
    return failConnect(lastError);
}

void CServerSession::idle()
{
    // When the idle monitor cannot start, execution falls through and the session is disconnected.
    if (m_idleTime > 0 && getError() == 0 && !isTerminating()) {
        writeLog(logInfo, "Server session idle", nullptr);
        if (startIdleMonitor() == 0) return;
    }
    disconnect();
}

unsigned long CServerSession::recvRequestInquiry()
{
    unsigned long rc = recvRequestInquiryMsg();
    if (rc == 0) rc = parseRequestInquiryMsg();
    return rc;
}

unsigned long CServerSession::sendRequest()
{
    writeLog(logTrace, "CServerSession::sendRequest()", nullptr);
    // Echo mode builds and sends nothing; it only clears the session's error.
    if (m_echoMode != 0) return setError(0, "", "");
    unsigned long rc = generateRequestMsg();
    if (rc == 0) rc = sendRequestMsg();
    return rc;
}

unsigned long CServerSession::recvResponse()
{
    writeLog(logTrace, "CServerSession::recvResponse()", nullptr);
    unsigned long rc = 0;
    if (m_echoMode != 0) {
        rc = echoResponse();
    } else {
        rc = recvResponseMsg();
        if (rc == 0) rc = parseResponseMsg();
    }
    // Recorded only when the client has no response error yet, so an earlier one stays. Nothing is
    // recorded while the session is terminating.
    if (rc != 0 && !isTerminating() && getResponseError() == 0) setResponseError(rc, "");
    return rc;
}

// The echo answer: the echo file's bytes, or, without a readable one, the client's request as it
// arrived. A file that cannot be read is not tried again until the session is configured anew.
unsigned long CServerSession::echoResponse()
{
    // The echo answer is written into this session's own input payload and then parsed like a real
    // response.
    CPayload* input = getInputPayload();
    if (!m_echoFile.empty()) {
        std::string content;
        if (!readWholeFile(m_echoFile, content)) {
            writeLog(logTrace, "failed to open " + m_echoFile + "using default input of client payload", nullptr);
            // After this, this call and every later one echo the client's request instead.
            m_echoFile.clear();
        } else if (input != nullptr) {
            input->str(content);
        }
    }
    if (m_echoFile.empty()) {
        CClientSession* client = getClient();
        CPayload* request = client != nullptr ? client->getInputPayload() : nullptr;
        // Copies the client's request only when this session's input and output payloads and the
        // client's input payload all exist.
        if (input != nullptr && getOutputPayload() != nullptr && request != nullptr) {
            writeLog(logTrace, "Duplicating payload for echo return", nullptr);
            input->str(request->str());
        } else {
            writeLog(logTrace, "payload buffer not defined, cannot echo", nullptr);
        }
    }
    if (input == nullptr) return 0;
    // Rewinds the payload so that logging and parsing start at the first byte of the written
    // answer.
    input->seekg(0);
    writeLog(logDebug, "Server echo response", input);
    return input->parse();
}

void CServerSession::sendKeepAlive()
{
    // Only logs here; products override it to send something.
    writeLog(logTrace, "CServerSession::sendKeepAlive()", nullptr);
}

unsigned long CServerSession::getResponseError()
{
    CClientSession* client = getClient();
    // Without a client there is no response error, so the result is 0.
    return client != nullptr ? client->getResponseError() : 0;
}

int CServerSession::updateActiveSessionCount(int delta)
{
    writeLog(logTrace, stringfmt("CServerSession::updateSessionCount(%d)", delta), nullptr);
    // Several threads create and destroy sessions at once, so the count changes only under this
    // mutex.
    kvt::MutexLock lock(activeSessionMutex);
    activeSessions += delta;
    return activeSessions;
}

int CServerSession::getActiveSessionCount()
{
    kvt::MutexLock lock(activeSessionMutex);
    return activeSessions;
}

void CServerSession::setClient(CClientSession* client)
{
    // m_mutex guards the link because the pool, the idle monitor and the client thread read it
    // from different threads.
    kvt::MutexLock lock(m_mutex);
    m_client = client;
}

CClientSession* CServerSession::getClient()
{
    kvt::MutexLock lock(m_mutex);
    return m_client;
}
