// tests/support/test_insurer.cpp -- the fake insurer's life: TLS set-up, the gSOAP accept loop, a
// thread per connection, the orderly stop, and the record of what it received and sent.
#include "test_insurer_access.h"

#include "driver/identity/certcache.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <openssl/ssl.h>

#include <chrono>
#include <utility>

namespace soaptest {

namespace {

// soap_sprint_fault renders the context's current fault into the buffer, at most its 1024 bytes.
std::string faultText(struct soap* soap)
{
    char buffer[1024] = "";
    soap_sprint_fault(soap, buffer, sizeof buffer);
    return buffer;
}

} // namespace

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
    return std::string(m_options.certFile.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(m_port) +
           "/rara";
}

bool TestInsurer::setUpTls()
{
    // Without a client CA file the handshake asks for no client certificate; with one, a client
    // must present a certificate those CAs signed.
    const unsigned short flags = m_options.clientCaFile.empty() ? SOAP_SSL_NO_AUTHENTICATION
                                                                : SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION;
    const char* caFile = m_options.clientCaFile.empty() ? nullptr : m_options.clientCaFile.c_str();
    // A session id context lets clients resume their sessions, client certificate included.
    if (soap_ssl_server_context(m_soap, flags, nullptr, nullptr, caFile, nullptr, nullptr, nullptr,
                                "vivaz-test-insurer") ||
        !m_soap->ctx) {
        m_error = "TLS context: " + faultText(m_soap);
        return false;
    }
    if (m_options.maxTlsVersion != 0) {
        // Below TLS 1.2 the security level and the minimum version drop to 0 so the older protocol
        // can be negotiated at all; the maximum then caps what is offered.
        if (m_options.maxTlsVersion < TLS1_2_VERSION) {
            SSL_CTX_set_security_level(m_soap->ctx, 0);
            SSL_CTX_set_min_proto_version(m_soap->ctx, 0);
        }
        SSL_CTX_set_max_proto_version(m_soap->ctx, m_options.maxTlsVersion);
    }
    // Certificate and key come as two files; gSOAP's own loader wants them in one.
    if (SSL_CTX_use_certificate_chain_file(m_soap->ctx, m_options.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_soap->ctx, m_options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        m_error = "cannot load " + m_options.certFile + " / " + m_options.keyFile;
        return false;
    }
    // The client CA certificates are read by every connection's thread.
    identity::settleExtensions(SSL_CTX_get_cert_store(m_soap->ctx));
    return true;
}

bool TestInsurer::start()
{
    // A TLS write to a peer that has gone raises SIGPIPE, on the insurer's side and on the client's:
    // it must give EPIPE, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    // After any failure m_error is set and false returned; stop(), also run by the destructor,
    // frees whatever was made.
    m_soap = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_CANONICAL);
    if (!m_soap) {
        m_error = "no gSOAP context";
        return false;
    }
    soap_set_namespaces(m_soap, namespaces);
    m_soap->bind_flags = SO_REUSEADDR;
    m_soap->socket_flags = MSG_NOSIGNAL;
    m_soap->recv_timeout = 10; // a stuck client cannot hold the insurer for ever
    m_soap->send_timeout = 10;
    // Plugins, security and the onContext hook are applied before TLS and bind, so the copies the
    // accept loop makes start from a fully set-up context.
    if (m_options.wsAddressing) soap_register_plugin(m_soap, soap_wsa);
    if (m_options.security.enabled && !setUpSecurity()) return false;
    if (m_hooks.onContext) m_hooks.onContext(m_soap);
    if (!m_options.certFile.empty() && !setUpTls()) return false;

    // Port 0 lets the kernel choose a free port, read back below with getsockname.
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
    // Kept so stop() can shut the listening socket down from another thread.
    m_listenFd = m_soap->master;

    // The original frecv and fsend are saved before the recording functions replace them, and both
    // are in place before the accept thread starts.
    m_savedRecv = m_soap->frecv;
    m_soap->frecv = InsurerAccess::recordingRecv;
    m_savedSend = m_soap->fsend;
    m_soap->fsend = InsurerAccess::recordingSend;
    m_thread = std::thread(&TestInsurer::acceptLoop, this);
    return true;
}

void TestInsurer::stop()
{
    // Calling stop() twice, or after a failed start(), skips straight to freeing whatever is left.
    if (m_thread.joinable()) {
        {
            // m_stopping is set under m_stopMutex so a thread in waitUnlessStopping cannot miss
            // the wake-up between testing it and waiting.
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_stopping = true;
        }
        m_stopSignal.notify_all();
        ::shutdown(m_listenFd, SHUT_RDWR); // ends a blocked accept
        m_thread.join();
        // Connections in hand finish; one that does not within the grace time is cut.
        std::unique_lock<std::mutex> lock(m_connectionMutex);
        if (!m_connectionsDone.wait_for(lock, std::chrono::seconds(2), [&] { return m_activeConnections == 0; }))
            for (int fd : m_connectionFds) ::shutdown(fd, SHUT_RDWR);
        // This wait has no limit: even after the shutdown each connection thread still runs on to
        // leave().
        m_connectionsDone.wait(lock, [&] { return m_activeConnections == 0; });
    }
    // Freed only once every connection thread has left, since prepareConnection decrypts with
    // m_securityKey.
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
        // A failed accept while running is retried; once stop() has shut the socket down, it ends
        // the loop.
        if (!soap_valid_socket(soap_accept(m_soap))) {
            if (m_stopping) break;
            continue;
        }
        struct soap* connection = soap_copy(m_soap);
        if (connection == nullptr) {
            // With no copy to serve it, the accepted socket is closed and the loop waits for the
            // next client.
            soap_force_closesock(m_soap);
            continue;
        }
        // The copy owns the connection now.
        m_soap->socket = SOAP_INVALID_SOCKET;
        // enter() refuses once stopping: the connection is dropped and the loop ends, since stop()
        // is about to join this thread.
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
    // Runs on the accept thread, which stop() joins before it waits on the count, so every counted
    // connection is waited for.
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
    // Wakes stop(), which checks again whether the count has reached zero.
    m_connectionsDone.notify_all();
}

bool TestInsurer::prepareConnection(struct soap* connection)
{
    // The TLS handshake comes first; with a certificate configured, a failed handshake means the
    // request is never served.
    if (!m_options.certFile.empty() && soap_ssl_accept(connection) != SOAP_OK) return false;
    if (m_options.security.enabled) {
        // Faults and answers start unsigned; only a scripted answer is signed.
        soap_wsse_delete_Security(connection);
        if (m_options.security.requireSignature) {
            // With requireSignature an unsigned or wrongly signed request is refused; otherwise
            // soap_wsse_verify_done turns verification off.
            if (soap_wsse_verify_auto(connection, SOAP_SMD_NONE, nullptr, 0) != SOAP_OK) return false;
        } else {
            soap_wsse_verify_done(connection);
        }
        // Encrypted content is decrypted with the insurer's own key m_securityKey.
        if (soap_wsse_decrypt_auto(connection, SOAP_MEC_ENV_DEC_DES_CBC, m_securityKey, 0) != SOAP_OK) return false;
    }
    if (m_hooks.beforeServe) {
        // Hook calls from different connection threads are serialized; a nonzero result drops the
        // connection unserved.
        std::lock_guard<std::mutex> lock(m_hookMutex);
        if (m_hooks.beforeServe(connection) != 0) return false;
    }
    return true;
}

void TestInsurer::serveConnection(struct soap* connection)
{
    // state lives on this thread's stack and is reached through connection->user until the
    // connection is freed below.
    Connection state;
    state.insurer = this;
    connection->user = &state;
    const int fd = connection->socket;
    // When preparation fails the request is not served, but the clean-up below runs all the same.
    if (prepareConnection(connection)) soap_serve(connection);
    soap_destroy(connection);
    soap_end(connection);
    {
        // Out of stop()'s reach before the descriptor is closed and its number free for reuse.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        // Erases exactly one entry for fd.
        m_connectionFds.erase(m_connectionFds.find(fd));
    }
    soap_force_closesock(connection);
    soap_free(connection);
    // leave() comes last: once the count reaches zero stop() may free m_soap and the insurer
    // itself, so this thread touches nothing after it.
    leave();
}

bool TestInsurer::waitUnlessStopping(int delayMs)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // True when the whole delay passed, false as soon as stop() has begun, so the caller can give
    // up its wait.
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
    // Notified after the lock is released; waitForRequests checks the count itself.
    m_arrived.notify_all();
}

void TestInsurer::recordSent(const char* data, size_t length)
{
    const size_t limit = m_options.recordLimit * 64 * 1024;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.append(data, length);
    // The wire record is capped at recordLimit times 64 KB and, once past it, keeps only the
    // newest half: with recordLimit 4 the limit is 262144, and 262145 bytes shrink to the last
    // 131072.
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
    // Count and snapshot are read under one lock, so total matches the requests the snapshot could
    // include.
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
    // True as soon as n requests have arrived in total, even if older ones have left the record;
    // false on timeout.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requestCount >= n; });
}

} // namespace soaptest
