// driver/soapsession/soaprevocation.h -- CSoapRevocation: the revocation lists of a SOAP session (the
// provider's certificate checked before a call, CRL checking of the insurer's chain) and its TLS
// verification of the insurer's certificates.
#pragma once

#include "driver/crl/crlcheck.h"
#include "driver/crl/crlurls.h"
#include "driver/soapsession/soapsessionlog.h"

#include <openssl/asn1.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <string>

struct soap;
class CAttemptDeadline;
class CProviderIdentity;

// Where CRLs are stored and how they are fetched: the owner's own settings, read at each use (they
// must outlive the revocation state). A download belongs to the attempt under way: it ends when
// the attempt's budget is spent or the daemon stops.
struct CSoapCrlSource {
    const std::string& rootDir;         // stored CRLs are files here, named by their address
    const int& timeoutSeconds;          // a download's overall time-out
    const int& connectTimeoutSeconds;   // a download's connection time-out
    const std::int64_t& maxBytes;       // the largest CRL stored; a larger one is refused
    const std::string& proxyServer;     // "" none
    const int& proxyPort;               // 0: libcurl's default
    CAttemptDeadline& attempt;          // the attempt under way, if any
};

// The revocation state of one SOAP session: the provider certificate's environment (0 unknown: no
// CRL use at all, 1 Test, 2 Production) and its CRL addresses, and the CRL steps on the TLS context
// of the session's gSOAP context. Works on context (its TLS context's trust store; its errnum gets
// the system error of a failed file step), which must outlive it. Owned by the session; every member
// runs on the session's thread, the verification inside that thread's handshakes.
class CSoapRevocation {
public:
    CSoapRevocation(struct soap* context, CSoapSessionLog log, CSoapCrlSource source);
    int environment() const { return m_environment; }
    const std::string& crlUrl1() const { return m_crlUrl1; }
    const std::string& crlUrl2() const { return m_crlUrl2; }
    // A provider certificate from the key store: its environment and CRL addresses.
    void useProvider(int environment, const std::string& crlUrl1, const std::string& crlUrl2);

    // Sets the CRL addresses from the certificate's CRL distribution points. 0.
    int getCrlDistributionPoints(X509* certificate);
    // The revocation check of certificate and, unless checkOnly, CRL checking in the trust store.
    // 0 or an error code (1001 when the certificate is revoked). Nothing at all while the
    // environment is 0.
    unsigned long loadCrl(int checkOnly, X509* certificate);
    // One download of url to path, through a temporary file of its own beside path that is renamed
    // over it only when it holds a CRL: 0, -1 (nothing usable downloaded, the stored CRL untouched)
    // or 1001 (file-system failure).
    long downloadCrl(const std::string& url, const std::string& path);
    // Whether the certificate's serial number is listed in the DER CRL at path.
    bool certificateInCRL(X509* certificate, const std::string& path);
    // Loads the CRL at path into the trust store and switches CRL checking on. 0 or 1001.
    unsigned long enableCrlVerification(const std::string& path);
    // Seconds since 1970 of a UTCTime (13 characters) or GeneralizedTime (15); 0 for any other length.
    static time_t getAsn1Time(const ASN1_TIME* time);

    // Before an attempt with a key-store identity: fetches the identity's CRL when its stored copy is
    // due. replaced says whether a new CRL was stored (the identity is then stale). 0 or 1001.
    unsigned long refreshProviderCrl(const CProviderIdentity& identity, bool& replaced);
    // The revocation decision for certificate, the provider's, against the identity's stored CRL:
    // 0, or 1001 when there is no trusted CRL or it lists the certificate.
    unsigned long checkProviderCrl(const CProviderIdentity& identity, X509* certificate);

    // The verification of one certificate of the insurer's chain inside the handshake (verify: the
    // destination verifies the insurer). Returns the result to use (1 accept, 0 reject). Reads no
    // file, fetches nothing and changes no state: a certificate whose CRL the trust store lacks is let
    // through here and decided by checkInsurerCrl once the handshake is done.
    int verifyPeer(int ok, X509_STORE_CTX* store, bool verify);
    // After a full handshake on ssl (verify as for verifyPeer), before any byte is sent: when the
    // handshake checked revocation but the trust store held no CRL of the insurer certificate's
    // issuer, that CRL is taken from the certificate's distribution points (stored copy, fetched when
    // due) and decides. 0 (not listed; or no CRL to be had, which is warned of), or 1001 when the
    // insurer's certificate is listed: the connection must not be used.
    unsigned long checkInsurerCrl(SSL* ssl, bool verify);

private:
    bool crlDue(X509_CRL* stored, crl::CrlTrust trust, const std::string& path);
    unsigned long fetchCrl(const crl::CrlUrls& urls, const std::string& path, bool& stored);
    unsigned long crlVerdict(const crl::CrlUrls& urls, X509* certificate, X509_STORE* store, bool checkOnly,
                             std::string& path);
    void logRejected(int depth, int error, const std::string& issuer, const std::string& subject);
    bool listsCertificate(X509* certificate, X509_CRL* list, const std::string& path);
    X509_STORE* trustStore() const;

    struct soap* m_context;
    CSoapSessionLog m_log;
    CSoapCrlSource m_source;
    int m_environment = 0;
    std::string m_crlUrl1;
    std::string m_crlUrl2;
};
