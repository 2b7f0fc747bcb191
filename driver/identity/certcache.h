// driver/identity/certcache.h -- OpenSSL decodes a certificate's extensions the first time a
// verification needs them and keeps them in the certificate, under the certificate's lock but read
// without it afterwards. Certificates that threads share get them decoded before they are shared, so
// that no handshake writes into a certificate another one reads.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace identity {

// Decodes and keeps cert's extensions now; cert may be null.
void settleExtensions(X509* cert);
// The same for every certificate store holds; store may be null.
void settleExtensions(X509_STORE* store);

} // namespace identity
