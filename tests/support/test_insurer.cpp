// tests/support/test_insurer.cpp -- the fake insurer: gSOAP accept loop, a thread per connection,
// request recording, scripted replies, and the service operations the generated dispatcher calls.
#include "test_insurer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>

#include <chrono>
#include <utility>

namespace soaptest {

ScriptedReply ScriptedReply::response(std::string format, std::string value)
{
    ScriptedReply reply;
    reply.kind = Kind::Response;
    reply.format = std::move(format);
    reply.value = std::move(value);
    return reply;
}

ScriptedReply ScriptedReply::fault(std::string code, std::string string, std::string detail)
{
    ScriptedReply reply;
    reply.kind = Kind::Fault;
    reply.faultCode = std::move(code);
    reply.faultString = std::move(string);
    reply.faultDetail = std::move(detail);
    return reply;
}

ScriptedReply ScriptedReply::raw(std::string envelope)
{
    ScriptedReply reply;
    reply.kind = Kind::Raw;
    reply.rawEnvelope = std::move(envelope);
    return reply;
}

ScriptedReply ScriptedReply::status(int httpStatus)
{
    ScriptedReply reply;
    reply.kind = Kind::HttpStatus;
    reply.httpStatus = httpStatus;
    return reply;
}

ScriptedReply ScriptedReply::close()
{
    ScriptedReply reply;
    reply.kind = Kind::Close;
    return reply;
}

ScriptedReply ScriptedReply::delayed(ScriptedReply reply, int delayMs)
{
    reply.delayMs = delayMs;
    return reply;
}

ScriptedReply ScriptedReply::dripped(ScriptedReply reply, int dripMs)
{
    reply.dripMs = dripMs;
    return reply;
}

// One connection being served: its context's user pointer.
struct TestInsurer::Connection {
    TestInsurer* insurer;
    std::string wire;  // bytes of the request being read
    int dripMs = 0;    // of the reply being sent
};

// The gSOAP callbacks reach the insurer through the connection context's user pointer.
struct InsurerAccess {
    static TestInsurer::Connection* of(struct soap* soap) { return static_cast<TestInsurer::Connection*>(soap->user); }

    // Keeps a copy of every byte the context reads, so tests see the request as it came.
    static size_t recordingRecv(struct soap* soap, char* buffer, size_t length)
    {
        TestInsurer::Connection* connection = of(soap);
        size_t n = connection->insurer->m_savedRecv(soap, buffer, length);
        connection->wire.append(buffer, n);
        return n;
    }

    // Keeps a copy of every byte the context sends, before it goes out.
    static int recordingSend(struct soap* soap, const char* data, size_t length)
    {
        TestInsurer::Connection* connection = of(soap);
        TestInsurer* insurer = connection->insurer;
        if (connection->dripMs > 0) return drip(soap, data, length, connection->dripMs);
        insurer->recordSent(data, length);
        return insurer->m_savedSend(soap, data, length);
    }

    // One byte at a time, a pause after each, until the data is out, the client has gone or the
    // insurer stops.
    static int drip(struct soap* soap, const char* data, size_t length, int dripMs)
    {
        TestInsurer* insurer = of(soap)->insurer;
        for (size_t i = 0; i < length; ++i) {
            insurer->recordSent(data + i, 1);
            if (int rc = insurer->m_savedSend(soap, data + i, 1)) return rc;
            if (!insurer->waitUnlessStopping(dripMs)) return SOAP_EOF;
        }
        return SOAP_OK;
    }

