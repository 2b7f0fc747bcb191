// driver/soapsession/soapattemptidentity.cpp -- CSoapAttemptIdentity: an attempt's provider identity.
#include "driver/soapsession/soapattemptidentity.h"

#include "driver/identity/provideridentity.h"
#include "driver/identity/provideridentitycache.h"
#include "driver/soap/binding.h"
#include "driver/soapsession/soaphooks.h"
#include "driver/soapsession/soapsessioncontext.h"
#include "driver/vivazerr.h"

#include <utility>

namespace {

// Gives the attempt its own reference on a certificate the identity holds; null is held as null,
// with no reference taken.
openssl::X509Ptr hold(X509* cert)
{
    if (cert != nullptr) X509_up_ref(cert);
    return openssl::X509Ptr(cert);
}

} // namespace

unsigned long CSoapAttemptIdentity::acquire(CSoapSessionContext& context, const CIdentitySettings& settings,
                                            const identity::LogSink& log)
{
    // The cache hands back the built identity or its error; sslVerifyCbFunction becomes the
    // verification callback of the TLS context it builds.
    CProviderIdentity::Built built = CProviderIdentityCache::instance().acquire(settings, sslVerifyCbFunction, log);
    if (!built.identity) {
        struct soap* soap = context.get();
        // Without a TLS fault only the error code is returned, and the context's fault is left as
        // it was.
        if (!built.tlsFault.empty()) {
            // As gSOAP's own TLS set-up reports a file the TLS library refused.
            soap_set_receiver_error(soap, "SSL/TLS error", soap_strdup(soap, built.tlsFault.c_str()), SOAP_SSL_ERROR);
            *soap_faultcode(soap) = soap->version == 2 ? "SOAP-ENV:Sender" : "SOAP-ENV:Client";
        }
        // A failure whose code is 0 still returns non-zero (the general error), so a caller cannot
        // take it for success.
        return built.code != 0 ? built.code : VIVAZ_GENERAL_ERROR;
    }
    const CProviderIdentity& identity = *built.identity;
    context.useTlsContext(identity.tlsContext());
    m_clientCert = hold(identity.certificate());
    m_encryptCert = hold(identity.encryptCertificate());
    // The key gets a reference of the attempt's own before the pointer takes it over, as hold does
    // for the certificates.
    if (EVP_PKEY* key = identity.signingKey()) EVP_PKEY_up_ref(key);
    m_signingKey.reset(identity.signingKey());
    // Moved in last: a failed acquire returns before any member changes.
    m_identity = std::move(built.identity);
    return 0;
}

void CSoapAttemptIdentity::release()
{
    m_signingKey.reset();
    m_clientCert.reset();
    m_encryptCert.reset();
    m_identity.reset();
}
