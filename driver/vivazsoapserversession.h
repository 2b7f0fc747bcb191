// driver/vivazsoapserversession.h -- CVivazSoapServerSession: the SOAP transport of a destination session
// (per-attempt set-up, the web-service call with retries and faults, key stores, revocation lists).
#pragma once

#include "driver/attemptdeadline.h"
#include "driver/crl/crlcheck.h"
#include "driver/identity/identitylog.h"
#include "driver/identity/keystoreidentity.h"
#include "driver/identity/tlsresumption.h"
#include "driver/soaptimeouts.h"
#include "driver/vivazserversession.h"

#include <openssl/asn1.h>
#include <openssl/ssl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

struct soap;
class zuv__RARATransaction;
class CProviderIdentity;
struct CIdentitySettings;

// Masks the passwords of one direction of a session's traffic for the log, chunk after chunk as the
// bytes pass: the text of <...:Password> elements and the values of Authorization and
// Proxy-Authorization header lines become '*'. A value cut by a chunk's end is masked on in the next
// chunk; a tag or header name cut by it is found again through the tail kept from the chunk before.
struct CVivazTrafficMask {
    enum class Mode { Normal, XmlText, HeaderValue };
    static constexpr size_t kTail = 256;
    Mode mode = Mode::Normal;
    std::string tail;  // last bytes seen while outside a value

    // The chunk as the log may show it (same length).
    std::string masked(const char* data, size_t length);
};

// The transport of one destination: submits the translated request to the insurer's SOAP web service
// over HTTPS (optionally through a proxy) with WS-Addressing and WS-Security, and leaves the answer in
// the input message. The pool makes one per destination and reuses it for later requests of that
// destination; a client session holds it at most one at a time and every member runs on that session's
// thread. The gSOAP context lives from construction to destruction with its plug-ins and hooks.
//
// What comes from files (TLS context, certificates, keys, trust stores, the stored CRL) is the shared
// provider identity of the destination and the request's provider (CProviderIdentityCache), looked up
// before every attempt and rebuilt there whenever a file or setting changed; an attempt holds its own
// references to it. What is per attempt (the TLS connection, security headers, message data) is
// released by cleanupSoap before the next attempt, and by the next configureSoap or the destructor
// after the last. The revocation decision of the provider's certificate runs before every attempt.
//
// The members are spread over three files by concern:
//   vivazsoapserversession.cpp          set-up, the call, retries, faults, hooks, verification trampoline
//   vivazsoapserversession_keystore.cpp provider identity and CA certificates from the key stores
//   vivazsoapserversession_crl.cpp      revocation lists and the TLS verification callback
class CVivazSoapServerSession : public CVivazServerSession {
public:
    CVivazSoapServerSession(std::string destinationId, int sessionId, CLogger* log, CConfig* cfg, const char* section);
    ~CVivazSoapServerSession() override;

    CVivazSoapServerSession(const CVivazSoapServerSession&) = delete;
    CVivazSoapServerSession& operator=(const CVivazSoapServerSession&) = delete;

    // The SOAP call opens its own connection per attempt: nothing to do, 0.
    unsigned long connect() override;
    // The call with up to MaxRetries + 1 attempts. 0 (the answer, if any, is in the input message) or the
    // driver status of the failure, which is also stored through setError unless the session holds one.
    unsigned long sendRequestMsg() override;

