// relay/xsocket/xsockettls.cpp -- CXSocketTls: contexts, client and server handshakes, TLS reads and
// writes, and reading the peer's certificate for the logs.
#include "relay/xsocket/xsockettls.h"

#include "relay/xsocket/xsocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

namespace {

bool isIpv4Literal(const std::string& host)
{
    struct in_addr a;
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// The first queued TLS error as a socket-layer code; fallback when the library queued none.
unsigned long queuedTlsError(unsigned long fallback)
{
    unsigned long code = CXSocket::sslGetError();
    return code != 0 ? code : fallback;
}

// The library checks a key against the certificate already while loading it; a key that loaded
// but belongs to another certificate is a mismatch, not a bad key file.
bool keyMismatchQueued()
{
    for (;;) {
        unsigned long e = ERR_get_error();
        if (e == 0) return false;
        if (ERR_GET_LIB(e) == ERR_LIB_X509 &&
            (ERR_GET_REASON(e) == X509_R_KEY_VALUES_MISMATCH || ERR_GET_REASON(e) == X509_R_KEY_TYPE_MISMATCH))
            return true;
    }
}

// A protocol version given as its number: hexadecimal after "0x" or "0X", else decimal. The whole
// text must be the number and fit an int; anything else is 0, no known version.
int protoVersionNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned int number = 0; // unsigned: a sign is junk, not a negative version
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number, base);
    if (error != std::errc() || stop != end || number > static_cast<unsigned int>(INT_MAX)) return 0;
    return static_cast<int>(number);
}

// The names a protocol bound may be given by, matched without regard to case.
const struct {
    const char* name;
    int version;
} kProtoVersionNames[] = {
    {"SSLv3", 0x300}, {"TLSv1", 0x301}, {"TLSv1.0", 0x301}, {"TLSv1.1", 0x302}, {"TLSv1.2", 0x303}, {"TLS_MAX", 0x304},
};

} // namespace

CXSocketTls::CXSocketTls(CXSocket& owner) : m_owner(owner) {}

CXSocketTls::~CXSocketTls()
{
    shutdown();
    wipePassword();
}

void CXSocketTls::wipePassword()
{
    if (!m_password.empty()) OPENSSL_cleanse(&m_password[0], m_password.size());
    m_password.clear();
}

void CXSocketTls::setPassword(const char* password)
{
    wipePassword();
    if (password) m_password = password;
}

void CXSocketTls::setCertFiles(const char* cert, const char* ca, const char* key)
{
    m_certFile = cert ? cert : "";
    m_caFile = ca && *ca ? ca : m_certFile;
    m_keyFile = key && *key ? key : m_certFile;
}

int CXSocketTls::protoVersionByName(const char* name)
{
    if (!name || !*name) return 0;
    for (const auto& n : kProtoVersionNames)
        if (strcasecmp(name, n.name) == 0) return n.version;
    return protoVersionNumber(name);
}

std::string CXSocketTls::protoVersionNames()
{
    std::string names;
    for (const auto& n : kProtoVersionNames) names += (names.empty() ? "" : ", ") + std::string(n.name);
    return names;
}

int CXSocketTls::copyPassword(char* buf, int size) const
{
    if (!buf || size <= 0) return 0;
    std::memset(buf, 0, size);
    int n = static_cast<int>(std::min(m_password.size(), static_cast<size_t>(size - 1)));
    std::memcpy(buf, m_password.data(), n);
    return n;
}

// ---- contexts --------------------------------------------------------------------------------

// The owner's choice when it made one; otherwise a client verifies its server and a server does
// not ask for client certificates.
int CXSocketTls::verifiesPeer(Role role) const
{
    return m_verify < 0 ? role == Role::Client : m_verify;
}

unsigned long CXSocketTls::sslInitCtx(Role role)
{
    if (m_ctx && m_role == role) return 0;
    m_ctx.reset(SSL_CTX_new(role == Role::Client ? TLS_client_method() : TLS_server_method()));
    m_role = role;
    unsigned long code = m_ctx ? setProtoBounds() : queuedTlsError(EINVAL);
    if (code == 0) {
        SSL_CTX_set_options(m_ctx.get(), SSL_OP_ALL);
        code = loadOwnCertificate();
    }
    if (code == 0) code = sslVerificationSetup(role);
    if (code == 0) {
        // The connection starts with a clean slate: nothing the set-up left queued is its error.
        ERR_clear_error();
        errno = 0;
        return 0;
    }
    // A half-built context is never kept: the next handshake would run without the certificate
    // or the verification that failed to load here.
    m_ctx.reset();
    m_role = Role::None;
    return code;
}

