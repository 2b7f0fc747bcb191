// tests/support/test_insurer.h -- a fake insurer for tests and the load run: the server side of the
// generated SOAP bindings on 127.0.0.1 (plain HTTP or TLS) that serves connections concurrently,
// records each request as it saw it and answers with replies the test scripts.
#pragma once

#include "driver/soap/binding.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace soaptest {

// One request as the insurer received it.
struct ReceivedRequest {
    std::string wire;            // every byte read for it, HTTP head and envelope (after TLS)
    std::string soapAction;      // the SOAPAction header without quotes; empty when absent
    std::string path;            // the HTTP request path, "/rara" for endpoint()
    std::string clientSubject;   // one-line subject of the client's TLS certificate; "" without one
    bool resumedSession = false; // the TLS handshake resumed an earlier session
    bool hasFormat = false;      // false: <zuv:Format> absent
    std::string format;
    bool hasValue = false; // false: <zuv:Value> absent
    std::string value;     // UTF-8 as received
    // WS-Addressing headers (empty when absent); ReplyTo and FaultTo are their Address.
    std::string wsaMessageId, wsaTo, wsaAction, wsaFrom, wsaReplyTo, wsaFaultTo;
    // WS-Security as the insurer saw it (filled when InsurerOptions::security is on; a request whose
    // signature does not verify or that cannot be decrypted is refused before it is recorded).
    bool hasSecurity = false;           // a wsse:Security header came
    std::string username;               // UsernameToken user; empty when no token
    std::string passwordType;           // "text", "digest" or "" (no password)
    bool passwordValid = false;         // the token matches SecurityOptions::password
    bool hasX509Token = false;          // a BinarySecurityToken whose certificate the CA file vouches for
    std::string tokenSubject;           // one-line subject of that token's certificate
    std::vector<std::string> signedIds; // the URIs of the signature's references, without '#'
    bool bodySigned = false;            // the Body is covered by the verified signature
    bool bodyEncrypted = false;         // the Body arrived as xenc:EncryptedData (and was decrypted)
    bool hasEncryptedKey = false;       // an xenc:EncryptedKey came in the Security header
};

// How the insurer answers one request.
struct ScriptedReply {
    enum class Kind {
        Response,   // <zuv:response> with format and value
        Fault,      // a SOAP 1.1 fault (HTTP 500) with faultCode, faultString, faultDetail
        Raw,        // rawEnvelope sent verbatim as a text/xml HTTP 200 body
        HttpStatus, // an HTTP status line (httpStatus) with httpBody (empty: none) of httpContentType, then
                    // the connection closes
        Close,      // the connection is closed without a byte of answer
    };
    Kind kind = Kind::Response;
    std::string format = "CDANET4";
    std::string value;
    std::string faultCode = "SOAP-ENV:Server"; // "SOAP-ENV:Client", or any QName
    std::string faultString;
    std::string faultDetail; // XML or text put inside <detail>; none when empty
    std::string rawEnvelope;
    int httpStatus = 0;
    std::string httpBody;        // HttpStatus: the page sent with the status, with its Content-Length
    std::string httpContentType; // HttpStatus: its Content-Type; no such header when empty
    int delayMs = 0;             // waited before answering (cut short by stop())
    int dripMs = 0;              // > 0: the answer goes out one byte per dripMs
                                 // (cut short by stop() or a client that has gone)
    // Response with SecurityOptions on: the Body goes encrypted for the provider (3DES, its key
    // under the certificate of the request's X.509 token), after it was signed.
    bool encryptForProvider = false;
    // Response: written as it stands (XML, not escaped) after the Value's text and kept out of the
    // signature's digest, as bytes put in after signing would be; inside the encrypted Body when
    // encryptForProvider is set.
    std::string valueTail;

