// relay/session/clientsession.cpp -- CClientSession: configuration, the TLS hand-shake and client
// checks, and the request cycle with its server session, answer, commit or roll-back.
#include "relay/session/clientsession.h"

#include "relay/fileio/fileutil.h"
#include "relay/relayerr/relayerr.h"
#include "relay/string_utils/string_utils.h"
#include "relay/xsocket/errortext.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <iterator>
#include <utility>

namespace {

// The stack of a session thread. A request's deepest path (a signed answer nested to the SOAP
// reader's limit, read into a DOM) takes about 170 KB, an ordinary claim over TLS about 24 KB; the
// rest is margin. Small stacks stay in the C library's cache of thread stacks even with many
// sessions at once, so a session's end frees no memory mapping.
const size_t kSessionStackBytes = size_t{512} * 1024;
// Pause before the server session is let go, so that the answer just sent leaves first.
const unsigned long kReleasePauseMs = 100;
// The nullptr ends the list; acceptTls hands it to sslLogPeerCertificateInfo after the hand-shake.
const char* const kDisplayFields[] = {"CN", "OU", nullptr};

} // namespace

// Count of running sessions over all instances. It is read and changed only under
// activeSessionMutex. run adds one, and the destructor takes one away only when run has counted
// the session.
int CClientSession::activeSessions = 0;
kvt::Mutex CClientSession::activeSessionMutex("CClientSession::activeSessionMutex");

// The session thread gets a stack of kSessionStackBytes; the constructor does not start it.
CClientSession::CClientSession(int fd, int sessionId, CLogger* log, CConfig* cfg, const char* section,
                               CServerSessions* pool)
    : CTcpSession(fd, sessionId, log, cfg, section), kvt::Thread(0, kSessionStackBytes), m_pool(pool)
{
    // With a pool, the session holds the token from enterUse for its whole life. With a null pool
    // no token is taken, and obtainServerSession later finds no server session.
    if (m_pool != nullptr) holdUseToken(m_pool->enterUse());
    writeLog(logTrace, "CClientSession::CClientSession()", nullptr);
    // An fd of -1 means there is no socket, so there is no peer to name.
    if (fd != -1) writeLog(logInfo, "Client connection from " + getPeerName(), nullptr);
}

CClientSession::~CClientSession()
{
    // The thread must be over before the members it uses go (a joinable session is joined here).
    terminate();
    writeLog(logTrace, "CClientSession::~CClientSession()", nullptr);
    // The server session is let go without keeping it idle, so it is disconnected unless it is
    // already down or terminating.
    releaseServerSession(false);
    destroyRules();
    destroyTxLog();
    // m_counted is set only in run, so a session whose thread never ran leaves the count as it is.
    if (m_counted) updateActiveSessionCount(-1);
}

