// relay/xsocket/xsocket.cpp -- CXSocket: TCP connect/accept/transfer with time-outs, the layer's
// error texts, and the TLS entry points, which hand the TLS work to the socket's CXSocketTls.
#include "relay/xsocket/xsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

const XSocketErrorMsg CXSocket::XSocketErrorMsgs[] = {
    {XSOCK_BAD_CERT_FILE, "SSL bad or missing certificate file."},
    {XSOCK_BAD_KEY_FILE, "SSL bad or missing private key file."},
    {XSOCK_KEY_MISMATCH, "SSL private key does not match certificate."},
    {XSOCK_UNEXPECTED_INPUT, "Unexpected input."},
    {XSOCK_READ_TIMEOUT, "Read timeout."},
    {XSOCK_WRITE_TIMEOUT, "Write timeout."},
    {XSOCK_ACCEPT_TIMEOUT, "SSL accept timeout."},
    {0, nullptr},
};

std::atomic<int> CXSocket::initialized{0};
std::atomic<int> CXSocket::sslInitialized{0};
std::atomic<int> CXSocket::sslLibLoaded{0};

namespace {

// Time-outs are measured on the monotonic clock: a pinned or stepped wall clock must neither
// stretch nor cut a network wait.
long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

long long deadlineAfter(long seconds)
{
    return nowMs() + static_cast<long long>(std::max(seconds, 0L)) * 1000;
}

CXSocketTls::Deadline tlsDeadlineAfter(long seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0L));
}

int msUntil(long long deadlineMs)
{
    long long left = deadlineMs - nowMs();
    return static_cast<int>(std::clamp(left, 0LL, static_cast<long long>(INT_MAX)));
}

int secondsToMs(long seconds)
{
    long long ms = static_cast<long long>(seconds) * 1000;
    return static_cast<int>(std::clamp(ms, 0LL, static_cast<long long>(INT_MAX)));
}

// One poll on one descriptor. Returns poll's result; on -1 err holds the cause.
int pollOne(int fd, short events, int timeoutMs, short& revents, int& err)
{
    struct pollfd p = {fd, events, 0};
    int r = ::poll(&p, 1, timeoutMs);
    err = r < 0 ? errno : 0;
    revents = p.revents;
    return r;
}

// A readable socket in select's sense: data, end of stream or a pending error.
bool readable(short revents)
{
    return (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string systemErrorText(unsigned long code)
{
    char buf[256] = {0};
    int num = code > INT_MAX ? INT_MAX : static_cast<int>(code);
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(num, buf, sizeof buf);
#else
    if (strerror_r(num, buf, sizeof buf) != 0) std::snprintf(buf, sizeof buf, "Unknown error %d", num);
    return buf;
#endif
}

bool isDottedAddress(const char* host)
{
    return std::strspn(host, "0123456789.") == std::strlen(host);
}

// transfer()'s result for a peer that has ended the stream.
const int kClosed = 0;

} // namespace

CXSocket::CXSocket(int fd) : m_fd(fd) {}

CXSocket::~CXSocket()
{
    // Released whether or not the layer is still initialised: a descriptor or TLS context left
    // behind here would leak for the rest of the process's life. The context goes with m_tls.
    close();
}

int CXSocket::initialize(int tls)
{
    initialized = 1;
    if (tls) {
        sslInitialized = 1;
        // OpenSSL seeds its random generator from the operating system; nothing of ours (least of
        // all the clock) is fed to it as entropy.
        // The error texts must be loaded: sslGetError() skips errors that have none.
        if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
            return static_cast<int>(ERR_get_error() + sslErrorOffset);
        sslLoadLibs();
    }
    return 0;
}

void CXSocket::cleanup()
{
    initialized = 0;
    sslInitialized = 0;
}

void CXSocket::sslLoadLibs()
{
    sslLibLoaded = 1;
}

void CXSocket::sslUnloadLibs()
{
    sslLibLoaded = 0;
}

void CXSocket::sslSetPassword(const char* password)
{
    m_tls.setPassword(password);
}

void CXSocket::sslSetCertFile(const char* cert, const char* ca, const char* key)
{
    m_tls.setCertFiles(cert, ca, key);
}

int CXSocket::sslGetProtoVersionByName(const char* name)
{
    return CXSocketTls::protoVersionByName(name);
}

std::string CXSocket::sslGetProtoVersionNames()
{
    return CXSocketTls::protoVersionNames();
}

// ---- errors ----------------------------------------------------------------------------------

unsigned long CXSocket::setError(unsigned long code)
{
    m_error = code;
    if (code == 0) {
        ERR_clear_error();
        errno = 0;
    }
    return code;
}

std::string CXSocket::getErrorMsg(unsigned long code)
{
    if (code == 0) return "";
    if (code >= static_cast<unsigned long>(sslErrorOffset)) return sslGetErrorMsg(code);
    for (const XSocketErrorMsg* row = XSocketErrorMsgs; row->code != 0; ++row)
        if (row->code == code) return row->text;
    return systemErrorText(code);
}

unsigned long CXSocket::sslGetError()
{
    if (!sslLibLoaded) return 0;
    while (unsigned long e = ERR_get_error()) {
        if (ERR_reason_error_string(e)) return e + sslErrorOffset;
    }
    return 0;
}

std::string CXSocket::sslGetErrorMsg(unsigned long code)
{
    if (code < static_cast<unsigned long>(sslErrorOffset)) return "";
    const char* reason = ERR_reason_error_string(code - sslErrorOffset);
    if (!reason || !*reason) return "";
    std::string text = std::strncmp(reason, "ssl", 3) == 0 ? "SSL" + std::string(reason + 3)
                                                           : "SSL " + std::string(reason);
    if (text.back() != '.') text += '.';
    return text;
}

// ---- plain TCP -------------------------------------------------------------------------------

int CXSocket::makeSocket()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return m_fd < 0 ? setErrorFail(errno) : 0;
}

