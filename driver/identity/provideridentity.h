// driver/identity/provideridentity.h -- CProviderIdentity: one provider's identity towards one
// destination, built once from its files and shared by every attempt that presents it.
#pragma once

#include "driver/crl/crlcheck.h"
#include "driver/crl/crlurls.h"
#include "driver/identity/fileversion.h"
#include "driver/identity/identitylog.h"
#include "driver/identity/identitysettings.h"
#include "driver/identity/tlsresumption.h"
#include "relay/ssl/sslptr.h"

#include <openssl/ssl.h>

#include <memory>
#include <string>

class CSystemTrust;

// Everything an attempt needs that comes from files: the TLS client context (trust store with the
// system's and the destination's CA certificates, revocation checking, the provider's chain and key,
// verification through the process's callback), the provider's certificate and, in certificate-file
// mode, its key for WS-Security, the insurer's encryption certificate, the store that checks the
// X.509 tokens of signed answers, and in key-store mode the environment, the CRL addresses and the
// stored CRL as it was read.
//
// Immutable once built and shared by shared_ptr: attempts on any thread use it at once (OpenSSL's
// contexts, stores, certificates and keys are safe to share read-only); a replaced identity is freed
// when the last attempt holding it lets go. Only the resumable TLS session changes, under its own
// lock. Which session a certificate check belongs to is told per connection, never by the context.
class CProviderIdentity {
public:
    // What build() gives: the identity, or the code (and, when the TLS library refused a file, the
    // text gSOAP's own set-up would have given) of the failure, already logged.
    struct Built {
        std::shared_ptr<const CProviderIdentity> identity;
        unsigned long code = 0;
        std::string tlsFault; // e.g. "Can't read CA PEM file"; empty unless TLS refused a file
    };

    // Builds the identity settings describes, logging as the session's set-up steps do. verifyCallback is
    // the TLS context's certificate check (it finds its session through the connection).
    static Built build(const CIdentitySettings& settings, int (*verifyCallback)(int, X509_STORE_CTX*),
                       const identity::LogSink& log);

    ~CProviderIdentity();
    CProviderIdentity(const CProviderIdentity&) = delete;
    CProviderIdentity& operator=(const CProviderIdentity&) = delete;

    // Whether every file it was built from (and the system's trust bundle) is unchanged: a few stat
    // calls.
    bool isCurrent() const;

    const CIdentitySettings& settings() const { return m_settings; }
    SSL_CTX* tlsContext() const { return m_ctx.get(); }
    // The provider's certificate (TLS and the WS-Security token); null when none was found (key-store
    // search with verification off) or the certificate file holds none.
    X509* certificate() const { return m_cert.get(); }
    // The key WS-Security signs with in certificate-file mode; null in key-store mode (the key then
    // lives only in the TLS context) and when the file's key cannot be read.
    EVP_PKEY* signingKey() const { return m_signingKey.get(); }
    // The insurer's encryption certificate; null when none is configured or it cannot be read.
    X509* encryptCertificate() const { return m_encryptCert.get(); }
    // Checks the X.509 tokens of signed answers.
    X509_STORE* tokenStore() const { return m_tokenStore.get(); }
    // 1 Test, 2 Production: the provider certificate came from the key store; 0 otherwise.
    int environment() const { return m_environment; }
    const crl::CrlUrls& crlUrls() const { return m_crlUrls; }
    // The names of the CA certificates taken from the CA key store (the defaults by the provider's
    // environment when the destination names none); empty when the CA file serves instead.
    const std::string& caCertificateName() const { return m_caCertificateName; }
    const std::string& rootCaCertificateName() const { return m_rootCaCertificateName; }
    // Whether the provider certificate's revocation is checked before every submission.
    bool checksRevocation() const { return m_checksRevocation; }
    // The stored CRL's path and the CRL as read when the identity was built (null: missing or no CRL).
    const std::string& crlPath() const { return m_crlPath; }
    X509_CRL* storedCrl() const { return m_crl.get(); }
    crl::CrlTrust storedCrlTrust() const { return m_crlTrust; }

    // The resumable TLS session of this identity.
    CTlsResumption& resumption() const { return m_resumption; }

private:
    explicit CProviderIdentity(CIdentitySettings settings);

    struct Builder;

    const CIdentitySettings m_settings;
    openssl::SslCtxPtr m_ctx;
    openssl::X509Ptr m_cert;
    openssl::EvpPkeyPtr m_signingKey;
    openssl::X509Ptr m_encryptCert;
    openssl::X509StorePtr m_tokenStore;
    int m_environment = 0;
    crl::CrlUrls m_crlUrls;
    std::string m_caCertificateName;
    std::string m_rootCaCertificateName;
    bool m_checksRevocation = false;
    std::string m_crlPath;
    openssl::X509CrlPtr m_crl;
    crl::CrlTrust m_crlTrust = crl::CrlTrust::unknownIssuer;
    CFileSources m_sources;
    std::shared_ptr<const CSystemTrust> m_systemTrust;
    mutable CTlsResumption m_resumption;
};
