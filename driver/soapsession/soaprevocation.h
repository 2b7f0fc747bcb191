// driver/soapsession/soaprevocation.h -- CSoapRevocation: the revocation lists of a SOAP session (the
// provider's certificate checked before a call, CRL checking of the insurer's chain) and its TLS
// verification of the insurer's certificates.
#pragma once

#include "driver/crl/crlcheck.h"
#include "driver/soapsession/soapsessionlog.h"

#include <openssl/x509.h>

#include <string>

struct soap;
class CProviderIdentity;

// Where CRLs are stored and how they are fetched: the owner's own settings, read at each use (they
// must outlive the revocation state).
struct CSoapCrlSource {
    const std::string& rootDir;      // stored CRLs are files here, named by their address
    const int& timeoutSeconds;       // a download's overall time-out
    const std::string& proxyServer;  // "" none
    const int& proxyPort;            // 0: libcurl's default
};

// The revocation state of one SOAP session: the provider certificate's environment (0 unknown: no
// CRL use at all, 1 Test, 2 Production) and its CRL addresses, and the CRL steps of its attempts.
// Works on context, which must outlive it: its TLS context's trust store is only read (it belongs to
// the shared provider identity, which no session changes); its errnum gets the system error of a
// failed file step. Owned by the session; every member runs on the session's thread, the
// verification inside that thread's handshakes.
class CSoapRevocation {
public:
    CSoapRevocation(struct soap* context, CSoapSessionLog log, CSoapCrlSource source);
    // A provider certificate from the key store: its environment and CRL addresses.
    void useProvider(int environment, const std::string& crlUrl1, const std::string& crlUrl2);

    // Before an attempt with a key-store identity: fetches the identity's CRL when its stored copy is
    // due. replaced says whether a new CRL was stored (the identity is then stale). 0 or 1001.
    unsigned long refreshProviderCrl(const CProviderIdentity& identity, bool& replaced);
    // The revocation decision for certificate, the provider's, against the identity's stored CRL:
    // 0, or 1001 when there is no trusted CRL or it lists the certificate.
    unsigned long checkProviderCrl(const CProviderIdentity& identity, X509* certificate);

    // The verification of one certificate of the insurer's chain inside the handshake (verify: the
    // destination verifies the insurer). Returns the result to use (1 accept, 0 reject).
    int verifyPeer(int ok, X509_STORE_CTX* store, bool verify);

private:
    // Sets the CRL addresses from the certificate's CRL distribution points. 0.
    int getCrlDistributionPoints(X509* certificate);
    // The handshake's lookup of the CRL of certificate (of the insurer's chain) that the trust store
    // lacks: 0, or 1001 when the CRL lists it or a file step fails. Without a trusted CRL it warns and
    // accepts. Nothing at all while the environment is 0.
    unsigned long loadCrl(X509* certificate);
    // One download of url to path, through a temporary file of its own beside path that is renamed
    // over it only when it holds a CRL: 0, -1 (nothing usable downloaded, the stored CRL untouched)
    // or 1001 (file-system failure, its errno in the context's errnum).
    long downloadCrl(const std::string& url, const std::string& path);
    bool crlDue(X509_CRL* stored, crl::CrlTrust trust, const std::string& path);
    unsigned long fetchCrl(const std::string& path, bool& stored);
    bool listsCertificate(X509* certificate, X509_CRL* list, const std::string& path);
    X509_STORE* trustStore() const;

    struct soap* m_context;
    CSoapSessionLog m_log;
    CSoapCrlSource m_source;
    int m_environment = 0;
    std::string m_crlUrl1;
    std::string m_crlUrl2;
};