int CXSocket::setNonBlockingKeepAlive()
{
    int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0) return setErrorFail(errno);
    int on = 1;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) return setErrorFail(errno);
    return 0;
}

// A host of digits and dots is an address as written; anything else is looked up by name and
// its first IPv4 address taken.
int CXSocket::resolve(const char* host, struct in_addr* addr)
{
    if (!host) return setErrorFail(EADDRNOTAVAIL);
    if (isDottedAddress(host)) return ::inet_pton(AF_INET, host, addr) == 1 ? 0 : setErrorFail(EADDRNOTAVAIL);
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return setErrorFail(EADDRNOTAVAIL);
    *addr = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return 0;
}

// Waits for a started non-blocking connect; its outcome is what the kernel recorded (SO_ERROR).
int CXSocket::waitConnected()
{
    setError(0);
    long long deadline = deadlineAfter(m_connectTimeout);
    for (;;) {
        short revents = 0;
        int err = 0;
        int r = pollOne(m_fd, POLLIN | POLLOUT, msUntil(deadline), revents, err);
        if (r < 0 && err == EINTR) continue;
        if (r < 0) return setErrorFail(err);
        if (r == 0) return setErrorFail(ETIMEDOUT);
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &len) < 0) return setErrorFail(errno);
        return soError != 0 ? setErrorFail(soError) : 0;
    }
}

