// relay/xsocket/xsockettls.h -- CXSocketTls: the TLS side of one CXSocket: its certificate, key and
// verification settings, its context, the connection of one handshake, TLS reads and writes, and
// the peer's certificate.
#pragma once

#include "relay/ssl/sslptr.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <string>

class CXSocket;

// Owned by one CXSocket, as one of its members, and used on that socket's thread. It never records
// an error itself: each operation returns a code of the socket layer (0: success) for the socket to
// record. The context is made by the first handshake (and again when the role changes) and kept until
// destruction; a connection lives from its handshake to shutdown().
class CXSocketTls {
public:
    enum class Io { Read, Peek, Write };
    using Deadline = std::chrono::steady_clock::time_point;

    // owner: the socket that the TLS library's call-backs reach (the password call-back's user data
    // and the connection's application data); it outlives this object.
    explicit CXSocketTls(CXSocket& owner);
    ~CXSocketTls();
    CXSocketTls(const CXSocketTls&) = delete;
    CXSocketTls& operator=(const CXSocketTls&) = delete;

    // 1 verifies the peer, 0 does not. Until called, a client verifies its server (chain and host
    // name) and a server does not ask for a client certificate.
    void setVerify(int on) { m_verify = on ? 1 : 0; }
    // Kept only in memory, wiped when replaced or destroyed.
    void setPassword(const char* password);
    // An empty or missing CA or key file name takes the certificate file's name.
    void setCertFiles(const char* cert, const char* ca, const char* key);
    // "TLSv1.2" and the like, or a number; 0 for anything unknown (leave the bound alone).
    static int protoVersionByName(const char* name);
    // The names protoVersionByName knows, in the order of their versions: "SSLv3, TLSv1, ...".
    static std::string protoVersionNames();
    // Protocol version numbers; 0 leaves the bound alone (the lowest is then TLS 1.2).
    void setMinProto(int version) { m_minProto = version; }
    void setMaxProto(int version) { m_maxProto = version; }
    // The pass phrase into buf for the key loader: buf zeroed, at most size - 1 bytes copied.
    // Returns the number copied.
    int copyPassword(char* buf, int size) const;

    // Client handshake over the non-blocking descriptor fd; host is the name or address the server
    // must prove (also sent as SNI when it is a name). ETIMEDOUT when not done by deadline.
    unsigned long connect(int fd, const std::string& host, Deadline deadline);
    // Server handshake over the non-blocking descriptor fd; keeps the client's certificate.
    // XSOCK_ACCEPT_TIMEOUT when not done by deadline.
    unsigned long accept(int fd, Deadline deadline);
    // Frees the connection and the kept peer certificate without a closing alert; the context stays.
    void shutdown();
    // A handshake has made the connection and shutdown() has not freed it yet.
    bool active() const { return m_ssl != nullptr; }
    // Decrypted bytes or records are waiting in the connection.
    bool hasPending() const { return m_ssl && SSL_has_pending(m_ssl.get()); }

    // One TLS read, peek or write on the active connection without waiting. Returns bytes (> 0), 0
    // when the peer has ended the stream, or -1 with code: EAGAIN (the library wants to wait), a
    // system error number, or 20000 plus the library's code.
    int transfer(Io io, void* buf, int len, unsigned long& code);

    // The library's name of the negotiated version; empty without a connection.
    std::string protocolName() const;
    // Index 0: the peer's certificate as a new reference (the caller frees it); n > 0: the n-th
    // certificate of the peer's chain, owned by the connection. nullptr without a connection.
    X509* peerCertificate(int index) const;
    // Our own certificate on the connection, owned by it; nullptr without a connection.
    X509* ownCertificate() const;

    // A subject in the library's one-line form (/C=CA/CN=name); empty without a certificate.
    static std::string subjectLine(X509* cert);
    // The value of field in a one-line subject, up to the next slash; empty when absent.
    static std::string subjectField(const std::string& subject, const char* field);
    // "Dec 31 23:59:59 2049 GMT"; "(Bad time value)" for anything unreadable.
    static std::string timeText(const ASN1_TIME* time);

private:
    enum class Role { None, Client, Server };

    int verifiesPeer(Role role) const;
    // The context of role, made unless the last one made is for role; kept only when whole.
    unsigned long sslInitCtx(Role role);
    unsigned long sslInitCtxClient() { return sslInitCtx(Role::Client); }
    unsigned long sslInitCtxServer() { return sslInitCtx(Role::Server); }
    unsigned long setProtoBounds();
    unsigned long loadOwnCertificate();
    unsigned long sslVerificationSetup(Role role);
    unsigned long newConnection(int fd);
    unsigned long setPeerNameCheck(const std::string& host);
    unsigned long handshake(int fd, int (*step)(SSL*), Deadline deadline, unsigned long timeoutCode);
    void wipePassword();

    CXSocket& m_owner;
    int m_verify = -1; // -1: not chosen by the owner (see setVerify)
    Role m_role = Role::None;
    openssl::SslCtxPtr m_ctx;    // made by the first handshake, kept until destruction
    openssl::SslPtr m_ssl;       // one per handshake, freed by shutdown()
    openssl::X509Ptr m_peerCert; // the client's certificate after a server handshake
    std::string m_certFile;
    std::string m_caFile;
    std::string m_keyFile;
    std::string m_password;
    int m_minProto = 0;
    int m_maxProto = 0;
};
