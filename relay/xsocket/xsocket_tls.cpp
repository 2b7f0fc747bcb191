// relay/xsocket/xsocket_tls.cpp -- CXSocket's TLS half: contexts, client and server handshakes,
// OpenSSL call-backs, and reading the peer's certificate for the logs.
#include "relay/xsocket/xsocket.h"

#include <arpa/inet.h>
#include <poll.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Steady-clock milliseconds: the clock only moves forward, so a change of the wall clock neither
// stretches nor cuts a handshake deadline.
long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool isIpv4Literal(const std::string& host)
{
    struct in_addr a;
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// The library checks a key against the certificate already while loading it; a key that loaded
// but belongs to another certificate is a mismatch, not a bad key file.
bool keyMismatchQueued()
{
    // Pops queued errors oldest first until one is an X509 key mismatch or the queue is empty;
    // entries after a match stay queued.
    for (;;) {
        unsigned long e = ERR_get_error();
        if (e == 0) return false;
        if (ERR_GET_LIB(e) == ERR_LIB_X509 &&
            (ERR_GET_REASON(e) == X509_R_KEY_VALUES_MISMATCH || ERR_GET_REASON(e) == X509_R_KEY_TYPE_MISMATCH))
            return true;
    }
}

}  // namespace

// ---- contexts --------------------------------------------------------------------------------

// The owner's choice when it made one; otherwise a client verifies its server and a server does
// not ask for client certificates.
int CXSocket::verifiesPeer(CtxRole role) const
{
    // m_sslVerify below zero means no choice was made: a Client gets 1 and a Server gets 0; 0 or 1
    // is returned as set.
    return m_sslVerify < 0 ? role == CtxRole::Client : m_sslVerify;
}

int CXSocket::sslInitCtx(CtxRole role)
{
    // A context of the same role is reused as it is, so certificate, bound or verification
    // settings changed after it was built do not reach it until the role changes.
    if (m_ctx && m_ctxRole == role) return 0;
    if (!sslLibLoaded) return setErrorFail(ENOPROTOOPT);
    m_ctx.reset(SSL_CTX_new(role == CtxRole::Client ? TLS_client_method() : TLS_server_method()));
    m_ctxRole = role;
    // A null context from SSL_CTX_new reports the library's queued error, or EINVAL when it queued
    // none.
    int rc = m_ctx ? sslSetProtoBounds() : failWithTlsError();
    if (rc == 0) {
        // SSL_OP_ALL turns on the library's work-arounds for known peer bugs.
        SSL_CTX_set_options(m_ctx.get(), SSL_OP_ALL);
        rc = sslLoadOwnCertificate();
    }
    if (rc == 0) rc = sslVerificationSetup(role);
    // setError(0) also empties the TLS error queue and errno, so leftovers from loading files are
    // not taken for a later call's cause; it returns 0.
    if (rc == 0) return static_cast<int>(setError(0));
    // A half-built context is never kept: the next handshake would run without the certificate
    // or the verification that failed to load here.
    m_ctx.reset();
    m_ctxRole = CtxRole::None;
    return -1;
}

// No bound below TLS 1.2 unless the owner asks for one.
int CXSocket::sslSetProtoBounds()
{
    // With no minimum set, TLS 1.2 is the floor; a maximum of 0 leaves the library's highest
    // version in force.
    int minProto = m_minProto != 0 ? m_minProto : TLS1_2_VERSION;
    if (SSL_CTX_set_min_proto_version(m_ctx.get(), minProto) != 1) return failWithTlsError();
    if (m_maxProto != 0 && SSL_CTX_set_max_proto_version(m_ctx.get(), m_maxProto) != 1) return failWithTlsError();
    return 0;
}

int CXSocket::failWithTlsError()
{
    // A library error comes back as its code plus 20000; with an empty queue the cause becomes
    // EINVAL.
    unsigned long code = sslGetError();
    return setErrorFail(code != 0 ? code : EINVAL);
}

