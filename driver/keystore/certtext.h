// driver/keystore/certtext.h -- the text forms by which the driver selects and logs certificates
// (subject DN, issuer CN, serial number), the validity test against the process clock, PEM export
// and the building of a certificate's issuer chain from a pool of certificates.
#pragma once

#include "relay/ssl/sslptr.h"

#include <optional>
#include <string>
#include <vector>

namespace keystore {

// The subject DN as selection matches it: type=value pairs in the order of the certificate, joined
// by ", ". Known types by their short names (CN, OU, O, C, L, ST, STREET, DC, UID, E, SERIALNUMBER,
// T, SN, G, I), any other as "OID." and the dotted identifier. A value holding a comma is written in
// double quotes. Empty for a null certificate.
std::string subjectDN(const X509* cert);

// True when one attribute value of the subject name (as UTF-8 text, whatever its type) equals value
// exactly: the provider's OU "<prefix>1234" is no value "<prefix>123". False for a null certificate.
bool subjectHasValue(const X509* cert, const std::string& value);

// The value of the first CN of the issuer name; none when the certificate is null or its issuer has
// no CN.
std::optional<std::string> issuerCN(const X509* cert);

// The serial number as upper-case hexadecimal digit pairs ("-" first when negative), as OpenSSL
// writes an integer (i2a_ASN1_INTEGER); empty on failure.
std::string serialNumberHex(const X509* cert);

// True when relayclock::now() lies outside the certificate's validity period (or the certificate
// is null or its dates unreadable).
bool isExpired(const X509* cert);

// The certificate as PEM text ("-----BEGIN CERTIFICATE-----" ...); empty on failure.
std::string toPem(const X509* cert);

// The issuer chain of cert as far as pool allows: index 0 cert itself, then each certificate's
// issuer (its name matches and its key verifies the signature) taken from pool, up to a
// self-signed certificate or one whose issuer pool does not hold. Empty for a null certificate.
// Each element holds its own reference.
std::vector<openssl::X509Ptr> issuerChain(X509* cert, const std::vector<X509*>& pool);

} // namespace keystore