unsigned long CClientSession::configure()
{
    writeLog(logTrace, "CClientSession::configure()", nullptr);
    // An empty section makes 6027 with an empty argument; the section is not read at all in that
    // case.
    if (getSection().empty()) return setError(RELAY_UNEXPECTED_SECTION, getSection(), "");
    CConfig* cfg = getCfg();
    const char* section = getSection().c_str();
    const long readWriteTimeout = cfg->getValueInt(section, "ReadWriteTimeout");
    // Zero or negative values leave the socket's and the session's defaults in place.
    if (readWriteTimeout > 0) m_socket.setReadWriteTimeout(readWriteTimeout);
    const long idleTime = cfg->getValueInt(section, "IdleTime");
    if (idleTime > 0) m_idleTime = idleTime;
    m_processorType = cfg->getValueStr(section, "ProcessorType");
    m_databaseSection = cfg->getValueStr(section, "DatabaseSection");
    m_loginScript = cfg->getValueStr(section, "LoginScript");
    m_logoutScript = cfg->getValueStr(section, "LogoutScript");
    m_echoMode = static_cast<int>(cfg->getValueInt(section, "EchoMode"));
    if (m_echoMode != 0) {
        writeLog(logTrace, "Client session echo mode enabled", nullptr);
        m_echoFile = cfg->getValueStr(section, "EchoFile");
        if (!m_echoFile.empty()) writeLog(logTrace, "Echo file: " + m_echoFile, nullptr);
    }

    // Each step runs only if the previous one returned 0. The SSL settings below are applied
    // whatever rc is, and rc is returned at the end.
    unsigned long rc = createMsgBuffers();
    if (rc == 0) rc = connectDb();
    if (rc == 0) rc = createTxLog();
    if (rc == 0) rc = createRules();

    const int sslEnabled = static_cast<int>(cfg->getValueInt(section, "SslEnabled"));
    m_socket.sslEnable(sslEnabled);
    if (sslEnabled != 0) {
        writeLog(logTrace, "Client session SSL enabled", nullptr);
        std::string directory = cfg->getValueStr(section, "CertificateDirectory");
        // CertificateDir is read only when CertificateDirectory is empty.
        if (directory.empty()) directory = cfg->getValueStr(section, "CertificateDir");
        const std::string cert = setFilePath(cfg->getValueStr(section, "SslCertificateFile"), directory);
        const std::string ca = setFilePath(cfg->getValueStr(section, "SslCaCertificateFile"), directory);
        const std::string key = setFilePath(cfg->getValueStr(section, "SslPrivateKeyFile"), directory);
        m_socket.sslSetCertFile(cert.c_str(), ca.c_str(), key.c_str());
        m_socket.sslSetPassword(cfg->getValueStr(section, "SslPrivateKeyPassword").c_str());
        m_sslVerify = cfg->getValueInt(section, "SslVerify") != 0 ? 1 : 0;
        // When no CA file is set, the certificate file serves as the CA file for
        // authenticateClientCertificate.
        m_sslCaFile = ca.empty() ? cert : ca;
        m_socket.sslSetVerify(m_sslVerify);
        m_socket.sslSetMinProtoVersion(cfg->getValueStr(section, "SslMinProtocolVersion").c_str());
        m_socket.sslSetMaxProtoVersion(cfg->getValueStr(section, "SslMaxProtocolVersion").c_str());
    } else if (m_socket.getSocket() != -1) {
        writeLog(logTrace, "Client session SSL disabled", nullptr);
    }
    return rc;
}

std::string CClientSession::getDestinationId()
{
    writeLog(logTrace, "CClientSession::getDestinationId()", nullptr);
    std::string destination = CSession::getDestinationId();
    // An empty id sets 6019 on the session but is still returned; findDestination picks the error
    // up through getError.
    if (destination.empty()) setError(RELAY_CANNOT_RESOLVE_DESTINATION, "", "");
    return destination;
}

CTxLog* CClientSession::getTxLog()
{
    return m_txLog;
}

int CClientSession::isConnected()
{
    return m_socket.connected() ? 1 : 0;
}

unsigned long CClientSession::setError(unsigned long code, std::string argument, std::string detail)
{
    if (code != 0) writeLog(logTrace, stringfmt("CClientSession::setError(%lu)", code), nullptr);
    return CTcpSession::setError(code, std::move(argument), std::move(detail));
}

unsigned long CClientSession::getError()
{
    // The client's own error comes first. Only when it is 0 does a held server session's error
    // show, so a failure on the forwarding side surfaces through the client.
    const unsigned long own = CTcpSession::getError();
    if (own != 0 || !m_serverSession) return own;
    return m_serverSession->getError();
}

std::string CClientSession::getErrorMsg()
{
    // The message follows the same choice as getError, so the code and its text always come from
    // the same session.
    if (CTcpSession::getError() != 0 || !m_serverSession || m_serverSession->getError() == 0)
        return CTcpSession::getErrorMsg();
    return m_serverSession->getErrorMsg();
}

void CClientSession::disconnect()
{
    writeLog(logTrace, "CClientSession::disconnect()", nullptr);
    // The status passes through sessionDisconnecting while the socket closes.
    setStatus(sessionDisconnecting);
    m_socket.close();
    writeLog(logInfo, "Client session disconnected", nullptr);
    setStatus(sessionDisconnected);
}

unsigned long CClientSession::startTx()
{
    return 0;
}