    static int answer(struct soap* soap, zuv__RARATransaction* request, zuv__RARATransaction* response)
    {
        return of(soap)->insurer->answer(soap, request, response);
    }
};

namespace {

std::string text(const char* s)
{
    return s ? std::string(s) : std::string();
}

std::string address(const wsa5__EndpointReferenceType* reference)
{
    return reference ? text(reference->Address) : std::string();
}

std::string faultText(struct soap* soap)
{
    char buffer[1024] = "";
    soap_sprint_fault(soap, buffer, sizeof buffer);
    return buffer;
}

// Sends body as the whole HTTP 200 answer, with a Content-Length.
int sendRaw(struct soap* soap, const std::string& body)
{
    const soap_mode savedMode = soap->omode;
    soap->omode = (soap->omode & ~SOAP_IO) | SOAP_IO_STORE;
    soap->http_content = "text/xml; charset=utf-8";
    int rc = soap_response(soap, SOAP_FILE);
    if (rc == SOAP_OK) rc = soap_send_raw(soap, body.data(), body.size());
    if (rc == SOAP_OK) rc = soap_end_send(soap);
    soap->omode = savedMode;
    soap_closesock(soap);
    // SOAP_STOP: the answer is out, the dispatcher must neither answer nor report a fault.
    return rc == SOAP_OK ? SOAP_STOP : rc;
}

const char* reasonOf(int status)
{
    switch (status) {
    case 204: return "No Content";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Writes a bare HTTP status line and headers straight to the connection and closes it.
int sendStatus(struct soap* soap, int status)
{
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    soap->fsend(soap, head.data(), head.size());
    soap_closesock(soap);
    return SOAP_STOP;
}

int sendFault(struct soap* soap, const ScriptedReply& reply)
{
    soap->header = nullptr;
    soap_fault(soap);
    *soap_faultcode(soap) = soap_strdup(soap, reply.faultCode.c_str());
    *soap_faultstring(soap) = soap_strdup(soap, reply.faultString.c_str());
    if (!reply.faultDetail.empty()) *soap_faultdetail(soap) = soap_strdup(soap, reply.faultDetail.c_str());
    return SOAP_FAULT;
}

}  // namespace

TestInsurer::TestInsurer(InsurerOptions options, InsurerHooks hooks)
    : m_options(std::move(options)), m_hooks(std::move(hooks))
{
}

TestInsurer::~TestInsurer()
{
    stop();
}

std::string TestInsurer::endpoint() const
{
    return std::string(m_options.certFile.empty() ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(m_port) + "/rara";
}

bool TestInsurer::setUpTls()
{
    const unsigned short flags =
        m_options.clientCaFile.empty() ? SOAP_SSL_NO_AUTHENTICATION : SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION;
    const char* caFile = m_options.clientCaFile.empty() ? nullptr : m_options.clientCaFile.c_str();
    // A session id context lets clients resume their sessions, client certificate included.
    if (soap_ssl_server_context(m_soap, flags, nullptr, nullptr, caFile, nullptr, nullptr, nullptr,
                                "vivaz-test-insurer") ||
        !m_soap->ctx) {
        m_error = "TLS context: " + faultText(m_soap);
        return false;
    }
    // Certificate and key come as two files; gSOAP's own loader wants them in one.
    if (SSL_CTX_use_certificate_chain_file(m_soap->ctx, m_options.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_soap->ctx, m_options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        m_error = "cannot load " + m_options.certFile + " / " + m_options.keyFile;
        return false;
    }
    return true;
}

bool TestInsurer::start()
{
    // A TLS write to a peer that has gone raises SIGPIPE, on the insurer's side and on the client's:
    // it must give EPIPE, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    m_soap = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_CANONICAL);
    if (!m_soap) {
        m_error = "no gSOAP context";
        return false;
    }
    soap_set_namespaces(m_soap, namespaces);
    m_soap->bind_flags = SO_REUSEADDR;
    m_soap->socket_flags = MSG_NOSIGNAL;
    m_soap->recv_timeout = 10;   // a stuck client cannot hold the insurer for ever
    m_soap->send_timeout = 10;
    if (m_options.wsAddressing) soap_register_plugin(m_soap, soap_wsa);
    if (m_options.security.enabled && !setUpSecurity()) return false;
    if (m_hooks.onContext) m_hooks.onContext(m_soap);
    if (!m_options.certFile.empty() && !setUpTls()) return false;

    if (!soap_valid_socket(soap_bind(m_soap, "127.0.0.1", 0, m_options.backlog))) {
        m_error = "bind: " + faultText(m_soap);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(m_soap->master, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        m_error = "getsockname failed";
        return false;
    }
    m_port = ntohs(bound.sin_port);
    m_listenFd = m_soap->master;

    m_savedRecv = m_soap->frecv;
    m_soap->frecv = InsurerAccess::recordingRecv;
    m_savedSend = m_soap->fsend;
    m_soap->fsend = InsurerAccess::recordingSend;
    m_thread = std::thread(&TestInsurer::acceptLoop, this);
    return true;
}

void TestInsurer::stop()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_stopping = true;
        }
        m_stopSignal.notify_all();
        ::shutdown(m_listenFd, SHUT_RDWR);   // ends a blocked accept
        m_thread.join();
        // Connections in hand finish; one that does not within the grace time is cut.
        std::unique_lock<std::mutex> lock(m_connectionMutex);
        if (!m_connectionsDone.wait_for(lock, std::chrono::seconds(2), [&] { return m_activeConnections == 0; }))
            for (int fd : m_connectionFds) ::shutdown(fd, SHUT_RDWR);
        m_connectionsDone.wait(lock, [&] { return m_activeConnections == 0; });
    }
    if (m_securityKey) {
        EVP_PKEY_free(m_securityKey);
        m_securityKey = nullptr;
    }
    if (m_securityCert) {
        X509_free(m_securityCert);
        m_securityCert = nullptr;
    }
    if (m_soap) {
        soap_destroy(m_soap);
        soap_end(m_soap);
        soap_free(m_soap);
        m_soap = nullptr;
    }
}

void TestInsurer::acceptLoop()
{
    while (!m_stopping) {
        if (!soap_valid_socket(soap_accept(m_soap))) {
            if (m_stopping) break;
            continue;
        }
        struct soap* connection = soap_copy(m_soap);
        if (connection == nullptr) {
            soap_force_closesock(m_soap);
            continue;
        }
        // The copy owns the connection now.
        m_soap->socket = SOAP_INVALID_SOCKET;
        if (!enter(connection->socket)) {
            soap_force_closesock(connection);
            soap_free(connection);
            break;
        }
        std::thread(&TestInsurer::serveConnection, this, connection).detach();
    }
}

bool TestInsurer::enter(int fd)
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    if (m_stopping) return false;
    m_connectionFds.insert(fd);
    ++m_activeConnections;
    return true;
}

void TestInsurer::leave()
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    --m_activeConnections;
    m_connectionsDone.notify_all();
}

bool TestInsurer::prepareConnection(struct soap* connection)
{
    if (!m_options.certFile.empty() && soap_ssl_accept(connection) != SOAP_OK) return false;
    if (m_options.security.enabled) {
        // Faults and answers start unsigned; only a scripted answer is signed.
        soap_wsse_delete_Security(connection);
        if (m_options.security.requireSignature) {
            if (soap_wsse_verify_auto(connection, SOAP_SMD_NONE, nullptr, 0) != SOAP_OK) return false;
        } else {
            soap_wsse_verify_done(connection);
        }
        if (soap_wsse_decrypt_auto(connection, SOAP_MEC_ENV_DEC_DES_CBC, m_securityKey, 0) != SOAP_OK) return false;
    }
    if (m_hooks.beforeServe) {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        if (m_hooks.beforeServe(connection) != 0) return false;
    }
    return true;
}

void TestInsurer::serveConnection(struct soap* connection)
{
    Connection state{this, std::string(), 0};
    connection->user = &state;
    const int fd = connection->socket;
    if (prepareConnection(connection)) soap_serve(connection);
    soap_destroy(connection);
    soap_end(connection);
    {
        // Out of stop()'s reach before the descriptor is closed and its number free for reuse.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_connectionFds.erase(m_connectionFds.find(fd));
    }
    soap_force_closesock(connection);
    soap_free(connection);
    leave();
}

ScriptedReply TestInsurer::nextReply(const std::string& format)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_replies.empty()) return ScriptedReply::response(format, "");
    ScriptedReply reply = m_replies.front();
    if (m_replies.size() > 1) m_replies.pop_front();
    return reply;
}