// No bound below TLS 1.2 unless the owner asks for one.
unsigned long CXSocketTls::setProtoBounds()
{
    int minProto = m_minProto != 0 ? m_minProto : TLS1_2_VERSION;
    if (SSL_CTX_set_min_proto_version(m_ctx.get(), minProto) != 1) return queuedTlsError(EINVAL);
    if (m_maxProto != 0 && SSL_CTX_set_max_proto_version(m_ctx.get(), m_maxProto) != 1) return queuedTlsError(EINVAL);
    return 0;
}

unsigned long CXSocketTls::loadOwnCertificate()
{
    if (m_certFile.empty()) return 0;
    SSL_CTX* ctx = m_ctx.get();
    SSL_CTX_set_default_passwd_cb(ctx, CXSocket::sslPasswdCbFunc);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, &m_owner);
    if (SSL_CTX_use_certificate_chain_file(ctx, m_certFile.c_str()) != 1) return XSOCK_BAD_CERT_FILE;
    if (SSL_CTX_use_PrivateKey_file(ctx, m_keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return keyMismatchQueued() ? XSOCK_KEY_MISMATCH : XSOCK_BAD_KEY_FILE;
    if (SSL_CTX_check_private_key(ctx) != 1) return XSOCK_KEY_MISMATCH;
    return 0;
}

unsigned long CXSocketTls::sslVerificationSetup(Role role)
{
    SSL_CTX* ctx = m_ctx.get();
    if (!verifiesPeer(role)) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return 0;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, CXSocket::sslVerifyCbFunc);
    const std::string& trusted = !m_caFile.empty() ? m_caFile : m_certFile;
    if (!trusted.empty() && SSL_CTX_load_verify_locations(ctx, trusted.c_str(), nullptr) != 1)
        return XSOCK_BAD_CERT_FILE;
    // A server trusts only the CA file it was given for its clients; a client also trusts the
    // system's CA store for the servers it reaches.
    if (role == Role::Client) SSL_CTX_set_default_verify_paths(ctx);
    return 0;
}

// The verification call-back finds the owning socket in the connection's application data.
unsigned long CXSocketTls::newConnection(int fd)
{
    m_peerCert.reset();
    m_ssl.reset(SSL_new(m_ctx.get()));
    if (!m_ssl || SSL_set_fd(m_ssl.get(), fd) != 1) {
        m_ssl.reset();
        return queuedTlsError(EINVAL);
    }
    SSL_set_app_data(m_ssl.get(), &m_owner);
    return 0;
}

// The server must prove the name (or address) we connected to; a name also goes out as SNI.
unsigned long CXSocketTls::setPeerNameCheck(const std::string& host)
{
    SSL* ssl = m_ssl.get();
    const bool literal = isIpv4Literal(host);
    if (!host.empty() && !literal && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return queuedTlsError(EINVAL);
    if (!verifiesPeer(Role::Client)) return 0;
    if (host.empty()) return EDESTADDRREQ;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())
                     : SSL_set1_host(ssl, host.c_str());
    return ok == 1 ? 0 : queuedTlsError(EINVAL);
}

// ---- handshakes ------------------------------------------------------------------------------

// Drives a handshake step on the non-blocking descriptor until it completes, fails or the
// deadline passes (timeoutCode). A failed handshake keeps its connection until shutdown().
unsigned long CXSocketTls::handshake(int fd, int (*step)(SSL*), Deadline deadline, unsigned long timeoutCode)
{
    using namespace std::chrono;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int r = step(m_ssl.get());
        int sysErr = errno;
        if (r == 1) return 0;
        int e = SSL_get_error(m_ssl.get(), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            long long left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) return timeoutCode;
            struct pollfd p = {fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            int w = ::poll(&p, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            if (w == 0) return timeoutCode;
            if (p.revents & (POLLERR | POLLNVAL)) return ECONNRESET;
            continue;
        }
        unsigned long code = e == SSL_ERROR_SYSCALL && sysErr != 0 ? sysErr : CXSocket::sslGetError();
        // Neither the system nor the library names a cause: the peer went away mid-handshake.
        return code != 0 ? code : ECONNRESET;
    }
}

unsigned long CXSocketTls::connect(int fd, const std::string& host, Deadline deadline)
{
    unsigned long code = sslInitCtxClient();
    if (code == 0) code = newConnection(fd);
    if (code == 0) code = setPeerNameCheck(host);
    if (code != 0) return code;
    SSL_set_connect_state(m_ssl.get());
    return handshake(fd, SSL_connect, deadline, ETIMEDOUT);
}

