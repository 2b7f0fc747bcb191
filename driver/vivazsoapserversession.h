// driver/vivazsoapserversession.h -- CVivazSoapServerSession: the SOAP transport of a destination session
// (per-attempt set-up, the web-service call with retries and faults), orchestrating its collaborators
// in driver/soapsession/.
#pragma once

#include "driver/attemptdeadline.h"
#include "driver/identity/identitylog.h"
#include "driver/identity/keystoreidentity.h"
#include "driver/identity/tlsresumption.h"
#include "driver/soapsession/answermessage.h"
#include "driver/soapsession/soapattemptidentity.h"
#include "driver/soapsession/soaphooks.h"
#include "driver/soapsession/soapkeystore.h"
#include "driver/soapsession/soaprevocation.h"
#include "driver/soapsession/soapsecurity.h"
#include "driver/soapsession/soapsessioncontext.h"
#include "driver/soapsession/soaptrafficlog.h"
#include "driver/soapsession/vivaztrafficmask.h"
#include "driver/soaptimeouts.h"
#include "driver/vivazserversession.h"
#include "relay/ssl/sslptr.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

struct soap;
class zuv__RARATransaction; // NOLINT(bugprone-reserved-identifier): gSOAP's generated name
class CProviderIdentity;
struct CIdentitySettings;
struct SoapAttemptDecision;
struct SoapAttemptOutcome;
struct CSoapFaultParts;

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
// The work is done by private collaborators (driver/soapsession/): the context owner, the attempt's
// identity, WS-Security, revocation lists, key stores, the traffic log, the answer's SOAP message, the
// fault split and the retry policy; the context's hooks and the verification trampoline live in
// soaphooks.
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
    // revocation checks, proxy, WS-Addressing, WS-Security. Returns its result (also kept until the
    // next set-up): 0, 1001, or the code of a key-store or revocation step. On a non-zero result no
    // request may be sent.
    unsigned long configureSoap();
    // Releases what one attempt built or held: certificates, key, TLS connection, TLS session and TLS
    // context, and the context's message data. The context, its plug-ins and hooks stay.
    void cleanupSoap();
    // The certificate checks of the TLS connection ssl reach this session (sslVerifyCbFunction finds
    // the session through the connection, whichever context it was made from). Every connection the
    // session's context makes is bound so at its first certificate check.
    void bindConnection(SSL* ssl);

    // The session's verification of one certificate of the insurer's chain, called through
    // sslVerifyCbFunction inside the handshake. Returns the result to use (1 accept, 0 reject).
    int sslVerifyCallback(int ok, X509_STORE_CTX* store)
    {
        return m_revocation.verifyPeer(ok, store, m_sslVerify == 1);
    }