int TestInsurer::answer(struct soap* soap, const zuv__RARATransaction* request, zuv__RARATransaction* response)
{
    ReceivedRequest got;
    got.wire.swap(InsurerAccess::of(soap)->wire);
    got.soapAction = text(soap->action);
    got.path = soap->path;
    if (soap->ssl) {
        if (X509* peer = SSL_get1_peer_certificate(soap->ssl)) {
            char subject[512] = "";
            X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof subject);
            got.clientSubject = subject;
            X509_free(peer);
        }
        got.resumedSession = SSL_session_reused(soap->ssl) == 1;
    }
    if (request) {
        got.hasFormat = request->Format != nullptr;
        got.format = text(request->Format);
        got.hasValue = request->Value != nullptr;
        got.value = text(request->Value);
    }
    if (const SOAP_ENV__Header* header = soap->header) {
        got.wsaMessageId = text(header->wsa5__MessageID);
        got.wsaTo = text(header->wsa5__To);
        got.wsaAction = text(header->wsa5__Action);
        got.wsaFrom = address(header->wsa5__From);
        got.wsaReplyTo = address(header->wsa5__ReplyTo);
        got.wsaFaultTo = address(header->wsa5__FaultTo);
    }
    if (m_options.security.enabled) recordSecurity(soap, got);
    record(got);

    if (m_hooks.onRequest) {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        if (int rc = m_hooks.onRequest(soap, got)) return rc;
    }
    const ScriptedReply reply = nextReply(got.format);
    InsurerAccess::of(soap)->dripMs = reply.dripMs;
    if (reply.delayMs > 0 && !waitUnlessStopping(reply.delayMs)) return soap_closesock(soap);
    switch (reply.kind) {
    case ScriptedReply::Kind::Raw:
        return sendRaw(soap, reply.rawEnvelope);
    case ScriptedReply::Kind::Fault:
        if (m_options.security.enabled) soap_wsse_delete_Security(soap);
        return sendFault(soap, reply);
    case ScriptedReply::Kind::HttpStatus:
        return sendStatus(soap, reply.httpStatus);
    case ScriptedReply::Kind::Close:
        soap_force_closesock(soap);
        return SOAP_STOP;
    case ScriptedReply::Kind::Response:
        break;
    }
    response->Format = soap_strdup(soap, reply.format.c_str());
    response->Value = soap_strdup(soap, reply.value.c_str());
    // The answer starts from the request's header: its security header (the client's token and
    // signature) must not be echoed, and the addressing headers are rewritten by soap_wsa_reply.
    if (m_options.security.enabled) soap_wsse_delete_Security(soap);
    if (!m_options.wsAddressing) soap->header = nullptr;
    if (m_options.security.enabled) {
        if (int rc = signAnswer(soap)) return rc;
    }
    if (m_options.wsAddressing) return soap_wsa_reply(soap, nullptr, "urn:rara:v1:RARAServiceResponse");
    return SOAP_OK;
}