    static ScriptedReply status(int httpStatus);
    // The status with a page of contentType after it, as a web server in front of the insurer
    // answers (say 503 and "<html>...</html>" as "text/html").
    static ScriptedReply status(int httpStatus, std::string body, std::string contentType);
    static ScriptedReply close();
    // reply, answered after delayMs.
    static ScriptedReply delayed(ScriptedReply reply, int delayMs);
    // reply, sent one byte every dripMs: an insurer that never lets a read time-out expire.
    static ScriptedReply dripped(ScriptedReply reply, int dripMs);
    // reply (a Response), its Body encrypted for the provider.
    static ScriptedReply encrypted(ScriptedReply reply);

    static ScriptedReply response(std::string format, std::string value);
    static ScriptedReply fault(std::string code, std::string string, std::string detail = "");
    static ScriptedReply raw(std::string envelope);
};

// The insurer's WS-Security: it verifies every signed request (refusing a bad signature), decrypts
// with its own key, records what it saw, and signs its answers with its certificate.
struct SecurityOptions {
    bool enabled = false;
    std::string caFile;   // vouches for the X.509 tokens of requests
    std::string certFile; // the insurer's signing certificate and key (PEM); its key decrypts
    std::string keyFile;
    std::string password;    // the UsernameToken password it accepts
    bool signAnswers = true; // false: answers carry no signature
    // false: an answer's signature covers its wsu:Timestamp and token, never its Body (which may
    // then say anything)
    bool signAnswerBody = true;
    // true: faults are signed as answers are (else they go unsigned, as many insurers send them)
    bool signFaults = false;
    // true: the signing certificate goes in the signature's KeyInfo (X509Data) rather than in a
    // BinarySecurityToken the KeyInfo references
    bool certificateInKeyInfo = false;
    bool requireSignature = true; // false: unsigned requests are taken too (and recorded)
};

struct InsurerOptions {
    // TLS when certFile is set: the insurer's certificate (chain) and key, PEM. Clients may resume
    // their sessions.
    std::string certFile;
    std::string keyFile;
    // With TLS: when set, clients must present a certificate this CA file vouches for.
    std::string clientCaFile;
    // With TLS: the newest protocol version it speaks (OpenSSL's TLS1_1_VERSION ...); 0 any. Below
    // TLS 1.2 the security level is lowered to 0, as such an old server's would be.
    int maxTlsVersion = 0;
    // Connections waiting to be accepted.
    int backlog = 256;
    // received() keeps the last this many requests (requestCount() counts them all), and sentWire()
    // the last 64 times this many kilobytes: a long run keeps bounded memory.
    size_t recordLimit = 1000;
    // Registers the WS-Addressing plug-in and answers with RelatesTo/To/Action headers;
    // without it the answer carries no SOAP header at all.
    bool wsAddressing = false;
    SecurityOptions security;
};

// Hooks for tests that check more than the body (security headers, signatures). onContext runs on
// the caller of start() with the listening context; the others on the thread serving the
// connection, with that connection's context. They run one at a time and must not block.
struct InsurerHooks {
    // Once, after the context is made and before the first connection (register plug-ins, keys).
    std::function<void(struct soap*)> onContext;
    // Per accepted connection, after the TLS handshake and before the request is read
    // (for instance arming soap_wsse_verify_auto). A non-zero result drops the connection.
    std::function<int(struct soap*)> beforeServe;
    // Per request, after it was recorded and before the scripted reply is built. A non-zero
    // result is answered as that gSOAP error (soap->fault filled by the hook, if it wants).
    std::function<int(struct soap*, const ReceivedRequest&)> onRequest;
};

// The insurer accepts on its own thread from start() to stop() and serves each connection on a thread
// of its own, with its own copy of the context (the TLS context and plug-ins are shared, as gSOAP's
// servers share them). Each request takes the next scripted reply, in order of arrival; the last
// one left answers every further request; with none scripted it answers <zuv:response> echoing the
// request's Format with an empty Value. Not copyable; stop() (or the destructor) waits for every
// connection's thread, so hooks may capture the test's locals.
class TestInsurer {
public:
    explicit TestInsurer(InsurerOptions options = {}, InsurerHooks hooks = {});
    ~TestInsurer();
    TestInsurer(const TestInsurer&) = delete;
    TestInsurer& operator=(const TestInsurer&) = delete;

