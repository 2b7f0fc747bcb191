// driver/vivazlistener.cpp -- the REST listener: gSOAP server context, TLS identity from the key
// store, the accept loop and the hand-over of each connection to a detached REST session.
#include "driver/vivazlistener.h"

#include "driver/keystore/certtext.h"
#include "driver/keystore/identitysearch.h"
#include "driver/keystore/javakeystore.h"
#include "driver/keystore/sslidentity.h"
#include "driver/vivazerr.h"
#include "driver/vivazrestclientsession.h"
#include "driver/vivazserversessions.h"
#include "relay/relay/relay.h"
#include "relay/relayerr/relayerr.h"
#include "relay/string_utils/string_utils.h"
#include "relay/thread/threadguard.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// The REST settings of every listener come from this section, whatever the listener's own is.
const char* const kRestSection = "Listener";
const long kDefaultReadWriteTimeout = 60;
// Connections served at once by one listener, unless [Listener] MaxConnections says otherwise: one
// thread each, so the bound keeps threads and memory bounded whatever the clients do.
const long kDefaultMaxConnections = 256;
// Connections one client address may hold at once, unless [Listener] MaxConnectionsPerClient says
// otherwise: one client, however many connections it opens, leaves the other offices room.
const long kDefaultMaxConnectionsPerClient = 32;

