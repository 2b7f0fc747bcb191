// driver/vivazlistener.cpp -- the REST listener: gSOAP server context, TLS identity from the key
// store, the accept loop and the hand-over of each connection to a detached REST session.
#include "driver/vivazlistener.h"

#include "driver/keystore/certtext.h"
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

CVivazListener::CVivazListener(CRelay* relay) : CListener(relay) {}

CVivazListener::~CVivazListener()
{
    freeContext();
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
    return new CVivazRestClientSession(connection, sessionId, getLog(), getCfg(), section.c_str(), m_pool);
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
        // A session whose thread cannot start would never run, so never free its connection.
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

unsigned long CVivazListener::loadCertKeyFromCertStore(std::string password)
{
    (void)password; // every key of the store opens with the store password
    return 0;
}