unsigned long CClientSession::setResponseError(unsigned long code, std::string text)
{
    writeLog(logTrace, stringfmt("CClientSession::setResponseError(%lu, ", code) + "\"" + text + "\")", nullptr);
    m_responseError = code;
    // A nonzero code with empty text takes its text from GetRelayErrorMsg; for example, 6020 gets
    // the text of "No destination section". The code is returned, so callers can return this call
    // directly.
    m_responseErrorText = code != 0 && text.empty() ? GetRelayErrorMsg(code, "", 0) : text;
    return code;
}

unsigned long CClientSession::authenticateClient()
{
    // Without a socket no check runs and the result is 0.
    if (m_socket.getSocket() == -1) return 0;
    unsigned long rc = authenticateClientHost();
    if (rc == 0) rc = authenticateClientCertificate();
    return rc;
}

unsigned long CClientSession::authenticateClientHost()
{
    const std::string allowed = getCfg()->getValueStr(getSection().c_str(), "AllowedClientHosts");
    // An empty allow-list accepts every host and clears the error.
    if (allowed.empty()) return setError(0, "", "");
    const std::string peer = getPeerName();
    if (listHolds(allowed, peer)) return setError(0, "", "");
    // The peer name becomes the "%s" of 6024's text.
    return setError(RELAY_UNAUTHORIZED_HOST, peer, "");
}

unsigned long CClientSession::authenticateFacility(std::string /*facilityId*/)
{
    // Every facility is accepted and the session error is cleared.
    return setError(0, "", "");
}

// The hand-shake already asks for a certificate when SslVerify is on; this checks again, against
// the configured CA file only, that one was presented and chains to that CA.
unsigned long CClientSession::authenticateClientCertificate()
{
    // With SSL off, 0 is returned and the session error is left untouched.
    if (m_socket.sslIsEnabled() == 0) return 0;
    if (m_sslVerify == 0) return setError(0, "", "");
    openssl::X509Ptr cert(m_socket.sslGetPeerCertificate(0));
    openssl::X509StorePtr store(X509_STORE_new());
    openssl::X509StoreCtxPtr context(X509_STORE_CTX_new());
    openssl::X509StackViewPtr chain(sk_X509_new_null());
    bool verified = false;
    // The store holds only the configured CA file. A failed allocation, an empty CA path, a failed
    // load or no peer certificate leaves verified false, which gives 6025.
    if (cert && store && context && chain && !m_sslCaFile.empty() &&
        X509_STORE_load_locations(store.get(), m_sslCaFile.c_str(), nullptr) == 1) {
        // Peer certificates from index 1 on go in as the untrusted chain; index 0 is the one being
        // verified.
        for (int index = 1; X509* link = m_socket.sslGetPeerCertificate(index); ++index)
            sk_X509_push(chain.get(), link);
        verified = X509_STORE_CTX_init(context.get(), store.get(), cert.get(), chain.get()) == 1 &&
                   X509_verify_cert(context.get()) == 1;
    }
    if (!verified) return setError(RELAY_UNAUTHORIZED_CERTIFICATE, "", "");
    return setError(0, "", "");
}

unsigned long CClientSession::generateRequestInquiryMsg()
{
    return 0;
}

unsigned long CClientSession::sendRequestInquiryMsg()
{
    return 0;
}

unsigned long CClientSession::recvRequestMsg()
{
    return 0;
}

unsigned long CClientSession::parseRequestMsg()
{
    writeLog(logTrace, "CClientSession::parseRequestMsg()", nullptr);
    CMsgEnvelope* input = getInputMsg();
    // A missing envelope counts as parsed, and the session error becomes 0.
    return setError(input != nullptr ? input->parse() : 0, "", "");
}

unsigned long CClientSession::generateResponseMsg()
{
    return 0;
}

unsigned long CClientSession::sendResponseMsg()
{
    return 0;
}

unsigned long CClientSession::sendRequestInquiry()
{
    writeLog(logTrace, "CClientSession::sendRequestInquiry()", nullptr);
    unsigned long rc = generateRequestInquiryMsg();
    if (rc == 0) rc = sendRequestInquiryMsg();
    return rc;
}

unsigned long CClientSession::recvRequest()
{
    writeLog(logTrace, "CClientSession::recvRequest()", nullptr);
    unsigned long rc = recvRequestMsg();
    if (rc == 0) rc = parseRequestMsg();
    return rc;
}