int CXSocket::sslLoadOwnCertificate()
{
    // Without a certificate file nothing is loaded and the context offers no certificate of its
    // own.
    if (m_certFile.empty()) return 0;
    SSL_CTX* ctx = m_ctx.get();
    // The pass-phrase call-back must be in place before the key is read, because an encrypted PEM
    // key asks for its phrase while SSL_CTX_use_PrivateKey_file runs; the userdata leads it back
    // to this object.
    SSL_CTX_set_default_passwd_cb(ctx, sslPasswdCbFunc);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, this);
    if (SSL_CTX_use_certificate_chain_file(ctx, m_certFile.c_str()) != 1) return setErrorFail(XSOCK_BAD_CERT_FILE);
    if (SSL_CTX_use_PrivateKey_file(ctx, m_keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return setErrorFail(keyMismatchQueued() ? XSOCK_KEY_MISMATCH : XSOCK_BAD_KEY_FILE);
    // A final pairing check, kept even after the key loaded without a queued mismatch.
    if (SSL_CTX_check_private_key(ctx) != 1) return setErrorFail(XSOCK_KEY_MISMATCH);
    return 0;
}

int CXSocket::sslVerificationSetup(CtxRole role)
{
    SSL_CTX* ctx = m_ctx.get();
    if (!verifiesPeer(role)) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return 0;
    }
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT matters on the server side: a client that sends no
    // certificate fails the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, sslVerifyCbFunc);
    // Without a CA file the certificate file itself is the trust store, which suits a self-signed
    // certificate.
    const std::string& trusted = !m_caFile.empty() ? m_caFile : m_certFile;
    if (!trusted.empty() && SSL_CTX_load_verify_locations(ctx, trusted.c_str(), nullptr) != 1)
        return setErrorFail(XSOCK_BAD_CERT_FILE);
    // A server trusts only the CA file it was given for its clients; a client also trusts the
    // system's CA store for the servers it reaches.
    if (role == CtxRole::Client) SSL_CTX_set_default_verify_paths(ctx);
    return 0;
}

int CXSocket::sslNewConnection()
{
    // A previous connection's peer certificate is dropped first; m_ctx must already exist, as
    // sslInitCtx leaves it.
    m_peerCert.reset();
    m_ssl.reset(SSL_new(m_ctx.get()));
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_fd) != 1) {
        m_ssl.reset();
        return failWithTlsError();
    }
    // The verification call-back finds this object again through the connection's application
    // data.
    SSL_set_app_data(m_ssl.get(), this);
    return 0;
}

// The server must prove the name (or address) we connected to; a name also goes out as SNI.
int CXSocket::sslSetPeerNameCheck()
{
    SSL* ssl = m_ssl.get();
    // SNI carries names only, so an IPv4 address is never sent as one.
    const bool literal = isIpv4Literal(m_peerHost);
    if (!m_peerHost.empty() && !literal && SSL_set_tlsext_host_name(ssl, m_peerHost.c_str()) != 1)
        return failWithTlsError();
    if (!verifiesPeer(CtxRole::Client)) return 0;
    // Verifying with no host to check would accept any certificate a trusted chain proves, so the
    // call stops with EDESTADDRREQ.
    if (m_peerHost.empty()) return setErrorFail(EDESTADDRREQ);
    // A wildcard must be a whole label: "*.host.test" can match, "w*.host.test" cannot.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_peerHost.c_str())
                     : SSL_set1_host(ssl, m_peerHost.c_str());
    return ok == 1 ? 0 : failWithTlsError();
}

// ---- handshakes ------------------------------------------------------------------------------