    // Binds 127.0.0.1 on a kernel-chosen port and starts serving. False (with error()) on failure.
    // Makes the process ignore SIGPIPE (TLS writes to a peer that has gone raise it on both sides).
    bool start();
    // Stops accepting, finishes the connection in hand and joins the thread. Idempotent.
    void stop();

    unsigned short port() const { return m_port; }
    // "http://127.0.0.1:<port>/rara", or https with TLS.
    std::string endpoint() const;
    // Why start() failed.
    const std::string& error() const { return m_error; }

    void pushReply(ScriptedReply reply);
    // The requests answered or being answered so far, in order of arrival (the last recordLimit).
    std::vector<ReceivedRequest> received() const;
    // The same, and in total how many requests arrived so far (the last of them is the record's last).
    std::vector<ReceivedRequest> received(size_t& total) const;
    // How many requests arrived so far.
    size_t requestCount() const;
    // Every byte the insurer has sent so far (after TLS), answers in order. A byte is recorded before
    // it goes out, so an answer the client has read is here.
    std::string sentWire() const;
    // Waits until at least n requests arrived; false after timeoutMs.
    bool waitForRequests(size_t n, int timeoutMs = 5000) const;

private:
    friend struct InsurerAccess;
    struct Connection;

    void acceptLoop();
    void serveConnection(struct soap* connection);
    bool prepareConnection(struct soap* connection);
    ScriptedReply nextReply(const std::string& format);
    int answer(struct soap* soap, const zuv__RARATransaction* request, zuv__RARATransaction* response);
    void record(const ReceivedRequest& got);
    void recordSent(const char* data, size_t length);
    bool setUpTls();
    bool setUpSecurity();
    void recordSecurity(struct soap* soap, ReceivedRequest& got);
    int signAnswer(struct soap* soap);
    int encryptAnswer(struct soap* soap, X509* provider);
    // Waits delayMs unless stop() comes first; false when stopping.
    bool waitUnlessStopping(int delayMs);
    // Connection threads: counted in (with their socket, which stop() may shut down) and out.
    bool enter(int fd);
    void leave();

    const InsurerOptions m_options;
    const InsurerHooks m_hooks;
    struct soap* m_soap = nullptr; // the listening context; the accepting thread's, once started
    size_t (*m_savedRecv)(struct soap*, char*, size_t) = nullptr;
    int (*m_savedSend)(struct soap*, const char*, size_t) = nullptr;
    unsigned short m_port = 0;
    int m_listenFd = -1; // shut down by stop() to end a blocked accept
    std::string m_error;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mutex; // guards m_replies, m_received, m_requestCount, m_sent
    mutable std::condition_variable m_arrived;
    std::deque<ScriptedReply> m_replies;
    std::deque<ReceivedRequest> m_received;
    size_t m_requestCount = 0;
    std::string m_sent;

    std::mutex m_hookMutex; // the hooks run one at a time

    std::mutex m_connectionMutex; // guards m_connectionFds and m_activeConnections
    std::condition_variable m_connectionsDone;
    std::multiset<int> m_connectionFds; // sockets of the connections being served
    int m_activeConnections = 0;        // connection threads not yet ended

    std::string m_tokenCaFile;         // the context's cafile points into it
    EVP_PKEY* m_securityKey = nullptr; // SecurityOptions: signing and decryption key
    X509* m_securityCert = nullptr;

    std::mutex m_stopMutex; // guards nothing but the wait of a delayed answer
    std::condition_variable m_stopSignal;

    std::thread m_thread; // last: starts once everything above is set
};

} // namespace soaptest
