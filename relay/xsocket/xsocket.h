// relay/xsocket/xsocket.h -- CXSocket: one IPv4 TCP connection with optional TLS, every wait bounded
// by a time-out, every outcome recorded as an error code in the object.
#pragma once

#include "relay/xsocket/xsockettls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <string>

// The layer's own error codes. Codes below 19000 are system errno values; a TLS failure is
// 20000 plus OpenSSL's packed error code.
enum XSocketError : unsigned long {
    XSOCK_BAD_CERT_FILE = 19001,    // certificate (or CA) file missing or not PEM
    XSOCK_BAD_KEY_FILE = 19002,     // private-key file missing, not PEM or wrong pass phrase
    XSOCK_KEY_MISMATCH = 19003,     // private key does not belong to the certificate
    XSOCK_UNEXPECTED_INPUT = 19004, // a framed reply did not start with the expected header
    XSOCK_READ_TIMEOUT = 19005,     // nothing (or not enough) to read within readWriteTimeout
    XSOCK_WRITE_TIMEOUT = 19006,    // the connection did not take our bytes within readWriteTimeout
    XSOCK_ACCEPT_TIMEOUT = 19007,   // the TLS server handshake did not finish within connectTimeout
};

// One row of the layer's error texts; the table ends with a row of code 0.
struct XSocketErrorMsg {
    unsigned long code;
    const char* text;
};

// One connection, owned and used by one thread at a time (the owning session's). The object owns
// its descriptor and, through its CXSocketTls, its TLS connection and context; it can connect again
// after close() and then reuses its TLS context. Failures are never thrown: each call records a
// code that getError() reports until the next call clears it.
class CXSocket {
public:
    static const XSocketErrorMsg XSocketErrorMsgs[];
    static const long sslErrorOffset = 20000;

    // fd: an accepted connection to take over, or -1 for an outgoing one made by connect().
    explicit CXSocket(int fd = -1);
    virtual ~CXSocket();
    CXSocket(const CXSocket&) = delete;
    CXSocket& operator=(const CXSocket&) = delete;

    // Once per process, on the main thread before any socket is used; tls 1 also readies OpenSSL.
    // Returns 0 or the TLS library's error code.
    static int initialize(int tls);
    static void cleanup();
    static void sslLoadLibs();
    static void sslUnloadLibs();

    void setSocket(int fd) { m_fd = fd; }
    int getSocket() const { return m_fd; }
    void setConnectTimeout(long seconds) { m_connectTimeout = seconds; }
    void setReadWriteTimeout(long seconds) { m_readWriteTimeout = seconds; }
    long getReadWriteTimeout() const { return m_readWriteTimeout; }

    void sslEnable(int on) { m_sslEnabled = on; }
    int sslIsEnabled() const { return m_sslEnabled; }
    // 1 verifies the peer, 0 does not. Until called, an outgoing handshake verifies the server
    // (chain and host name) and an incoming one does not ask for a client certificate.
    void sslSetVerify(int on) { m_tls.setVerify(on); }
    // The private key's pass phrase; kept only in memory, wiped when replaced or destroyed.
    void sslSetPassword(const char* password);
    // An empty or missing CA or key file name takes the certificate file's name.
    void sslSetCertFile(const char* cert, const char* ca, const char* key);
    void sslSetMinProtoVersion(const char* name) { m_tls.setMinProto(sslGetProtoVersionByName(name)); }
    void sslSetMaxProtoVersion(const char* name) { m_tls.setMaxProto(sslGetProtoVersionByName(name)); }
    // "TLSv1.2" and the like, or a number; 0 for anything unknown (leave the bound alone).
    static int sslGetProtoVersionByName(const char* name);
    // The names sslGetProtoVersionByName knows, in the order of their versions: "SSLv3, TLSv1, ...".
    static std::string sslGetProtoVersionNames();