// Drives a handshake step on the non-blocking descriptor until it completes, fails or the
// deadline passes (timeoutCode recorded). 0 or -1.
int CXSocket::sslHandshakeStep(int (*step)(SSL*), long long deadlineMs, unsigned long timeoutCode)
{
    for (;;) {
        // Clearing the queue and errno before each step ties whatever is read afterwards to this
        // step alone.
        ERR_clear_error();
        errno = 0;
        int r = step(m_ssl.get());
        int sysErr = errno;
        if (r == 1) return 0;
        int e = SSL_get_error(m_ssl.get(), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            long long left = deadlineMs - nowMs();
            if (left <= 0) return setErrorFail(timeoutCode);
            // Waits for the direction the library asked for, with the time left: a 10 s deadline
            // with 3.5 s used polls for 6500 ms, clamped to INT_MAX because poll takes an int.
            struct pollfd p = {m_fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            int w = ::poll(&p, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
            // After a signal the loop starts over and recomputes the time left, so interruptions
            // do not extend the deadline.
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return setErrorFail(errno);
            if (w == 0) return setErrorFail(timeoutCode);
            if (p.revents & (POLLERR | POLLNVAL)) return setErrorFail(ECONNRESET);
            continue;
        }
        // SSL_ERROR_SYSCALL with errno set records the system code (below 19000); otherwise the
        // library's code plus 20000.
        unsigned long code = e == SSL_ERROR_SYSCALL && sysErr != 0 ? sysErr : sslGetError();
        // Neither the system nor the library names a cause: the peer went away mid-handshake.
        return setErrorFail(code != 0 ? code : ECONNRESET);
    }
}

int CXSocket::sslConnect()
{
    // With TLS off the call returns 0 and leaves the recorded error as it was.
    if (!m_sslEnabled) return 0;
    setError(0);
    // A connection configured for TLS never goes on in plain text.
    if (!sslLibLoaded) return setErrorFail(ENOPROTOOPT);
    // One deadline covers context set-up and the whole handshake; a time-out of 0 or less puts it
    // at now, so the first wait fails at once with ETIMEDOUT.
    long long deadline = nowMs() + static_cast<long long>(m_connectTimeout > 0 ? m_connectTimeout : 0) * 1000;
    if (sslInitCtxClient() != 0 || sslNewConnection() != 0 || sslSetPeerNameCheck() != 0) return -1;
    SSL_set_connect_state(m_ssl.get());
    // A client time-out is recorded as ETIMEDOUT; the server side uses XSOCK_ACCEPT_TIMEOUT
    // instead.
    if (sslHandshakeStep(SSL_connect, deadline, ETIMEDOUT) != 0) return -1;
    return static_cast<int>(setError(0));
}

int CXSocket::sslAccept(int fd)
{
    // The deadline is taken before any set-up, so time spent making the context counts against
    // connectTimeout.
    long long deadline = nowMs() + static_cast<long long>(m_connectTimeout > 0 ? m_connectTimeout : 0) * 1000;
    if (!m_sslEnabled) return 0;
    if (fd != -1) m_fd = fd;
    setError(0);
    if (!sslLibLoaded) return setErrorFail(ENOPROTOOPT);
    // The handshake loop depends on a non-blocking descriptor: WANT_READ and WANT_WRITE plus poll
    // take the place of blocking calls.
    if (setNonBlockingKeepAlive() != 0) return -1;
    if (sslInitCtxServer() != 0 || sslNewConnection() != 0) return -1;
    SSL_set_accept_state(m_ssl.get());
    if (sslHandshakeStep(SSL_accept, deadline, XSOCK_ACCEPT_TIMEOUT) != 0) return -1;
    // The peer certificate is held by its own reference; it stays null when the client sent none,
    // which verification off permits.
    m_peerCert.reset(SSL_get1_peer_certificate(m_ssl.get()));
    return static_cast<int>(setError(0));
}

// ---- call-backs ------------------------------------------------------------------------------

int CXSocket::sslPasswdCbFunc(char* buf, int size, int rwflag, void* userdata)
{
    // With no userdata the phrase is empty and an encrypted key fails to load.
    return userdata ? static_cast<CXSocket*>(userdata)->sslPasswordCallback(buf, size, rwflag) : 0;
}

int CXSocket::sslPasswordCallback(char* buf, int size, int /*rwflag*/)
{
    if (!buf || size <= 0) return 0;
    std::memset(buf, 0, size);
    // At most size - 1 bytes are copied after zeroing, so the phrase stays terminated: a 40-byte
    // phrase with size 32 gives 31 bytes.
    int n = static_cast<int>(std::min(m_password.size(), static_cast<size_t>(size - 1)));
    std::memcpy(buf, m_password.data(), n);
    return n;
}

int CXSocket::sslVerifyCbFunc(int preverify, X509_STORE_CTX* store)
{
    // The SSL handle comes from the store's data and the socket from the handle's; when either is
    // missing the library's verdict is returned unchanged.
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

// ---- certificates ----------------------------------------------------------------------------

std::string CXSocket::sslGetNegotiatedProtoVersionName() const
{
    return m_ssl ? SSL_get_version(m_ssl.get()) : "";
}

X509* CXSocket::sslGetPeerCertificate(int index) const
{
    if (!m_sslEnabled || !m_ssl || index < 0) return nullptr;
    // SSL_get1_peer_certificate adds a reference that the caller must give back; chain entries are
    // borrowed from the connection.
    if (index == 0) return SSL_get1_peer_certificate(m_ssl.get());
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(m_ssl.get());
    return chain && index < sk_X509_num(chain) ? sk_X509_value(chain, index) : nullptr;
}

void CXSocket::sslFreeCertificate(X509* cert)
{
    if (cert) X509_free(cert);
}

X509* CXSocket::sslGetCertificate() const
{
    // The connection's own certificate is borrowed and must not be freed.
    return m_sslEnabled && m_ssl ? SSL_get_certificate(m_ssl.get()) : nullptr;
}

std::string CXSocket::sslGetPeerSubjectField(const char* field) const
{
    X509* cert = sslGetPeerCertificate(0);
    if (!cert) return "";
    std::string subject = sslGetX509SubjectInfo(cert);
    sslFreeCertificate(cert);
    return sslGetX509NameField(subject, field);
}

std::string CXSocket::sslGetX509SubjectInfo(X509* cert)
{
    if (!cert) return "";
    char buf[1024] = {0};
    // The one-line form reads "/C=DE/O=Relay/CN=mx.host"; the 1024-byte buffer cuts off anything
    // longer.
    return X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf) ? buf : "";
}

std::string CXSocket::sslGetX509NameField(const std::string& subject, const char* field)
{
    if (!field || !*field) return "";
    // The leading "/" and trailing "=" keep "O" from matching "/OU=": field "CN" of
    // "/C=DE/O=Relay/CN=mx.host" gives "mx.host"; a value holding "/" is cut off at that point.
    const std::string key = "/" + std::string(field) + "=";
    size_t at = subject.find(key);
    if (at == std::string::npos) return "";
    size_t from = at + key.size();
    size_t to = subject.find('/', from);
    return subject.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::string CXSocket::sslGetX509ValidFrom(X509* cert)
{
    return ASN1_TimeToStr(cert ? X509_get0_notBefore(cert) : nullptr);
}

std::string CXSocket::sslGetX509ValidTo(X509* cert)
{
    return ASN1_TimeToStr(cert ? X509_get0_notAfter(cert) : nullptr);
}

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool allDigits(const unsigned char* s, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isdigit(s[i])) return false;
    return true;
}

int pairAt(const unsigned char* s)
{
    // Two ASCII digits as a number, "49" giving 49; callers check that both are digits first.
    return (s[0] - '0') * 10 + (s[1] - '0');
}

std::string printTime(int month, int day, int hour, int minute, int second, int year, bool gmt)
{
    if (month < 1 || month > 12) return "";
    char buf[64];
    // Day is padded with a space and the rest with zeros: month 1, day 5, 9:03:00, 2030 prints
    // "Jan  5 09:03:00 2030".
    std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d %d%s", kMonths[month - 1], day, hour, minute,
                  second, year, gmt ? " GMT" : "");
    return buf;
}

// YYMMDDhhmm[ss]...: years below 50 are 20YY.
std::string printUtcTime(const unsigned char* v, int len)
{
    if (len < 10 || !allDigits(v, 10)) return "";
    int year = pairAt(v);
    // "491231235959Z" gives 2049, "500101000000Z" gives 1950; a ten-digit "4912312359Z" prints
    // with second 0.
    year += year < 50 ? 2000 : 1900;
    int second = len >= 12 && allDigits(v + 10, 2) ? pairAt(v + 10) : 0;
    // " GMT" is added only when the text ends in 'Z'; a value with an offset prints with no zone.
    return printTime(pairAt(v + 2), pairAt(v + 4), pairAt(v + 6), pairAt(v + 8), second, year, v[len - 1] == 'Z');
}

// YYYYMMDDhhmm[ss]...
std::string printGeneralizedTime(const unsigned char* v, int len)
{
    if (len < 12 || !allDigits(v, 12)) return "";
    int second = len >= 14 && allDigits(v + 12, 2) ? pairAt(v + 12) : 0;
    // "20500101000000Z" has year 20 * 100 + 50 = 2050.
    return printTime(pairAt(v + 4), pairAt(v + 6), pairAt(v + 8), pairAt(v + 10), second,
                     pairAt(v) * 100 + pairAt(v + 2), v[len - 1] == 'Z');
}

}  // namespace

std::string CXSocket::ASN1_TimeToStr(const ASN1_TIME* time)
{
    std::string text;
    if (time) {
        const unsigned char* v = ASN1_STRING_get0_data(time);
        int len = ASN1_STRING_length(time);
        // Any other string type leaves the text empty, which comes back as "(Bad time value)".
        if (v && ASN1_STRING_type(time) == V_ASN1_UTCTIME) text = printUtcTime(v, len);
        else if (v && ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) text = printGeneralizedTime(v, len);
    }
    return text.empty() ? "(Bad time value)" : text;
}