bool TestInsurer::setUpSecurity()
{
    const SecurityOptions& security = m_options.security;
    soap_register_plugin(m_soap, soap_wsse);
    m_tokenCaFile = security.caFile;
    m_soap->cafile = m_tokenCaFile.c_str();
    FILE* certFile = std::fopen(security.certFile.c_str(), "r");
    if (certFile) {
        m_securityCert = PEM_read_X509(certFile, nullptr, nullptr, nullptr);
        std::fclose(certFile);
    }
    FILE* keyFile = std::fopen(security.keyFile.c_str(), "r");
    if (keyFile) {
        m_securityKey = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
        std::fclose(keyFile);
    }
    if (!m_securityCert || !m_securityKey) {
        m_error = "cannot load the insurer's signing certificate or key";
        return false;
    }
    return true;
}

void TestInsurer::recordSecurity(struct soap* soap, ReceivedRequest& got)
{
    _wsse__Security* security = soap->header ? soap->header->wsse__Security : nullptr;
    got.hasSecurity = security != nullptr;
    if (!security) return;
    got.hasEncryptedKey = security->xenc__EncryptedKey != nullptr;
    got.bodyEncrypted = got.wire.find("EncryptedData") != std::string::npos &&
                        got.wire.find("<zuv:request") == std::string::npos;
    if (_wsse__UsernameToken* token = security->UsernameToken) {
        got.username = text(token->Username);
        if (token->Password) {
            const std::string type = text(token->Password->Type);
            got.passwordType = type.find("Digest") != std::string::npos ? "digest" : "text";
            got.passwordValid = soap_wsse_verify_Password(soap, m_options.security.password.c_str()) == SOAP_OK;
            soap->error = SOAP_OK;
        }
    }
    if (security->BinarySecurityToken) {
        X509* cert = soap_wsse_get_BinarySecurityTokenX509(soap, "X509Token");
        got.hasX509Token = cert != nullptr;
        if (cert) {
            char subject[512] = "";
            X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
            got.tokenSubject = subject;
            X509_free(cert);
        }
        soap->error = SOAP_OK;
    }
    if (ds__SignedInfoType* info = soap_wsse_SignedInfo(soap)) {
        for (int i = 0; i < info->__sizeReference; ++i) {
            const char* uri = info->Reference[i] ? info->Reference[i]->URI : nullptr;
            if (uri) got.signedIds.push_back(uri[0] == '#' ? uri + 1 : uri);
        }
        got.bodySigned = soap_wsse_verify_element(soap, "http://schemas.xmlsoap.org/soap/envelope/", "Body") > 0;
    }
}

