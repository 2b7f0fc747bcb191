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
#include "relay/string_utils/string_utils.h"

#include <stdsoap2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

namespace {

// The REST settings of every listener come from this section, whatever the listener's own is.
const char* const kRestSection = "Listener";
const long kDefaultReadWriteTimeout = 60;
const unsigned long kUnauthorizedHost = 6024;

// The peer of fd as dotted IPv4 (an IPv4 peer of a dual-stack socket without its "::ffff:"
// prefix) or IPv6 text; empty when unknown.
std::string peerAddress(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return "";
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

// Whether address is one of the entries of list (separated by blanks, tabs or commas).
bool listHolds(const std::string& list, const std::string& address)
{
    std::string entry;
    for (const char c : list + " ") {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!entry.empty() && entry == address)
                return true;
            entry.clear();
        } else {
            entry += c;
        }
    }
    return false;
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
    if (getLog() != nullptr)
        getLog()->write(logTrace, "CVivazListener::createClientSession()");
    const std::string section = "Client " + getCfg()->getValueStr(getSection().c_str(), "Client");
    return new CVivazRestClientSession(connection, sessionId, getLog(), getCfg(), section.c_str(), m_pool, m_sessions);
}

void CVivazListener::logCode(unsigned long code, const std::string& argument)
{
    if (getLog() != nullptr)
        getLog()->write(logError, GetVivazErrorMsg(code, argument, 1));
}

void CVivazListener::freeContext()
{
    if (m_soapContext == nullptr)
        return;
    soap_destroy(m_soapContext);
    soap_end(m_soapContext);
    soap_free(m_soapContext);
    m_soapContext = nullptr;
}

bool CVivazListener::setUpContext()
{
    m_soapContext = soap_new1(SOAP_C_UTFSTRING);
    if (m_soapContext == nullptr)
        return false;
    long timeout = getCfg()->getValueInt(kRestSection, "ReadWriteTimeout");
    if (timeout <= 0)
        timeout = kDefaultReadWriteTimeout;
    m_readWriteTimeout = timeout;
    m_soapContext->bind_flags = SO_REUSEADDR;
    m_soapContext->accept_timeout = 1;
    m_soapContext->recv_timeout = static_cast<int>(timeout);
    m_soapContext->send_timeout = static_cast<int>(timeout);
    m_soapContext->transfer_timeout = static_cast<int>(timeout);
    // All interfaces: the REST listener does not use the framework's address key.
    // The backlog as the framework's configure() read it.
    const long backlog = getCfg()->getValueInt(getSection().c_str(), "listenQueueLength");
    return soap_valid_socket(soap_bind(m_soapContext, nullptr, getPort(), static_cast<int>(backlog)));
}

unsigned long CVivazListener::setUpTls()
{
    if (getCfg()->getValueStr(kRestSection, "sslEnabled") == "0")
        return 0;
    // Flag 1 (server authentication) on a server context: a client certificate is asked for and
    // checked when the client sends one, but not required.
    auto serverContext = [this] {
        const int r = soap_ssl_server_context(m_soapContext, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, "vivaz");
        return r != 0 ? VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(r) : 0ul;
    };
    unsigned long rc = serverContext();
    if (rc == 0)
        rc = loadCertKeyFromCertStore(getCfg()->getValueStr(kRestSection, "CertificateKeyPassword"));
    if (rc == 0)
        rc = serverContext();
    if (rc != 0)
        logCode(rc, "");
    return rc;
}

bool CVivazListener::admitted(const std::string& allowedHosts)
{
    if (allowedHosts.empty())
        return true;
    const std::string peer = peerAddress(m_soapContext->socket);
    if (listHolds(allowedHosts, peer))
        return true;
    logCode(kUnauthorizedHost, peer);
    return false;
}

