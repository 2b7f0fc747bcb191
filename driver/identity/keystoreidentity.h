// driver/identity/keystoreidentity.h -- the provider's identity and the trusted CA certificates taken
// from the Java key stores of [Main]: the provider's certificate found by its provider and office
// numbers and installed in a TLS context, one named CA certificate with its issuer chain added to a
// trust store, and the CA store's certificates for checking the X.509 tokens of signed answers. The
// SOAP session's loaders and the shared provider identity both use these.
#pragma once

#include "driver/crl/crlurls.h"
#include "driver/identity/identitylog.h"
#include "relay/ssl/sslptr.h"

#include <openssl/ssl.h>

#include <string>

namespace identity {

// Which provider certificate to look for, and where.
struct ProviderQuery {
    std::string providerNumber;    // B01 of the request
    std::string officeNumber;      // B02
    std::string providerOidPrefix; // ends in '.' unless empty
    std::string officeOidPrefix;
    std::string storePath;     // KeyStoreFile joined to the root directory; "" when not configured
    std::string storePassword; // KeyStorePassword: opens the store and every key in it
    bool verify = true;        // sslVerify 1: expired certificates are passed over, none found is an error
};

// The provider certificate that was installed.
struct ProviderCertificate {
    openssl::X509Ptr cert; // null when none was installed (not found with verification off)
    int environment = 0;   // 1 Test, 2 Production (from the issuer's CN); 0 when none was installed
    crl::CrlUrls crlUrls;  // the certificate's CRL distribution points
};

// Finds the first private-key entry (store order) whose subject DN contains both providerOidPrefix +
// providerNumber and officeOidPrefix + officeNumber, installs its certificate and key in ctx (when ctx
// is not null) and describes it in found. An empty provider or office number selects nothing: 1001,
// whatever the verification setting (a bare prefix would match every certificate). Returns 0, 1001
// or 1013; with verification off, a certificate not found is a warning and 0 (nothing installed).
unsigned long installProviderIdentity(SSL_CTX* ctx, const ProviderQuery& query, const LogSink& log,
                                      ProviderCertificate& found);

// Adds the first trusted certificate of the CA store at path whose subject DN contains name to trust,
// with its issuer chain (built from the store's certificates). trust may be null: that is reported as
// a failure after the store was read. 0 or 1001; with verify off, a name not found is a warning and 0.
unsigned long addNamedCaCertificate(X509_STORE* trust, const std::string& path, const std::string& name, bool verify,
                                    const LogSink& log);

// Adds every trusted certificate of the CA store at path to store (the WS-Security plug-in's store
// for the X.509 tokens of signed answers). 0 or 1001.
unsigned long addCaStoreCertificates(X509_STORE* store, const std::string& path, const LogSink& log);

} // namespace identity
