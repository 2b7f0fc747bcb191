// driver/crl/crlcheck.h -- reading a stored revocation list, deciding whether it may be trusted for a
// certificate, and looking a serial number up in it.
#pragma once

#include "relay/ssl/sslptr.h"

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace crl {

// The DER-encoded CRL in the file at path; null when the file cannot be opened or holds no DER CRL.
openssl::X509CrlPtr readDerCrlFile(const std::string& path);

// A serial number as OpenSSL writes an integer in hexadecimal (upper-case digit pairs, '-' in front
// when negative); "" when it cannot be written.
std::string serialText(const ASN1_INTEGER* serial);

// Why a CRL may or may not stand for a certificate's issuer.
enum class CrlTrust {
    trusted,       // issued by the certificate's issuer and signed with a key of the trust store
    otherIssuer,   // the CRL's issuer is not the certificate's issuer
    unknownIssuer, // no certificate of the CRL's issuer in the trust store
    badSignature,  // no trusted issuer key verifies the CRL's signature
};

// A CRL is used for cert only when its issuer name is cert's issuer name and its signature
// verifies with the public key of a certificate of that name in store (the session's trust store,
// holding the CA certificates of the CA key store). A stored CRL that fails is treated as absent.
CrlTrust crlTrustFor(X509_CRL* crl, const X509* cert, X509_STORE* store);

// One revoked entry: its serial text and its revocation date as OpenSSL prints an ASN.1 time.
struct RevokedEntry {
    std::string serial;
    std::string revocationDate;
};

// The revoked entries of crl in their order.
std::vector<RevokedEntry> revokedEntries(const X509_CRL* crl);

} // namespace crl