unsigned long CClientSession::validateRequest()
{
    return 0;
}

unsigned long CClientSession::validateRequest(const char* /*destinationId*/)
{
    return 0;
}

unsigned long CClientSession::sendResponse()
{
    writeLog(logTrace, "CClientSession::sendResponse()", nullptr);
    // In echo mode the answer is built from the request before it is generated and sent.
    if (echoing() && getInputPayload() != nullptr && getOutputPayload() != nullptr) loadEchoResponse();
    unsigned long rc = generateResponseMsg();
    if (rc == 0) rc = sendResponseMsg();
    return rc;
}

void CClientSession::loadEchoResponse()
{
    CPayload* output = getOutputPayload();
    std::string content;
    // The echo file's content is used when it can be read. If not, the whole input envelope is
    // echoed, or the input payload when there is no envelope. With no echo file, the input payload
    // is echoed.
    if (!m_echoFile.empty()) {
        if (readWholeFile(m_echoFile, content)) {
            output->str(content);
        } else {
            writeLog(logTrace, "Failed to open " + m_echoFile + "using default input", nullptr);
            CMsgEnvelope* input = getInputMsg();
            output->str(input != nullptr ? input->str() : getInputPayload()->str());
        }
    } else {
        output->str(getInputPayload()->str());
    }
    // The payload is rewound so the log and parse read it from the start.
    output->seekg(0);
    writeLog(logDebug, "Client echo response", output);
    output->parse();
}

int CClientSession::waitForRequest()
{
    // The first request may take the read/write timeout; later ones wait at most the idle time.
    const long wait = m_firstRequest != 0 ? m_socket.getReadWriteTimeout() : m_idleTime;
    writeLog(logTrace, stringfmt("CClientSession::waitForRequest(), %ld sec max", wait), nullptr);
    // After the first request, an idle time of 0 or less allows only one request per connection.
    if (m_firstRequest == 0 && m_idleTime <= 0) return 0;
    if (m_socket.getSocket() == -1) return 0;
    writeLog(logDebug, "Waiting for new client request", nullptr);
    // A negative result means the peer has gone, 0 means the wait timed out, and a positive result
    // means data is waiting.
    const int waiting = m_socket.peek(nullptr, 0, wait);
    if (waiting < 0) {
        writeLog(logDebug, "Client session peer disconnected", nullptr);
        return 0;
    }
    // A timeout on the first request with no idle time skips this branch, clears the errors below
    // and still returns 0.
    if (waiting == 0 && m_idleTime > 0) {
        writeLog(logDebug, "Client session timed out", nullptr);
        setStatus(sessionTimedOut);
        return 0;
    }
    m_firstRequest = 0;
    // Errors of the previous request are cleared so each request starts with none.
    setError(0, "", "");
    setResponseError(0, "");
    return waiting > 0 ? 1 : 0;
}

unsigned long CClientSession::createRules()
{
    return 0;
}

void CClientSession::destroyRules() {}

unsigned long CClientSession::createTxLog()
{
    return 0;
}

// The framework makes no transaction log; a product that makes one owns and deletes it here.
void CClientSession::destroyTxLog()
{
    writeLog(logTrace, "CClientSession::destroyTxLog()", nullptr);
    m_txLog = nullptr;
}

int CClientSession::isRecoverableError(unsigned long code)
{
    // 0 and warnings are recoverable, as are 6003, 6012, 6014, 6034, 6036 and 6037. Any other
    // code, system numbers included, makes serveRequest return it and run leave its loop; 6019,
    // for example, ends the session.
    if (code == 0 || (code >= 5000 && code <= 5999)) return 1;
    switch (code) {
    case 6003:
    case 6012:
    case 6014:
    case 6034:
    case 6036:
    case 6037:
        return 1;
    default:
        return 0;
    }
}

unsigned long CClientSession::logTransactionRequest()
{
    writeLog(logTrace, "LogTransactionRequests disabled by configuration", nullptr);
    return 0;
}

unsigned long CClientSession::logTransaction()
{
    writeLog(logTrace, "Not logging transactions", nullptr);
    return 0;
}