    // Opens a connection to host (dotted IPv4 address or name) and, with TLS on, shakes hands as
    // client. 0 on success; otherwise non-zero with the cause in getError().
    int connect(const char* host, unsigned short port);
    int sslConnect();
    // TLS server handshake on fd (-1: the current descriptor). 0 on success, -1 on failure;
    // returns 0 at once when TLS is off.
    int sslAccept(int fd);
    // Takes one connection from a listening descriptor; with TLS on also shakes hands. 0 or -1.
    int accept(int listenFd);

    // Bytes waiting (1 or more), 0 when nothing came within timeout seconds, -1 when the peer has
    // closed (ECONNRESET) or on error. buf may be null: only the count matters then.
    int peek(void* buf, int size, long timeout);
    // One write of up to len bytes (len 0: buf is a text). Bytes written, 0 when interrupted by a
    // signal, -1 on failure. Refuses to write while the peer has sent something unread.
    int send(const void* buf, int len);
    // One read of up to size bytes; the rest of buf is zeroed. Bytes read, 0 when interrupted by a
    // signal, -1 on failure (19005 after readWriteTimeout; 0 or less waits without limit).
    int recv(void* buf, int size);
    // Ends the connection; the error recorded before the close stays recorded.
    void close();
    bool connected();

    std::string getPeerName() const;
    std::string getHostName() const;
    int getPeerPort() const;
    int getHostPort() const;
    static std::string getMaskedName(const char* address, const char* mask);

    // Records code; 0 also clears this thread's TLS error queue and errno.
    unsigned long setError(unsigned long code);
    // The code the last operation recorded (0: none).
    unsigned long getError() const { return m_error; }
    static std::string getErrorMsg(unsigned long code);
    // The first queued OpenSSL error that has a reason text, plus 20000; 0 when none.
    static unsigned long sslGetError();
    static std::string sslGetErrorMsg(unsigned long code);

    std::string sslGetNegotiatedProtoVersionName() const;
    // Index 0: the peer's certificate as a new reference (release with sslFreeCertificate);
    // index n > 0: the n-th certificate of the peer's chain, owned by the connection.
    X509* sslGetPeerCertificate(int index) const;
    static void sslFreeCertificate(X509* cert);
    std::string sslGetPeerSubjectField(const char* field) const;
    static std::string sslGetX509SubjectInfo(X509* cert);
    static std::string sslGetX509NameField(const std::string& subject, const char* field);
    static std::string sslGetX509ValidFrom(X509* cert);
    static std::string sslGetX509ValidTo(X509* cert);
    // "Dec 31 23:59:59 2049 GMT"; "(Bad time value)" for anything unreadable.
    static std::string ASN1_TimeToStr(const ASN1_TIME* time);
    X509* sslGetCertificate() const;

    // Called by OpenSSL through the static trampolines below.
    int sslPasswordCallback(char* buf, int size, int rwflag);
    int sslVerifyCallback(int preverify, X509_STORE_CTX* store);
    static int sslPasswdCbFunc(char* buf, int size, int rwflag, void* userdata);
    static int sslVerifyCbFunc(int preverify, X509_STORE_CTX* store);

protected:
    static std::atomic<int> initialized;
    static std::atomic<int> sslInitialized;
    static std::atomic<int> sslLibLoaded;

private:
    using Io = CXSocketTls::Io;

    int setErrorFail(unsigned long code)
    {
        setError(code);
        return -1;
    }
    int makeSocket();
    int setNonBlockingKeepAlive();
    int resolve(const char* host, struct in_addr* addr);
    int waitConnected();
    int transfer(Io io, void* buf, int len, unsigned long& code);
    int sendReadyCheck(long long deadlineMs);
    int writeUntilDone(const void* buf, int len, long long deadlineMs);
    void drainInput();

    int m_fd;
    long m_connectTimeout = 10;
    long m_readWriteTimeout = 30;
    unsigned long m_error = 0;
    int m_sslEnabled = 0;
    std::string m_peerHost;   // the host given to connect(): the name the server must prove
    CXSocketTls m_tls{*this}; // TLS settings, context and connection; its connection ends with close()
};