void CVivazListener::acceptOne()
{
    if (!soap_valid_socket(soap_accept(m_soapContext)))
        return; // the one-second time-out, or a failed accept
    if (!admitted(getCfg()->getValueStr(getSection().c_str(), "AllowedClientHosts"))) {
        soap_force_closesock(m_soapContext);
        return;
    }
    struct soap* connection = soap_copy(m_soapContext);
    if (connection == nullptr) {
        soap_force_closesock(m_soapContext);
        return;
    }
    // The copy owns the connection now; the listening context must never close it.
    m_soapContext->socket = SOAP_INVALID_SOCKET;
    CClientSession* session = createClientSession(connection, m_nextSessionId);
    if (session == nullptr) {
        soap_force_closesock(connection);
        soap_free(connection);
    } else if (session->detach() != 0) {
        // A session whose thread cannot start never deletes itself (nor its connection): do it here.
        if (getLog() != nullptr)
            getLog()->write(logError, "CVivazListener: cannot start a REST session thread");
        delete session;
    }
    m_nextSessionId = getNextSessionId();
}

void CVivazListener::run()
{
    if (getLog() != nullptr)
        getLog()->write(logTrace, "CVivazListener::run()");
    m_pool = createServerSessions();
    if (!setUpContext()) {
        const char* fault =
            m_soapContext != nullptr && m_soapContext->error != 0 ? soap_fault_string(m_soapContext) : nullptr;
        if (getLog() != nullptr)
            getLog()->write(logError, fault != nullptr ? fault : "Unknown error initializing REST listener socket");
        freeContext();
        if (getRelay() != nullptr)
            getRelay()->setSignal(-1);
        waitForCancel();
        return;
    }
    if (setUpTls() != 0) {
        waitForCancel();
        freeContext();
        return;
    }
    m_serving = true;
    while (m_cancelled == 0)
        acceptOne();
    m_serving = false;
    freeContext();
}

void CVivazListener::logLine(logLevel level, const std::string& text, bool withSessionId)
{
    if (getLog() != nullptr)
        getLog()->write(level, text, nullptr, withSessionId ? m_nextSessionId : 0);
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

    if (path.empty()) {
        logLine(logError, "No KeyStoreFile entry found in configuration file.", false);
        return VIVAZ_GENERAL_ERROR;
    }
    keystore::JavaKeyStore store;
    if (!store.loadFile(storePassword, path)) {
        const int accessError = keystore::JavaKeyStore::fileAccessError(path);
        if (accessError != 0)
            logLine(logError, "Error " + std::to_string(accessError) + " accessing Java keystore " + path, false);
        else
            logLine(logError, "Incorrect password for Java keystore " + path, false);
        return VIVAZ_ENCRYPT_KEY_ERROR;
    }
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
        if (expired)
            logLine(logTrace, "Certificate is expired.", true);
    };
    keystore::SearchOutcome found = keystore::findIdentity(store, criteria, storePassword);
    switch (found.result) {
    case keystore::SearchResult::NoChain:
        logLine(logError, "Failure getting REST certificate chain", false);
        return VIVAZ_GENERAL_ERROR;
    case keystore::SearchResult::NoCertificate:
        logLine(logError, "Failure getting private key from REST certificate chain", false);
        return VIVAZ_GENERAL_ERROR;
    case keystore::SearchResult::NotFound:
        logLine(verify ? logError : logWarning, "Could not find certificate with " + wanted, false);
        return verify ? static_cast<unsigned long>(VIVAZ_ENCRYPT_KEY_ERROR) : 0ul;
    case keystore::SearchResult::NoPrivateKey:
        logLine(logError, "Failure extracting private key from the REST certificate with " + wanted, false);
        return VIVAZ_ENCRYPT_KEY_ERROR;
    case keystore::SearchResult::Taken:
        break;
    }
    const keystore::X509Ptr& cert = found.cert;
    const keystore::EvpPkeyPtr& key = found.key;
    const std::string serial = keystore::serialNumberHex(cert.get());
    if (serial.empty())
        logLine(logWarning, "Cannot get REST certificate serial number", true);
    else
        logLine(logTrace, "REST certificate serial number: " + serial, true);

    if (m_soapContext != nullptr && m_soapContext->ctx != nullptr) {
        std::string reason;
        const unsigned long rc = keystore::installIdentity(m_soapContext->ctx, cert.get(), key.get(), reason);
        if (rc != 0) {
            logLine(logError, reason, false);
            return rc;
        }
    }
    if (!keystore::issuerCN(cert.get())) {
        logLine(logError, "Could not get REST certificate issuer", false);
        return VIVAZ_GENERAL_ERROR;
    }
    return 0;
}