unsigned long CXSocketTls::accept(int fd, Deadline deadline)
{
    unsigned long code = sslInitCtxServer();
    if (code == 0) code = newConnection(fd);
    if (code != 0) return code;
    SSL_set_accept_state(m_ssl.get());
    code = handshake(fd, SSL_accept, deadline, XSOCK_ACCEPT_TIMEOUT);
    if (code == 0) m_peerCert.reset(SSL_get1_peer_certificate(m_ssl.get()));
    return code;
}

// No closing alert: the peer learns of the end from the TCP close.
void CXSocketTls::shutdown()
{
    m_peerCert.reset();
    m_ssl.reset();
}

// ---- transfers -------------------------------------------------------------------------------

int CXSocketTls::transfer(Io io, void* buf, int len, unsigned long& code)
{
    code = 0;
    ERR_clear_error();
    errno = 0;
    int r = io == Io::Write  ? SSL_write(m_ssl.get(), buf, len)
            : io == Io::Peek ? SSL_peek(m_ssl.get(), buf, len)
                             : SSL_read(m_ssl.get(), buf, len);
    int sysErr = errno;
    if (r > 0) return r;
    switch (SSL_get_error(m_ssl.get(), r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        code = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (sysErr != 0) {
            code = sysErr;
            return -1;
        }
        code = CXSocket::sslGetError();
        return code != 0 ? -1 : 0;
    default:
        // A peer that closes without a closing alert shows up as a protocol error; to the
        // session it is the same as a closed connection.
        if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return 0;
        }
        code = queuedTlsError(ECONNRESET);
        return -1;
    }
}

// ---- certificates ----------------------------------------------------------------------------

std::string CXSocketTls::protocolName() const
{
    return m_ssl ? SSL_get_version(m_ssl.get()) : "";
}

X509* CXSocketTls::peerCertificate(int index) const
{
    if (!m_ssl || index < 0) return nullptr;
    if (index == 0) return SSL_get1_peer_certificate(m_ssl.get());
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(m_ssl.get());
    return chain && index < sk_X509_num(chain) ? sk_X509_value(chain, index) : nullptr;
}

X509* CXSocketTls::ownCertificate() const
{
    return m_ssl ? SSL_get_certificate(m_ssl.get()) : nullptr;
}

std::string CXSocketTls::subjectLine(X509* cert)
{
    if (!cert) return "";
    char buf[1024] = {0};
    return X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf) ? buf : "";
}

std::string CXSocketTls::subjectField(const std::string& subject, const char* field)
{
    if (!field || !*field) return "";
    const std::string key = "/" + std::string(field) + "=";
    size_t at = subject.find(key);
    if (at == std::string::npos) return "";
    size_t from = at + key.size();
    size_t to = subject.find('/', from);
    return subject.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool allDigits(const unsigned char* s, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isdigit(s[i])) return false;
    return true;
}

int pairAt(const unsigned char* s)
{
    return (s[0] - '0') * 10 + (s[1] - '0');
}

std::string printTime(int month, int day, int hour, int minute, int second, int year, bool gmt)
{
    if (month < 1 || month > 12) return "";
    char buf[64];
    // NOLINTNEXTLINE(cert-err33-c): the buffer fits the date
    std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d %d%s", kMonths[month - 1], day, hour, minute, second, year,
                  gmt ? " GMT" : "");
    return buf;
}

// YYMMDDhhmm[ss]...: years below 50 are 20YY.
std::string printUtcTime(const unsigned char* v, int len)
{
    if (len < 10 || !allDigits(v, 10)) return "";
    int year = pairAt(v);
    year += year < 50 ? 2000 : 1900;
    int second = len >= 12 && allDigits(v + 10, 2) ? pairAt(v + 10) : 0;
    return printTime(pairAt(v + 2), pairAt(v + 4), pairAt(v + 6), pairAt(v + 8), second, year, v[len - 1] == 'Z');
}

// YYYYMMDDhhmm[ss]...
std::string printGeneralizedTime(const unsigned char* v, int len)
{
    if (len < 12 || !allDigits(v, 12)) return "";
    int second = len >= 14 && allDigits(v + 12, 2) ? pairAt(v + 12) : 0;
    return printTime(pairAt(v + 4), pairAt(v + 6), pairAt(v + 8), pairAt(v + 10), second,
                     pairAt(v) * 100 + pairAt(v + 2), v[len - 1] == 'Z');
}

} // namespace

std::string CXSocketTls::timeText(const ASN1_TIME* time)
{
    std::string text;
    if (time) {
        const unsigned char* v = ASN1_STRING_get0_data(time);
        int len = ASN1_STRING_length(time);
        if (v && ASN1_STRING_type(time) == V_ASN1_UTCTIME)
            text = printUtcTime(v, len);
        else if (v && ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME)
            text = printGeneralizedTime(v, len);
    }
    return text.empty() ? "(Bad time value)" : text;
}