    // Sets the context up for one attempt from the destination's configuration: endpoint and action,
    // certificate-file or key-store mode, time-outs, a fresh TLS client context, CA certificates and
    // revocation checks, proxy, WS-Addressing, WS-Security. Returns configError: 0, 1001, or the code
    // of a key-store or revocation step. On a non-zero result no request may be sent.
    unsigned long configureSoap();
    // Splits the context's fault: class "Server" or "Client", code without its class prefix, fault
    // string, detail. Every out-argument may be null. Returns detail when not empty, else message;
    // empty (nothing written) when the context holds no error.
    std::string GetVivazSoapFault(struct soap* context, std::string* faultClass, std::string* code,
                                  std::string* message, std::string* detail);
    // Releases what one attempt built or held: certificates, key, TLS connection, TLS session and TLS
    // context, and the context's message data. The context, its plug-ins and hooks stay.
    void cleanupSoap();
    // The certificate checks of the TLS connection ssl reach this session (sslVerifyCbFunction finds
    // the session through the connection, whichever context it was made from). Every connection the
    // session's context makes is bound so at its first certificate check.
    void bindConnection(SSL* ssl);

    // --- key stores (vivazsoapserversession_keystore.cpp) ---------------------------------------------
    // Finds the provider's certificate in [Main] KeyStoreFile by the provider and office numbers (with
    // providerOidPrefix / officeOidPrefix), installs certificate and key in soapContext's TLS context
    // (password callback ssl_password), sets clientCert, environment, crlUrl1 and crlUrl2. An empty
    // provider or office number selects no certificate (1001). The password argument has no effect.
    // 0, 1001 or 1013. The attempts themselves take the identity from CProviderIdentityCache, which
    // runs the same search.
    unsigned long loadCertKeyFromCertStore(std::string providerNumber, std::string officeNumber,
                                           std::string password);
    // Adds the named trusted certificate of [Main] CaKeyStoreFile and its issuer chain to the TLS trust
    // store of soapContext. 0 or 1001.
    unsigned long loadCaCertFromCertStore(std::string name);
    // Key-store mode only, after both CA certificates were loaded: gives the WS-Security plug-in's
    // certificate store (soap_wsse_data::store) the CA certificates of the key store, so that the
    // X.509 tokens of signed answers are checked against them. 0 or 1001.
    unsigned long shareCaCertsWithWsse();
    // The certificate's serial number as OpenSSL writes an integer in hexadecimal; empty on failure.
    std::string getCertSerialNumber(X509* certificate);
    // The last component of a URL path by the rules of POSIX basename.
    std::string getCrlBaseFileName(std::string path);

    // --- revocation lists and TLS verification (vivazsoapserversession_crl.cpp) ----------------------
    // Sets crlUrl1 and crlUrl2 from the certificate's CRL distribution points. 0.
    int getCrlDistributionPoints(X509* certificate);
    // Revocation check of clientCert and, unless checkOnly, CRL checking in the trust store. 0 or an
    // error code (1001 when the certificate is revoked). Nothing at all while environment is 0.
    unsigned long loadCrl(int checkOnly);
    // The steps of loadCrl with certificate as the one looked up in the CRL (sslVerifyCallback uses it
    // for a failing peer certificate).
    unsigned long loadCrlFor(int checkOnly, X509* certificate);
    // One download of url to path, through a temporary file of its own beside path that is renamed over
    // it only when it holds a CRL: 0, -1 (nothing usable downloaded, the stored CRL untouched) or 1001
    // (file-system failure).
    long downloadCrl(std::string url, std::string path);
    // Whether the certificate's serial number is listed in the DER CRL at path.
    bool certificateInCRL(X509* certificate, std::string path);
    // Loads the CRL at path into the trust store and switches CRL checking on. 0 or 1001.
    unsigned long enableCrlVerification(std::string path);
    // Before every attempt in key-store mode: the revocation decision for the provider's certificate
    // of the attempt's identity (download when the stored CRL is due, refuse a listed certificate).
    // A downloaded CRL makes the identity stale: the attempt then takes the rebuilt one. 0 or 1001.
    unsigned long checkProviderRevocation();
    // Seconds since 1970 of a UTCTime (13 characters) or GeneralizedTime (15); 0 for any other length.
    time_t getAsn1Time(const ASN1_TIME* time);
    // The session's verification of one certificate of the insurer's chain, called through
    // sslVerifyCbFunction inside the handshake. Returns the result to use (1 accept, 0 reject).
    int sslVerifyCallback(int ok, X509_STORE_CTX* store);