unsigned long CClientSession::acceptTls()
{
    writeLog(logTrace, "CClientSession::run(): sock.sslAccept()", nullptr);
    if (m_socket.sslAccept(-1) != 0) {
        const unsigned long rc = setError(m_socket.getError(), "", "");
        // When the accept fails but the socket reports no error, -1 is returned, so run still
        // stops.
        return rc != 0 ? rc : static_cast<unsigned long>(-1);
    }
    unsigned long rc = static_cast<unsigned long>(m_socket.sslLogNegotiatedProtocol());
    // The log calls' results become the result, and a nonzero one stops run.
    if (rc == 0) rc = static_cast<unsigned long>(m_socket.sslLogPeerCertificateInfo(kDisplayFields));
    return rc;
}

void CClientSession::run()
{
    writeLog(logTrace, "CClientSession::run()", nullptr);
    // The count goes up before anything can fail, and m_counted lets the destructor take it back
    // exactly once.
    updateActiveSessionCount(1);
    m_counted = true;
    unsigned long e = configure();
    if (e == 0 && m_socket.getSocket() != -1) e = acceptTls();
    if (e == 0) e = authenticateClient();
    if (e == 0) e = executeLoginScript();
    if (e == 0) e = sendRequestInquiry();

    while (e == 0 && isTerminating() == 0 && waitForRequest() != 0) {
        e = serveRequest();
        if (e == 0) e = sendRequestInquiry();
    }

    // The logout scripts run only when e is 0; an earlier error skips both.
    e = runLogoutScripts(e);
    // The pause lets the last answer leave. The session is then kept idle only if both sides are
    // error-free; otherwise it is disconnected.
    if (m_serverSession && !echoing() && m_serverSession->isTerminating() == 0) {
        kvt::Thread::sleep(kReleasePauseMs);
        releaseServerSession(e == 0 && m_serverSession->getError() == 0);
    }
    // This does nothing when the branch above already let the session go. Otherwise, for example
    // in echo mode, the session is released without being kept.
    releaseServerSession(false);
    disconnect();
}

unsigned long CClientSession::serveRequest()
{
    // The held server session's buffers are cleared so the previous exchange cannot leak into this
    // one.
    if (m_serverSession) m_serverSession->clearMsgBuffers();
    unsigned long e = startTx();
    if (e == 0) e = recvRequest();
    if (e == 0) e = validateRequest();
    std::string destination;
    if (e == 0) e = findDestination(destination);
    if (e == 0) e = validateRequest(destination.c_str());
    if (e == 0) e = logTransactionRequest();
    if (e == 0 && !echoing()) e = chooseServerSession(destination);
    // A server session is chosen and used only outside echo mode.
    if (e == 0 && !echoing() && m_serverSession) e = forwardRequest();

    // The answer is sent even after an error, so the client receives a reply. Its result counts
    // only when nothing failed earlier.
    const unsigned long sent = sendResponse();
    if (e == 0) e = sent;
    e = finishTransaction(e);
    const unsigned long logged = logTransaction();
    if (e == 0) e = logged;

    // A recoverable code, warnings included, is cleared on both sides and the loop goes on with 0.
    if (isRecoverableError(e) == 0) return e;
    clearRecoveredErrors();
    return 0;
}

unsigned long CClientSession::findDestination(std::string& destination)
{
    destination = getDestinationId();
    const unsigned long e = getError();
    if (e == 0) writeLog(logDebug, "Found destination id " + destination, nullptr);
    return e;
}

// The held session is kept for a request to the same destination while it is connected and
// may stay open; otherwise it is let go (its logout script first) and the pool asked anew.
unsigned long CClientSession::chooseServerSession(const std::string& destination)
{
    // The held session is reused only if the destination is the same, it is still connected, and
    // its idle time is nonzero.
    if (m_serverSession && destination == m_previousDestination && m_serverSession->isConnected() != 0 &&
        m_serverSession->getIdleTime() != 0)
        return 0;
    unsigned long e = 0;
    if (m_serverSession) {
        // The old session's logout script decides the rest. If it succeeds, the session is kept
        // idle and a new one is requested. If it fails, the session is disconnected and the
        // script's code is returned with no new session.
        e = m_serverSession->executeLogoutScript();
        releaseServerSession(e == 0);
    }
    if (e == 0) e = obtainServerSession(destination);
    return e;
}

