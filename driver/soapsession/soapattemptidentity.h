// driver/soapsession/soapattemptidentity.h -- CSoapAttemptIdentity: the provider identity one attempt of
// a SOAP session uses, with the certificates and key the attempt holds from it.
#pragma once

#include "driver/identity/identitylog.h"
#include "relay/ssl/sslptr.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

class CProviderIdentity;
class CSoapSessionContext;
struct CIdentitySettings;

// The attempt's identity, taken from the process's cache (CProviderIdentityCache, which builds or
// rebuilds it from its files), and what the attempt holds of it: the TLS context (in the session's
// gSOAP context), the provider's certificate, the insurer's encryption certificate and the signing
// key, each a reference of the attempt's own until release(). Owned by the session; used on its
// thread.
class CSoapAttemptIdentity {
public:
    // Takes the identity for settings and puts its TLS context into context. 0, or the identity's
    // error code (1001 when it has none), context's fault set as gSOAP's own TLS set-up sets it for a
    // file the TLS library refused; what was held stays held then.
    unsigned long acquire(CSoapSessionContext& context, const CIdentitySettings& settings,
                          const identity::LogSink& log);
    // Lets go of the identity, the certificates and the key.
    void release();

    // The identity of the attempt (or of the last one); null before the first and after release().
    const CProviderIdentity* identity() const { return m_identity.get(); }
    X509* clientCert() const { return m_clientCert.get(); }
    X509* encryptCert() const { return m_encryptCert.get(); }
    EVP_PKEY* signingKey() const { return m_signingKey.get(); }

private:
    std::shared_ptr<const CProviderIdentity> m_identity;
    openssl::X509Ptr m_clientCert;    // the provider's certificate (certificate file or key store)
    openssl::X509Ptr m_encryptCert;   // the insurer's certificate for WS-Security encryption
    openssl::EvpPkeyPtr m_signingKey; // the provider's key for signing and decrypting (certificate file)
};