// The peer of fd as dotted IPv4 (an IPv4 peer of a dual-stack socket without its "::ffff:"
// prefix) or IPv6 text; empty when unknown.
std::string peerAddress(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

bool isDottedAddress(const std::string& text)
{
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// An accepted connection's own context until a session takes it over: closed and freed unless
// released. The TLS context stays the listener's.
struct ConnectionRelease {
    void operator()(struct soap* connection) const
    {
        soap_force_closesock(connection);
        connection->ctx = nullptr;
        CSoapContext::dispose(connection);
    }
};
using ConnectionPtr = std::unique_ptr<struct soap, ConnectionRelease>;

// Sends the certificates above the server's own with it in every handshake, so that a client that
// trusts only the root can build the path. chain: [0] the server's own (skipped), then its issuers.
unsigned long installIssuers(SSL_CTX* ctx, const std::vector<openssl::X509Ptr>& issuers, std::string& reason)
{
    for (const openssl::X509Ptr& issuer : issuers) {
        if (issuer && SSL_CTX_add1_chain_cert(ctx, issuer.get()) != 1) {
            reason = "Failure adding the REST certificate chain";
            ERR_clear_error();
            return VIVAZ_ENCRYPT_KEY_ERROR;
        }
    }
    return 0;
}

} // namespace

CVivazListener::CVivazListener(CRelay* relay) : CListener(relay), m_sessions(std::make_shared<RestSessionCount>()) {}

CVivazListener::~CVivazListener()
{
    freeContext();
    // A session ends within its read/write time-out (it serves one request); past twice that
    // it is stuck, and the framework's own pause has to do.
    const long timeout = m_readWriteTimeout > 0 ? m_readWriteTimeout : kDefaultReadWriteTimeout;
    if (!m_sessions->waitUntilNone(std::chrono::seconds(2 * timeout + 5)) && getLog() != nullptr)
        getLog()->write(logError, "CVivazListener: REST sessions still running at its end");
}

CServerSessions* CVivazListener::createServerSessions()
{
    return new CVivazServerSessions(getLog(), getCfg());
}

CClientSession* CVivazListener::createClientSession(struct soap* connection, int sessionId)
{
    if (getLog() != nullptr) getLog()->write(logTrace, "CVivazListener::createClientSession()");
    const std::string section = "Client " + getCfg()->getValueStr(getSection().c_str(), "Client");
    return new CVivazRestClientSession(connection, sessionId, getLog(), getCfg(), section.c_str(), m_pool, m_sessions);
}

void CVivazListener::logCode(unsigned long code, const std::string& argument)
{
    if (getLog() != nullptr) getLog()->write(logError, GetVivazErrorMsg(code, argument, 1));
}

void CVivazListener::freeContext()
{
    m_soapContext.reset();
}

std::string CVivazListener::setUpContext()
{
    m_soapContext = CSoapContext(SOAP_C_UTFSTRING);
    if (!m_soapContext) return "no gSOAP context";
    long timeout = getCfg()->getValueInt(kRestSection, "ReadWriteTimeout");
    if (timeout <= 0) timeout = kDefaultReadWriteTimeout;
    m_readWriteTimeout = timeout;
    const long most = getCfg()->getValueInt(kRestSection, "MaxConnections");
    m_maxConnections = static_cast<int>(most > 0 && most <= INT_MAX ? most : kDefaultMaxConnections);
    const long share = getCfg()->getValueInt(kRestSection, "MaxConnectionsPerClient");
    m_maxPerClient = static_cast<int>(share > 0 && share <= INT_MAX ? share : kDefaultMaxConnectionsPerClient);
    m_soapContext->bind_flags = SO_REUSEADDR;
    m_soapContext->accept_timeout = 1;
    // Every read waits at most the time-out, and a whole request must arrive within it too; the
    // sessions hold the handshake and the header to the shorter HeaderTimeout.
    m_soapContext->recv_timeout = static_cast<int>(timeout);
    m_soapContext->send_timeout = static_cast<int>(timeout);
    m_soapContext->transfer_timeout = static_cast<int>(timeout);
    // The listener section's address key: empty for all interfaces, else one dotted IPv4 address.
    const std::string& address = getAddress();
    if (!address.empty() && !isDottedAddress(address)) {
        logLine(logError, "The REST listener's address " + address + " is not a dotted IPv4 address", false);
        return "the address " + address + " is not a dotted IPv4 address";
    }
    return "";
}

bool CVivazListener::bindPort()
{
    const std::string& address = getAddress();
    // The backlog as the framework's configure() read it.
    const long backlog = getCfg()->getValueInt(getSection().c_str(), "listenQueueLength");
    return soap_valid_socket(soap_bind(m_soapContext.get(), address.empty() ? nullptr : address.c_str(), getPort(),
                                       static_cast<int>(backlog)));
}

unsigned long CVivazListener::setUpTls()
{
    if (getCfg()->getValueStr(kRestSection, "sslEnabled") == "0") return 0;
    // Flag 1 (server authentication) on a server context: a client certificate is asked for and
    // checked when the client sends one, but not required.
    auto serverContext = [this] {
        const int r = soap_ssl_server_context(m_soapContext.get(), SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, "vivaz");
        return r != 0 ? VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(r) : 0ul;
    };
    unsigned long rc = serverContext();
    if (rc == 0) rc = loadCertKeyFromCertStore(getCfg()->getValueStr(kRestSection, "CertificateKeyPassword"));
    if (rc == 0) rc = serverContext();
    // A connection whose request is in and whose answer waits (on the insurer, or the release pause
    // after it) holds no idle read and write buffers.
    if (rc == 0) SSL_CTX_set_mode(m_soapContext->ctx, SSL_MODE_RELEASE_BUFFERS);
    if (rc != 0) {
        logCode(rc, "");
        if (m_tlsFailure.empty()) m_tlsFailure = GetVivazErrorMsg(rc, "", 1);
    }
    return rc;
}

unsigned long CVivazListener::refuseIdentity(const std::string& reason, unsigned long code)
{
    logLine(logError, reason, false);
    if (m_tlsFailure.empty()) m_tlsFailure = reason;
    return code;
}

bool CVivazListener::admitted(const std::string& allowedHosts)
{
    if (allowedHosts.empty()) return true;
    const std::string peer = peerAddress(m_soapContext->socket);
    if (listHolds(allowedHosts, peer)) return true;
    logCode(RELAY_UNAUTHORIZED_HOST, peer);
    return false;
}

// At the limit of connections served at once the next ones wait in the listen backlog, the
// kernel's queue, until a session ends; the wait gives up after a second so cancel() is seen.
bool CVivazListener::roomForConnection()
{
    if (m_sessions->waitUntilBelow(m_maxConnections, std::chrono::milliseconds::zero())) {
        m_atConnectionLimit = false;
        return true;
    }
    if (!m_atConnectionLimit)
        logLine(logWarning,
                stringfmt("Serving %d connections at once, the most allowed: new connections wait", m_maxConnections),
                false);
    m_atConnectionLimit = true;
    return m_sessions->waitUntilBelow(m_maxConnections, std::chrono::seconds(1));
}

// A client at its share has its further connections closed at once. Only the first refusal of a
// run is logged (level 3): the client decides how many follow, and must not fill the log.
bool CVivazListener::withinShare()
{
    const std::string client = m_soapContext->host;
    const RestSessionCount::Share where = m_sessions->shareOf(client, m_maxPerClient);
    if (where == RestSessionCount::Share::reached)
        logLine(logWarning,
                stringfmt("Client %s holds %d connections, its most: further ones are closed", client.c_str(),
                          m_maxPerClient),
                false);
    return where == RestSessionCount::Share::within;
}

void CVivazListener::acceptOne()
{
    if (!roomForConnection()) return;
    if (!soap_valid_socket(soap_accept(m_soapContext.get()))) return; // the one-second time-out, or a failed accept
    if (!withinShare() || !admitted(getCfg()->getValueStr(getSection().c_str(), "AllowedClientHosts"))) {
        soap_force_closesock(m_soapContext.get());
        return;
    }
    ConnectionPtr connection(soap_copy(m_soapContext.get()));
    if (!connection) {
        soap_force_closesock(m_soapContext.get());
        return;
    }
    // The copy owns the connection now; the listening context must never close it.
    m_soapContext->socket = SOAP_INVALID_SOCKET;
    CClientSession* session = createClientSession(connection.get(), m_nextSessionId);
    if (session != nullptr) {
        connection.release(); // NOLINT(bugprone-unused-return-value): the session's now, freed by its destructor
        if (session->detach() != 0) {
            // A session whose thread cannot start never deletes itself (nor its connection): do it here.
            logLine(logError, "CVivazListener: cannot start a REST session thread", false);
            delete session;
        }
    }
    m_nextSessionId = getNextSessionId();
}

// One connection's failure ends that connection only: it is closed and the loop goes on.
void CVivazListener::acceptGuarded()
{
    std::string failure;
    if (kvt::runGuarded([this] { acceptOne(); }, failure)) return;
    logLine(logError, "REST connection dropped after an exception: " + failure, true);
    if (soap_valid_socket(m_soapContext->socket)) soap_force_closesock(m_soapContext.get());
    m_nextSessionId = getNextSessionId();
}

// A failure that escapes the set-up stops the process as any other failed set-up does; one that
// escapes later leaves the listener idle until it is cancelled: the application's stop protocol
// expects every listener to end only after cancel().
void CVivazListener::run()
{
    std::string failure;
    if (kvt::runGuarded([this] { serve(); }, failure)) return;
    logLine(logError, "REST listener stopped serving after an exception: " + failure, false);
    const bool served = m_serving.exchange(false);
    freeContext();
    if (!served) {
        failure = "The REST listener of [" + getSection() + "] stopped after an exception: " + failure;
        logLine(logCritical, failure, false);
        stopProcess(failure);
        return;
    }
    waitForCancel();
}

void CVivazListener::serve()
{
    if (getLog() != nullptr) getLog()->write(logTrace, "CVivazListener::run()");
    m_pool = createServerSessions();
    // The TLS identity comes before the port: a listener that cannot have it never accepts a
    // connection, which would only hang.
    std::string failure = setUpContext();
    if (!failure.empty()) {
        logSocketFailure();
        failure = cannotListen(failure);
        logLine(logCritical, failure, false);
        stopProcess(failure);
        return;
    }
    if (setUpTls() != 0) {
        logLine(logCritical, "The REST listener cannot set up TLS: its port is never opened and the daemon stops", false);
        stopProcess("The REST listener of [" + getSection() + "] cannot set up TLS: " + m_tlsFailure);
        return;
    }
    if (!bindPort()) {
        logSocketFailure();
        failure = cannotListen(bindFailure());
        logLine(logCritical, failure, false);
        stopProcess(failure);
        return;
    }
    m_serving = true;
    reportListening();
    while (m_cancelled == 0) acceptGuarded();
    m_serving = false;
    freeContext();
}

void CVivazListener::logSocketFailure()
{
    const char* fault = m_soapContext && m_soapContext->error != 0 ? soap_fault_string(m_soapContext.get()) : nullptr;
    logLine(logError, fault != nullptr ? fault : "Unknown error initializing REST listener socket", false);
}

std::string CVivazListener::bindFailure()
{
    std::string text; // strerror is not safe in threads
    if (m_soapContext && m_soapContext->errnum != 0 &&
        GetRelayBaseErrorText(static_cast<unsigned long>(m_soapContext->errnum), "", text))
        return text;
    const char* fault = m_soapContext && m_soapContext->error != 0 ? soap_fault_string(m_soapContext.get()) : nullptr;
    return fault != nullptr ? fault : "unknown error";
}

std::string CVivazListener::cannotListen(const std::string& why) const
{
    return "The REST listener of [" + getSection() + "] cannot listen on " + listenAddress() + ": " + why;
}

// The port is released first; the signal it sets off ends the whole program, which cancels this
// listener in turn.
void CVivazListener::stopProcess(const std::string& reason)
{
    freeContext();
    stopProcessFor(reason);
    waitForCancel();
}

void CVivazListener::logLine(logLevel level, const std::string& text, bool withSessionId)
{
    if (getLog() != nullptr) getLog()->write(level, text, nullptr, withSessionId ? m_nextSessionId : 0);
}

// Selection is by plain, case-sensitive containment: the CN pattern in the subject DN and, when
// set, the issuer pattern in the issuer's CN. With SslVerify on an expired match is passed over.
unsigned long CVivazListener::loadCertKeyFromCertStore(std::string password)
{
    (void)password; // the store password opens every key of the store
    CConfig* cfg = getCfg();
    const std::string cn = cfg->getValueStr(kRestSection, "CertificateCN");
    const std::string issuer = cfg->getValueStr(kRestSection, "CertificateIssuer");
    const bool verify = cfg->getValueStr(kRestSection, "SslVerify") != "0";
    const std::string storePassword = cfg->getValueStr("Main", "KeyStorePassword");
    const std::string storeFile = cfg->getValueStr("Main", "KeyStoreFile");
    const std::string path = storeFile.empty() ? "" : setFilePath(storeFile, cfg->getValueStr("Main", "RootDir"));
    const std::string wanted = issuer.empty() ? "CN = " + cn : "CN = " + cn + " and Issuer = " + issuer;

    if (path.empty()) return refuseIdentity("No KeyStoreFile entry found in configuration file.", VIVAZ_GENERAL_ERROR);
    keystore::JavaKeyStore store;
    if (!store.loadFile(storePassword, path))
        return refuseIdentity(keystore::JavaKeyStore::failureLine(path, store.lastErrorKind(), store.lastError()),
                              VIVAZ_ENCRYPT_KEY_ERROR);
    logLine(logTrace, "Searching for REST certificate with " + wanted, true);

    keystore::SearchCriteria criteria;
    criteria.qualifies = [&](const X509* candidate) {
        const std::optional<std::string> issuerName = keystore::issuerCN(candidate);
        return keystore::subjectDN(candidate).find(cn) != std::string::npos &&
               (issuer.empty() || (issuerName && issuerName->find(issuer) != std::string::npos));
    };
    criteria.refuseExpired = verify;
    criteria.onQualified = [&](const X509*, bool expired) {
        logLine(logTrace, "Found certificate with " + wanted, true);
        if (expired) logLine(logTrace, "Certificate is expired.", true);
    };
    keystore::SearchOutcome found = keystore::findIdentity(store, criteria, storePassword);
    switch (found.result) {
    case keystore::SearchResult::NoChain:
        return refuseIdentity("Failure getting REST certificate chain", VIVAZ_GENERAL_ERROR);
    case keystore::SearchResult::NoCertificate:
        return refuseIdentity("Failure getting private key from REST certificate chain", VIVAZ_GENERAL_ERROR);
    case keystore::SearchResult::NotFound:
        if (verify) return refuseIdentity("Could not find certificate with " + wanted, VIVAZ_ENCRYPT_KEY_ERROR);
        logLine(logWarning, "Could not find certificate with " + wanted, false);
        return 0;
    case keystore::SearchResult::NoPrivateKey:
        return refuseIdentity("Failure extracting private key from the REST certificate with " + wanted,
                              VIVAZ_ENCRYPT_KEY_ERROR);
    case keystore::SearchResult::Taken:
        break;
    }
    const openssl::X509Ptr& cert = found.cert;
    const openssl::EvpPkeyPtr& key = found.key;
    const std::string serial = keystore::serialNumberHex(cert.get());
    if (serial.empty())
        logLine(logWarning, "Cannot get REST certificate serial number", true);
    else
        logLine(logTrace, "REST certificate serial number: " + serial, true);

    if (m_soapContext && m_soapContext->ctx != nullptr) {
        std::string reason;
        unsigned long rc = keystore::installIdentity(m_soapContext->ctx, cert.get(), key.get(), reason);
        if (rc == 0) rc = installIssuers(m_soapContext->ctx, found.issuers, reason);
        if (rc != 0) return refuseIdentity(reason, rc);
    }
    if (!keystore::issuerCN(cert.get()))
        return refuseIdentity("Could not get REST certificate issuer", VIVAZ_GENERAL_ERROR);
    return 0;
}