unsigned long CClientSession::obtainServerSession(const std::string& destination)
{
    // For example, the id "hub" needs a section named "Destination hub".
    const std::string section = "Destination " + destination;
    // The configuration reads names as C strings: an id with a NUL in it would name the section of
    // its first part, so it names none.
    if (destination.find('\0') != std::string::npos || getCfg()->entryExists(section.c_str(), nullptr) == 0) {
        setError(RELAY_NO_DESTINATION_SECTION, "", "");
        // 6020 is set both as the session error and as the client's response error.
        return setResponseError(RELAY_NO_DESTINATION_SECTION, "");
    }
    if (m_pool != nullptr)
        m_serverSession = m_pool->getActiveSession(destination, getSessionId(), section.c_str(), this);
    m_previousDestination = destination;
    if (m_serverSession) return 0;
    // With no session, for example when the pool is null, the result is 6039 while the relay stops
    // and 6002 otherwise.
    const unsigned long code = isTerminating() != 0 ? RELAY_TERMINATED : RELAY_CANNOT_CREATE_SERVER_SESSION;
    setError(code, "", "");
    return setResponseError(code, "");
}

unsigned long CClientSession::forwardRequest()
{
    CServerSession& server = *m_serverSession;
    // An error already on the server session stops forwarding before its login script runs.
    unsigned long e = server.getError();
    if (e == 0) e = server.executeLoginScript();
    if (e == 0) e = server.recvRequestInquiry();
    if (e == 0) e = server.startTx();
    if (e == 0) e = server.sendRequest();
    if (e == 0) e = server.recvResponse();
    return e;
}

unsigned long CClientSession::finishTransaction(unsigned long e)
{
    const bool forwarding = !echoing() && m_serverSession;
    // The server session pre-commits before the client does, and either failure prevents both
    // commits.
    if (e == 0 && forwarding) e = m_serverSession->preCommitTx();
    if (e == 0) e = preCommitTx();
    if (e == 0) {
        // Both sides commit; a failure of either is the transaction's.
        const unsigned long serverCommit = forwarding ? m_serverSession->commitTx() : 0;
        e = commitTx();
        if (e == 0) e = serverCommit;
    } else if (!echoing()) {
        if (m_serverSession) m_serverSession->rollbackTx();
        rollbackTx();
    }
    return e;
}

void CClientSession::clearRecoveredErrors()
{
    setError(0, "", "");
    if (m_serverSession && m_serverSession->getError() != 0) m_serverSession->setError(0, "", "");
}

unsigned long CClientSession::runLogoutScripts(unsigned long e)
{
    if (e == 0 && !echoing() && m_serverSession) e = m_serverSession->executeLogoutScript();
    if (e == 0) e = executeLogoutScript();
    return e;
}

void CClientSession::releaseServerSession(bool keep)
{
    // The member is cleared first, so a second call, as in run and the destructor, finds nothing
    // to release.
    std::shared_ptr<CServerSession> server = std::exchange(m_serverSession, nullptr);
    if (!server) return;
    // The client link is removed only if it points to this session.
    if (server->getClient() == this) server->setClient(nullptr);
    if (keep)
        server->idle();
    else if (server->getStatus() != sessionDisconnected && server->isTerminating() == 0)
        server->disconnect();
}

void CClientSession::final()
{
    writeLog(logTrace, "CClientSession::final()", nullptr);
}

unsigned long CClientSession::getResponseError()
{
    return m_responseError;
}

int CClientSession::updateActiveSessionCount(int delta)
{
    // The log line is written before the lock is taken. The value returned is the new count, read
    // under the lock.
    writeLog(logTrace, stringfmt("CClientSession::updateSessionCount(%d)", delta), nullptr);
    kvt::MutexLock lock(activeSessionMutex);
    activeSessions += delta;
    return activeSessions;
}

int CClientSession::getActiveSessionCount()
{
    kvt::MutexLock lock(activeSessionMutex);
    return activeSessions;
}
