// driver/soapsession/soaprevocation.h -- CSoapRevocation: the revocation lists of a SOAP session (the
// provider's certificate checked before a call, CRL checking of the insurer's chain) and its TLS
// verification of the insurer's certificates.
#pragma once

#include "driver/crl/crlcheck.h"
#include "driver/crl/crlurls.h"
#include "driver/soapsession/soapsessionlog.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

struct soap;
class CAttemptDeadline;
class CProviderIdentity;

// Where CRLs are stored and how they are fetched: the owner's own settings, read at each use (they
// must outlive the revocation state). A download belongs to the attempt under way: it ends when
// the attempt's budget is spent or the daemon stops.
struct CSoapCrlSource {
    const std::string& rootDir;       // stored CRLs are files here, named by their address
    const int& timeoutSeconds;        // a download's overall time-out
    const int& connectTimeoutSeconds; // a download's connection time-out
    const std::int64_t& maxBytes;     // the largest CRL stored; a larger one is refused
    const std::string& proxyServer;   // "" none
    const int& proxyPort;             // 0: libcurl's default
    CAttemptDeadline& attempt;        // the attempt under way, if any
};

// The revocation state of one SOAP session: the provider certificate's environment (0 unknown: no
// CRL use at all, 1 Test, 2 Production), and the CRL steps of its attempts.
// Works on context, which must outlive it: its TLS context's trust store is only read (it belongs to
// the shared provider identity, which no session changes); its errnum gets the system error of a
// failed file step. Owned by the session; every member runs on the session's thread, the
// verification inside that thread's handshakes.
class CSoapRevocation {
public:
    CSoapRevocation(struct soap* context, CSoapSessionLog log, CSoapCrlSource source);
    // A provider certificate from the key store: its environment.
    void useProvider(int environment);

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
    // The revocation of the certificate an answer is signed with, its chain verified against store
    // (the identity's token store), decided as checkInsurerCrl decides the insurer's: a list of its CA
    // that store holds was checked with the chain; when store checks revocation but holds none, that
    // list is taken from the signer's distribution points (stored copy, fetched when due). 0 (not
    // listed; or no list to be had, which is warned of), or 1001 when it is listed or the list cannot
    // be stored: the answer must not be taken.
    unsigned long checkSignerCrl(X509* signer, X509_STORE* store);
    // The certificate an answer is signed with is named by a list the token store holds (its chain
    // verification found it revoked): logged as checkSignerCrl logs a listed one.
    void logListedSigner(X509* signer);

private:
    // One download of url to path, through a temporary file of its own beside path that is renamed
    // over it only when it holds a CRL: 0, -1 (nothing usable downloaded, the stored CRL untouched)
    // or 1001 (file-system failure, its errno in the context's errnum).
    long downloadCrl(const std::string& url, const std::string& path);
    bool crlDue(X509_CRL* stored, crl::CrlTrust trust, const std::string& path);
    unsigned long fetchCrl(const crl::CrlUrls& urls, const std::string& path, bool& stored);
    // listedText: the level-2 line when the list names certificate.
    unsigned long crlVerdict(const crl::CrlUrls& urls, X509* certificate, X509_STORE* store, bool checkOnly,
                             std::string& path, const char* listedText);
    // For a certificate checked against store with flags: when they ask for revocation and store holds
    // no list of its CA, the verdict of that list from its distribution points (check-only); else 0.
    unsigned long crlOfIssuerVerdict(X509* certificate, X509_STORE* store, unsigned long flags,
                                     const char* listedText);
    void logRejected(int depth, int error, const std::string& issuer, const std::string& subject);
    void logSignerRefused(X509* signer);
    bool listsCertificate(X509* certificate, X509_CRL* list, const std::string& path);
    X509_STORE* trustStore() const;

    struct soap* m_context;
    CSoapSessionLog m_log;
    CSoapCrlSource m_source;
    int m_environment = 0;
};