int TestInsurer::signAnswer(struct soap* soap)
{
    if (!m_options.security.signAnswers) return SOAP_OK;
    // With addressing, the answer's addressing headers are signed too, as insurers do.
    if (m_options.wsAddressing) soap_wsse_set_wsu_id(soap, "wsa5:RelatesTo wsa5:To wsa5:Action");
    if (soap_wsse_add_BinarySecurityTokenX509(soap, "X509Token", m_securityCert) ||
        soap_wsse_add_KeyInfo_SecurityTokenReferenceX509(soap, "#X509Token") ||
        soap_wsse_sign_body(soap, SOAP_SMD_SIGN_RSA_SHA1, m_securityKey, 0))
        return soap->error;
    return SOAP_OK;
}

bool TestInsurer::waitUnlessStopping(int delayMs)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopSignal.wait_for(lock, std::chrono::milliseconds(delayMs), [&] { return m_stopping.load(); });
}

void TestInsurer::pushReply(ScriptedReply reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(std::move(reply));
}

void TestInsurer::record(const ReceivedRequest& got)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(got);
        while (m_received.size() > m_options.recordLimit) m_received.pop_front();
        ++m_requestCount;
    }
    m_arrived.notify_all();
}

void TestInsurer::recordSent(const char* data, size_t length)
{
    const size_t limit = m_options.recordLimit * 64 * 1024;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.append(data, length);
    if (m_sent.size() > limit) m_sent.erase(0, m_sent.size() - limit / 2);
}

std::vector<ReceivedRequest> TestInsurer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<ReceivedRequest>(m_received.begin(), m_received.end());
}

std::vector<ReceivedRequest> TestInsurer::received(size_t& total) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    total = m_requestCount;
    return std::vector<ReceivedRequest>(m_received.begin(), m_received.end());
}

size_t TestInsurer::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestCount;
}

std::string TestInsurer::sentWire() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

bool TestInsurer::waitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requestCount >= n; });
}

}  // namespace soaptest

// The service operations the generated dispatcher (vivazServer.cpp) calls for the insurer's context.

int __zuv__RARAService(struct soap* soap, zuv__RARATransaction* request, zuv__RARATransaction* response)
{
    return soaptest::InsurerAccess::answer(soap, request, response);
}

// A client never sends a one-way fault to the insurer; accept it without an answer body.
int SOAP_ENV__Fault(struct soap* soap, char*, char*, char*, struct SOAP_ENV__Detail*, struct SOAP_ENV__Code*,
                    struct SOAP_ENV__Reason*, char*, char*, struct SOAP_ENV__Detail*)
{
    return soap_send_empty_response(soap, SOAP_OK);
}