private:
    friend int myopen(struct soap* context, const char* endpoint, const char* host, int port);
    friend int mysend(struct soap* context, const char* data, size_t length);
    friend size_t myrecv(struct soap* context, char* buffer, size_t length);
    friend int checkAnswerHeader(struct soap* context, const char* key, const char* value);
    friend int parseAnswerHead(struct soap* context);
    friend int keepAnswerBytes(struct soap* context, const char* data, size_t length);
    friend int beginAnswerElement(struct soap* context, const char* tag);
    friend int passFilteredAnswer(struct soap* context, char* buffer, size_t* length, size_t maxLength);
    friend int acceptUnsignedFaults(struct soap* context);

    // Set-up steps; each failing one sets m_configError.
    bool chooseCertificateFileMode();
    bool chooseEndpointAndAction(bool certificateFileMode);
    bool checkAccess(const std::string& checkLine, const std::string& path);
    void setUpTransport(const std::string& certificateFile, const std::string& caFile, bool trustFromKeyStores,
                        const std::string& encryptFile);
    CIdentitySettings identitySettings(const std::string& certificateFile, const std::string& caFile,
                                       bool trustFromKeyStores, const std::string& encryptFile);
    bool useIdentity(const CIdentitySettings& settings);
    // Before every attempt in key-store mode: the revocation decision for the provider's certificate
    // of the attempt's identity. A downloaded CRL makes the identity stale: the attempt then takes the
    // rebuilt one. 0 or 1001.
    unsigned long checkProviderRevocation();
    void setUpProxy();
    void setUpAddressing();
    void setUpSecurity(const std::string& certificateFile, const std::string& encryptFile, bool encrypt);
    void logContextFault();
    void logFault(const CSoapFaultParts& fault, bool withSessionId, logLevel level);
    // The lines of the collaborators, with this session's id.
    identity::LogSink lineSink();
    CSoapSessionLog collaboratorLog();
    // A CA name of the destination's section chain (the section, then its InheritSection chain, not
    // the global section); found is false when the chain does not set it.
    std::string destinationChainValue(const char* key, bool& found);

    // Call steps.
    int callService(zuv__RARATransaction* request, zuv__RARATransaction* response);
    // An answer that is not taken, logged whole at level 1 as the office's session logs an answer it
    // refuses, with reason (see logDecision).
    void refuseAnswer(const std::string& reason);
    // Why the daemon's own checks refused the attempt's answer: CSoapSecurity::refusal, or else the
    // fault (its detail, or its text) that the WS-Security plug-in raised while it read a message
    // holding no Fault.
    std::string ownCheckReason(const CSoapFaultParts& fault) const;
    // Why an answer the parser read but could not make an answer of is not taken: the attempt's error
    // as decided, and what gSOAP says of its reading (fault).
    static std::string unreadReason(const SoapAttemptDecision& decision, const CSoapFaultParts& fault);
    // The line of an attempt the hooks ended (the daemon's stop, or its budget spent), if they did.
    void logAttemptEnd(CAttemptDeadline::End ended);
    // How an attempt's receiving ended, as the call's hooks saw it.
    struct CAttemptEnd {
        CAttemptDeadline::End ended = CAttemptDeadline::End::None; // the hooks ended it (the stop, the budget)
        bool receiveTimedOut = false;                              // the receive time-out cut the connection
        bool deadlinePassed = false; // the receive time-out, counted from the attempt's start, has passed
    };
    // What the attempt gave, for decideSoapAttempt: the HTTP status or gSOAP's error, how the
    // connection gave the answer, the SOAP message read if any, its bytes (text), its fault (split
    // into fault where its class matters) and the daemon's own checks.
    SoapAttemptOutcome attemptOutcome(const CAttemptEnd& end, const AnswerTextVerdict& text, CSoapFaultParts& fault);
    // The lines of a decision: the reason of a failed attempt at level 1, and an answer that is
    // refused logged whole with why: its SOAP message holds a NUL, in whatever form, is not
    // well-formed UTF-8 or holds a second Body, or its head a line gSOAP cannot read
    // (CAnswerMessage::judge); its signature or signer fails the daemon's own check, or its
    // signature leaves its Body out (ownCheckReason); the daemon cannot read it (unreadReason).
    void logDecision(const SoapAttemptDecision& decision, const CAttemptEnd& end, const AnswerTextVerdict& text,
                     const CSoapFaultParts& fault);
    // What the attempt's outcome means (decideSoapAttempt), with its lines logged.
    SoapAttemptDecision judgeAttempt(const CAttemptEnd& end, int attempt, int limit);
    int maxRetries();
    // The destination's time-outs (its section, then [Main]).
    CSoapTimeouts destinationTimeouts();
    // Right after the handshake of a new connection fd, before any byte is sent: the insurer's
    // certificate checked against its CA's CRL when the handshake could not (see
    // CSoapRevocation::checkInsurerCrl). True when it is revoked: the connection is closed and the
    // context's error says why.
    bool refuseRevokedInsurer(int fd);
    std::string destinationValue(const char* key);
    long destinationInt(const char* key, long fallback);

    // The context first: the collaborators below work on it, and it goes last.
    CSoapSessionContext m_context;
    CSoapSecurity m_security;
    CSoapRevocation m_revocation;
    CSoapKeyStore m_keyStore;
    CSoapTrafficLog m_traffic;
    // The SOAP message of the attempt's answer as the parser reads it, released with the attempt.
    CAnswerMessage m_answer;
    // The identity of the attempt under way (or of the last attempt), held until cleanupSoap.
    CSoapAttemptIdentity m_attemptIdentity;

    int m_sslVerify = 1;             // 0 once the destination's sslVerify reads "0"; never back to 1
    unsigned long m_configError = 0; // result of the last configureSoap
    std::string m_endpoint;
    std::string m_action;
    std::string m_caCertificateName;
    std::string m_rootCaCertificateName;
    std::string m_keyPassword; // CertificateKeyPassword of the attempt

    std::string m_destinationSection;
    std::string m_providerNumber; // B01 of the output payload, "" when there is none
    std::string m_officeNumber;   // B02
    std::string m_wsaId;
    // The time-outs configureSoap gave the context, and the attempt they limit as a whole: the
    // connect, send and receive hooks end the attempt under way when its budget is spent or the
    // daemon stops.
    CSoapTimeouts m_timeouts;
    CAttemptDeadline m_attempt;
};