    // --- state ----------------------------------------------------------------------------------------
    // gSOAP send and receive functions the traffic hooks mysend and myrecv forward to.
    int (*savedSend)(struct soap*, const char*, size_t) = nullptr;
    size_t (*savedRecv)(struct soap*, char*, size_t) = nullptr;
    struct soap* soapContext = nullptr;  // owned, for the session's whole life
    int sslVerify = 1;                   // 0 once the destination's sslVerify reads "0"; never back to 1
    unsigned long configError = 0;       // result of the last configureSoap
    int environment = 0;                 // 0 unknown, 1 Test, 2 Production (from the key-store certificate)
    openssl::X509Ptr clientCert;         // the provider's certificate (certificate file or key store)
    openssl::X509Ptr encryptCert;        // the insurer's certificate for WS-Security encryption
    openssl::EvpPkeyPtr signingKey;      // the provider's key for signing and decrypting (certificate file)
    std::string endpoint;
    std::string action;
    std::string providerOidPrefix;       // ends in '.' unless empty
    std::string officeOidPrefix;         // ends in '.' unless empty
    std::string caCertificateName;
    std::string rootCaCertificateName;
    std::string crlUrl1;
    std::string crlUrl2;

    // CertificateKeyPassword of the attempt (the key-store loader puts the store's password here).
    std::string keyPassword;
    // Where the traffic hooks and the verification trampoline find the session of a context.
    static CVivazSoapServerSession* fromContext(struct soap* context);

private:
    friend int mysend(struct soap* context, const char* data, size_t length);
    friend size_t myrecv(struct soap* context, char* buffer, size_t length);
    friend int myopen(struct soap* context, const char* endpoint, const char* host, int port);

    // Set-up steps; each failing one sets configError.
    bool chooseCertificateFileMode();
    bool checkAccess(const std::string& checkLine, const std::string& path);
    CIdentitySettings identitySettings(const std::string& certificateFile, const std::string& caFile, bool trustFromKeyStores,
                               const std::string& encryptFile);
    bool useIdentity(const CIdentitySettings& settings);
    void installIdentity(std::shared_ptr<const CProviderIdentity> identity);
    void setUpProxy();
    void setUpAddressing();
    bool setUpSecurity(const std::string& certificateFile, const std::string& encryptFile, bool encrypt);
    bool certificateFileReadable(const std::string& certificateFile);
    bool crlDue(X509_CRL* stored, crl::CrlTrust trust, const std::string& path);
    void logTraffic(const char* verb, const char* direction, const char* data, size_t length, CVivazTrafficMask& mask);
    unsigned long fetchCrl(const std::string& path, bool& stored);
    void logContextFault();
    // The lines of the identity code, with this session's id.
    identity::LogSink identityLog();
    std::string keyStorePath();
    std::string caKeyStorePath();
    identity::ProviderQuery providerQuery(const std::string& providerNumber, const std::string& officeNumber);
    // A CA name of the destination's section chain (the section, then its InheritSection chain, not
    // the global section); found is false when the chain does not set it.
    std::string destinationChainValue(const char* key, bool& found);
    void releaseTls();
    void releaseSecurityState();
    void dropFinishedEncryption();
    static int acceptUnsignedFaults(struct soap* context);
    // gSOAP's header hook: refuses an answer whose Content-Length is not a plain number or exceeds
    // kMaxAnswerLength (gSOAP would allocate that much up front), then forwards to m_savedParseHeader.
    static int checkAnswerHeader(struct soap* context, const char* key, const char* value);

    // Call steps.
    int callService(zuv__RARATransaction* request, zuv__RARATransaction* response);
    bool classifyFailure(std::chrono::steady_clock::time_point deadline, unsigned long* status);
    // An attempt the hooks ended (its deadline, or the daemon's stop): sets its status and says
    // whether to try again.
    bool classifyEnded(CAttemptDeadline::End ended, unsigned long* status);
    int maxRetries();
    std::string destinationValue(const char* key);
    long destinationInt(const char* key, long fallback);