int CXSocket::connect(const char* host, unsigned short port)
{
    setError(0);
    if (m_fd < 0 && makeSocket() != 0) return -1;
    if (setNonBlockingKeepAlive() != 0) return -1;
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (resolve(host, &sa.sin_addr) != 0) return -1;
    m_peerHost = host;

    if (::connect(m_fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        int err = errno;
        if (err != EINPROGRESS && err != EAGAIN) return setErrorFail(err);
        if (waitConnected() != 0) return -1;
    }
    return m_sslEnabled ? sslConnect() : 0;
}

int CXSocket::accept(int listenFd)
{
    setError(0);
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return setErrorFail(errno);
    if (m_fd >= 0) close();
    m_fd = fd;
    if (m_sslEnabled) return sslAccept(-1) == 0 ? 0 : -1;
    return setNonBlockingKeepAlive();
}

// One read, peek or write, TLS or plain, without waiting. Returns bytes (> 0), kClosed when the
// peer has ended the stream, or -1 with code: EAGAIN (not ready yet), EINTR, another errno, or
// 20000 plus the TLS library's code.
int CXSocket::transfer(Io io, void* buf, int len, unsigned long& code)
{
    code = 0;
    // TLS configured but no handshake made (or it failed): nothing goes over in plain text.
    if (m_sslEnabled && !m_tls.active()) {
        code = ENOTCONN;
        return -1;
    }
    if (m_tls.active()) return m_tls.transfer(io, buf, len, code);
    ssize_t r = io == Io::Write ? ::send(m_fd, buf, len, MSG_NOSIGNAL)
                                : ::recv(m_fd, buf, len, io == Io::Peek ? MSG_PEEK : 0);
    if (r > 0) return static_cast<int>(r);
    if (r == 0) return kClosed;
    code = errno == EWOULDBLOCK ? EAGAIN : errno;
    return -1;
}

int CXSocket::peek(void* buf, int size, long timeout)
{
    setError(0);
    char internal[512];
    if (!buf || size <= 0) {
        buf = internal;
        size = sizeof internal;
    }
    unsigned long code = 0;
    if (m_tls.active()) {
        int r = transfer(Io::Peek, buf, size, code);
        if (r > 0) return r;
    }
    setError(0);
    if (timeout < 0) return setErrorFail(EINVAL);
    short revents = 0;
    int err = 0;
    int w = pollOne(m_fd, POLLIN, secondsToMs(timeout), revents, err);
    if (w < 0) return setErrorFail(err);
    if (w == 0 || !readable(revents)) return 0;
    int r = transfer(Io::Peek, buf, size, code);
    if (r > 0) return r;
    if (r == kClosed) return setErrorFail(ECONNRESET);
    // Only TLS records without application data (such as session tickets) were waiting.
    if (code == EAGAIN) return 0;
    return setErrorFail(code);
}

bool CXSocket::connected()
{
    return peek(nullptr, 0, 0) != -1;
}

// Before a write: the peer must not have sent anything we have not read (a closed peer shows as
// readable too). On TLS the readable bytes may be TLS records without data (session tickets
// after a TLS 1.3 handshake), which the TLS layer consumes here. 1: go on and write; 0:
// interrupted; -1: refused with the error recorded.
int CXSocket::sendReadyCheck(long long deadlineMs)
{
    for (;;) {
        short revents = 0;
        int err = 0;
        bool tlsPending = m_tls.hasPending();
        int w = tlsPending ? 1 : pollOne(m_fd, POLLOUT | POLLIN, msUntil(deadlineMs), revents, err);
        if (w < 0) return err == EINTR ? 0 : setErrorFail(err);
        if (w == 0) return setErrorFail(XSOCK_WRITE_TIMEOUT);
        if (!tlsPending && !readable(revents)) return 1;
        if (!m_tls.active()) {
            char c;
            ssize_t r = ::recv(m_fd, &c, 0, MSG_PEEK);
            if (r < 0 && errno == EINTR) return 0;
            return setErrorFail(r < 0 && errno != 0 ? errno : ECONNRESET);
        }
        char c;
        unsigned long code = 0;
        int r = transfer(Io::Peek, &c, 1, code);
        if (r > 0 || r == kClosed) return setErrorFail(ECONNRESET);
        if (code == EINTR) return 0;
        if (code != EAGAIN) return setErrorFail(code);
        // Records without data were consumed; wait again for what is left.
    }
}

// One write of len bytes; a TLS write or a full send buffer that asks to wait is retried with
// the same bytes until the deadline.
int CXSocket::writeUntilDone(const void* buf, int len, long long deadlineMs)
{
    for (;;) {
        unsigned long code = 0;
        int r = transfer(Io::Write, const_cast<void*>(buf), len, code);
        if (r > 0) return r;
        if (r == kClosed) return setErrorFail(ECONNRESET);
        if (code == EINTR) return 0;
        if (code != EAGAIN) return setErrorFail(code);
        short revents = 0;
        int err = 0;
        int w = pollOne(m_fd, POLLOUT | POLLIN, msUntil(deadlineMs), revents, err);
        if (w < 0) return err == EINTR ? 0 : setErrorFail(err);
        if (w == 0) return setErrorFail(XSOCK_WRITE_TIMEOUT);
    }
}

int CXSocket::send(const void* buf, int len)
{
    setError(0);
    if (!buf) return setErrorFail(EINVAL);
    if (len == 0) len = static_cast<int>(std::strlen(static_cast<const char*>(buf)));
    if (len < 0) return setErrorFail(EINVAL);
    if (m_readWriteTimeout < 0) return setErrorFail(EINVAL);
    long long deadline = deadlineAfter(m_readWriteTimeout);
    int ready = sendReadyCheck(deadline);
    if (ready <= 0) return ready == 0 ? 0 : -1;
    if (len == 0) return 0;
    return writeUntilDone(buf, len, deadline);
}

int CXSocket::recv(void* buf, int size)
{
    setError(0);
    if (!buf || size <= 0) return setErrorFail(EINVAL);
    std::memset(buf, 0, size);
    const bool limited = m_readWriteTimeout > 0;
    long long deadline = deadlineAfter(m_readWriteTimeout);
    for (bool retry = false;; retry = true) {
        unsigned long code = 0;
        if (m_tls.active()) {
            int r = transfer(Io::Read, buf, size, code);
            if (r > 0) return r;
            if (r == kClosed) return setErrorFail(ECONNRESET);
            if (code == EINTR) return 0;
            if (code != EAGAIN) return setErrorFail(code);
        }
        setError(0);
        if (limited && retry && msUntil(deadline) == 0) return setErrorFail(XSOCK_READ_TIMEOUT);
        short revents = 0;
        int err = 0;
        int w = pollOne(m_fd, POLLIN, limited ? msUntil(deadline) : -1, revents, err);
        if (w <= 0) {
            if (err == EINTR) return 0;
            return setErrorFail(err != 0 ? static_cast<unsigned long>(err) : XSOCK_READ_TIMEOUT);
        }
        int r = transfer(Io::Read, buf, size, code);
        if (r > 0) return r;
        if (r == kClosed) return setErrorFail(ECONNRESET);
        if (code == EINTR) return 0;
        if (code != EAGAIN) return setErrorFail(code);
    }
}

// Reads what the peer still sent (at most 1026 bytes, a byte a millisecond) so that closing does
// not turn into a reset that could destroy our own last bytes in flight. Raw bytes: the TLS
// connection is already gone.
void CXSocket::drainInput()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char c;
    for (int n = 0; n < 1026; ++n) {
        short revents = 0;
        int err = 0;
        if (pollOne(m_fd, POLLIN, 0, revents, err) != 1 || !(revents & POLLIN)) break;
        if (::recv(m_fd, &c, 1, MSG_DONTWAIT) <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CXSocket::close()
{
    if (m_fd < 0) return;
    unsigned long kept = m_error;
    m_tls.shutdown();
    ::shutdown(m_fd, SHUT_WR);
    drainInput();
    ::shutdown(m_fd, SHUT_RD);
    // Called once: on Linux the descriptor is gone even when close reports an error, and a retry
    // could close a descriptor another thread has just been given.
    ::close(m_fd);
    m_fd = -1;
    m_peerHost.clear();
    setError(kept);
}

// ---- TLS -------------------------------------------------------------------------------------

int CXSocket::sslConnect()
{
    if (!m_sslEnabled) return 0;
    setError(0);
    // A connection configured for TLS never goes on in plain text.
    if (!sslLibLoaded) return setErrorFail(ENOPROTOOPT);
    unsigned long code = m_tls.connect(m_fd, m_peerHost, tlsDeadlineAfter(m_connectTimeout));
    return code != 0 ? setErrorFail(code) : static_cast<int>(setError(0));
}

int CXSocket::sslAccept(int fd)
{
    CXSocketTls::Deadline deadline = tlsDeadlineAfter(m_connectTimeout);
    if (!m_sslEnabled) return 0;
    if (fd != -1) m_fd = fd;
    setError(0);
    if (!sslLibLoaded) return setErrorFail(ENOPROTOOPT);
    if (setNonBlockingKeepAlive() != 0) return -1;
    unsigned long code = m_tls.accept(m_fd, deadline);
    return code != 0 ? setErrorFail(code) : static_cast<int>(setError(0));
}

int CXSocket::sslPasswdCbFunc(char* buf, int size, int rwflag, void* userdata)
{
    return userdata ? static_cast<CXSocket*>(userdata)->sslPasswordCallback(buf, size, rwflag) : 0;
}

int CXSocket::sslPasswordCallback(char* buf, int size, int /*rwflag*/)
{
    return m_tls.copyPassword(buf, size);
}

int CXSocket::sslVerifyCbFunc(int preverify, X509_STORE_CTX* store)
{
    SSL* ssl = store ? static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()))
                     : nullptr;
    CXSocket* socket = ssl ? static_cast<CXSocket*>(SSL_get_app_data(ssl)) : nullptr;
    return socket ? socket->sslVerifyCallback(preverify, store) : preverify;
}

// The library's verdict stands; a subclass may look at the chain but must not loosen it.
int CXSocket::sslVerifyCallback(int preverify, X509_STORE_CTX* /*store*/)
{
    return preverify;
}

std::string CXSocket::sslGetNegotiatedProtoVersionName() const
{
    return m_tls.protocolName();
}

// Certificates are read only while TLS is on.
X509* CXSocket::sslGetPeerCertificate(int index) const
{
    return m_sslEnabled ? m_tls.peerCertificate(index) : nullptr;
}
X509* CXSocket::sslGetCertificate() const
{
    return m_sslEnabled ? m_tls.ownCertificate() : nullptr;
}
void CXSocket::sslFreeCertificate(X509* cert)
{
    X509_free(cert);
} // nothing for nullptr

std::string CXSocket::sslGetPeerSubjectField(const char* field) const
{
    openssl::X509Ptr cert(sslGetPeerCertificate(0));
    return cert ? sslGetX509NameField(sslGetX509SubjectInfo(cert.get()), field) : "";
}

// The certificate texts for the logs are read by CXSocketTls.
std::string CXSocket::sslGetX509SubjectInfo(X509* cert)
{
    return CXSocketTls::subjectLine(cert);
}
std::string CXSocket::sslGetX509NameField(const std::string& subject, const char* field)
{
    return CXSocketTls::subjectField(subject, field);
}
std::string CXSocket::sslGetX509ValidFrom(X509* cert)
{
    return ASN1_TimeToStr(cert ? X509_get0_notBefore(cert) : nullptr);
}
std::string CXSocket::sslGetX509ValidTo(X509* cert)
{
    return ASN1_TimeToStr(cert ? X509_get0_notAfter(cert) : nullptr);
}
std::string CXSocket::ASN1_TimeToStr(const ASN1_TIME* time)
{
    return CXSocketTls::timeText(time);
}

// ---- addresses -------------------------------------------------------------------------------

namespace {

bool endpoint(int fd, bool peer, struct sockaddr_in& sa)
{
    socklen_t len = sizeof sa;
    if (fd < 0) return false;
    int r = peer ? ::getpeername(fd, reinterpret_cast<struct sockaddr*>(&sa), &len)
                 : ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
    return r == 0 && sa.sin_family == AF_INET;
}

std::string dotted(int fd, bool peer)
{
    struct sockaddr_in sa = {};
    char text[INET_ADDRSTRLEN] = {0};
    if (!endpoint(fd, peer, sa) || !::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) return "unknown";
    return text;
}

int portOf(int fd, bool peer)
{
    struct sockaddr_in sa = {};
    return endpoint(fd, peer, sa) ? ntohs(sa.sin_port) : 0;
}

} // namespace

std::string CXSocket::getPeerName() const
{
    return dotted(m_fd, true);
}
std::string CXSocket::getHostName() const
{
    return dotted(m_fd, false);
}
int CXSocket::getPeerPort() const
{
    return portOf(m_fd, true);
}
int CXSocket::getHostPort() const
{
    return portOf(m_fd, false);
}

std::string CXSocket::getMaskedName(const char* address, const char* mask)
{
    struct in_addr a, m;
    if (!address || !mask || ::inet_pton(AF_INET, address, &a) != 1 || ::inet_pton(AF_INET, mask, &m) != 1) return "";
    a.s_addr &= m.s_addr;
    char text[INET_ADDRSTRLEN] = {0};
    return ::inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}