    std::string m_destinationSection;
    std::string m_providerNumber;  // B01 of the output payload, "" when there is none
    std::string m_officeNumber;    // B02
    std::string m_proxyHost;       // the context's proxy fields point into these copies
    std::string m_proxyUser;
    std::string m_proxyPass;
    std::string m_wsaId;
    // The identity of the attempt under way (or of the last attempt), held until cleanupSoap.
    std::shared_ptr<const CProviderIdentity> m_identity;
    // The full handshake the attempt's offered TLS session descends from (CTlsResumption::offer).
    CTlsResumption::Clock::time_point m_resumptionChainStart;
    // gSOAP's connect function, which myopen forwards to.
    int (*m_savedOpen)(struct soap*, const char*, const char*, int) = nullptr;
    // gSOAP's header parser, which checkAnswerHeader forwards to.
    int (*m_savedParseHeader)(struct soap*, const char*, const char*) = nullptr;
    // The WS-Security plug-in's answer check, run by acceptUnsignedFaults for every answer that is
    // not an unsigned fault; null while verification is not armed.
    int (*m_wsseFinalRecv)(struct soap*) = nullptr;
    std::unique_ptr<CVivazTrafficMask> m_sendMask;  // password masking of the traffic log, per direction
    std::unique_ptr<CVivazTrafficMask> m_recvMask;
    // The time-outs configureSoap gave the context, and the attempt they limit as a whole: the
    // connect, send and receive hooks end the attempt under way when its budget is spent or the
    // daemon stops.
    CSoapTimeouts m_timeouts;
    CAttemptDeadline m_attempt;
};

// The gSOAP connect hook of every session's context: marks the session as the one connecting on
// this thread while gSOAP connects (and completes the TLS handshake), so that the connection it
// makes is bound to the session. The connection is refused once the attempt must end, and its
// time-out cut to the time the attempt has left.
int myopen(struct soap* context, const char* endpoint, const char* host, int port);
// The gSOAP send hook of every session's context: logs the bytes (passwords masked when they are
// dumped) and forwards to the session's savedSend, with the send time-out cut to the time the
// attempt has left; SOAP_EOF without sending once the attempt must end.
int mysend(struct soap* context, const char* data, size_t length);
// The gSOAP receive hook: waits for the answer's bytes in short slices, so that the attempt's
// deadline and the daemon's stop end the wait, then forwards to savedRecv (its time-out cut to the
// time the attempt has left) and logs what arrived (passwords masked). 0, as for a connection
// ended, when the receive time-out passes without a byte or the attempt must end.
size_t myrecv(struct soap* context, char* buffer, size_t length);
// The process-wide TLS verification callback of every SOAP context. A call with ok = -1 registers the
// session passed in place of store (returns -1). During a handshake it forwards to the
// sslVerifyCallback of the session whose handshake is being verified, found through the TLS
// connection of store (bindConnection; the TLS contexts are shared by sessions, so never through
// them), or returns ok unchanged when the connection leads to no live session.
int sslVerifyCbFunction(int ok, X509_STORE_CTX* store);
// text with the contents of every <...:Password> element and the values of Authorization and
// Proxy-Authorization header lines replaced by '*': what the traffic log shows of a message.
std::string vivazMaskPasswords(const std::string& text);
// OpenSSL key-password callback: userdata is a NUL-terminated password, copied into buffer when it
// fits with its terminator; returns its length, or 0 (no password) when it does not fit.
int ssl_password(char* buffer, int size, int rwflag, void* userdata);
// Accepts every certificate: ok when not 0, else clears the store's error and returns 1. Nothing
// installs it.
int ssl_no_verify_callback(int ok, X509_STORE_CTX* store);
