// driver/keystore/certtext.cpp -- certificate text forms, validity, PEM export and issuer chains.
#include "driver/keystore/certtext.h"

#include "relay/string_utils/clock.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace keystore {

namespace {

// Attribute types written by their short names; every other type is written "OID.<dotted>".
struct ShortName {
    int nid;
    const char* text;
};
// Looked up linearly by NID in attributeType, so the order of the rows does not matter; a NID
// listed twice would be written with its first text.
const ShortName kShortNames[] = {
    {NID_commonName, "CN"},
    {NID_organizationalUnitName, "OU"},
    {NID_organizationName, "O"},
    {NID_countryName, "C"},
    {NID_localityName, "L"},
    {NID_stateOrProvinceName, "ST"},
    {NID_streetAddress, "STREET"},
    {NID_domainComponent, "DC"},
    {NID_userId, "UID"},
    {NID_pkcs9_emailAddress, "E"},
    {NID_serialNumber, "SERIALNUMBER"},
    {NID_title, "T"},
    {NID_surname, "SN"},
    {NID_givenName, "G"},
    {NID_initials, "I"},
};

// An object OpenSSL has no NID for gets NID_undef, which matches no row and so falls to the dotted
// form. OBJ_obj2txt with no_name 1 writes digits only and returns the full length, so n at or
// above the buffer size means the text was cut and "OID.?" is written instead.
std::string attributeType(const ASN1_OBJECT* obj)
{
    const int nid = OBJ_obj2nid(obj);
    for (const ShortName& s : kShortNames)
        if (s.nid == nid) return s.text;
    char dotted[128];
    const int n = OBJ_obj2txt(dotted, sizeof dotted, obj, 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof dotted) return "OID.?";
    return std::string("OID.") + dotted;
}

// The value as UTF-8 text; empty when it cannot be converted.
std::string attributeValue(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the converted bytes and returns their count, so the copy keeps
    // any embedded zero bytes; the buffer is freed only after it is copied.
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0 || !utf8) return {};
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated and is freed with the BIO, so it is copied using
    // the returned length before the caller drops the BIO.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool selfIssued(X509* cert)
{
    // X509_check_issued compares names and key identifiers without checking the signature, so a
    // certificate issued by another of the same name also counts as self-issued here.
    return X509_check_issued(cert, cert) == X509_V_OK;
}

// The certificate of pool that issued cert and whose key verifies its signature; skips any already
// in chain so that a loop of cross-signed certificates ends.
X509* findIssuer(X509* cert, const std::vector<X509*>& pool, const std::vector<openssl::X509Ptr>& chain)
{
    for (X509* candidate : pool) {
        // A null entry in pool is skipped. The cheap name test comes first, then the chain scan,
        // and the signature check last.
        if (!candidate || X509_check_issued(candidate, cert) != X509_V_OK) continue;
        bool seen = false;
        // Example: A cross-signed by B and B by A with chain [A, B]; looking for B's issuer finds
        // A, which is already seen, so nothing is returned and the chain ends.
        for (const openssl::X509Ptr& c : chain) seen = seen || X509_cmp(c.get(), candidate) == 0;
        if (seen) continue;
        EVP_PKEY* key = X509_get0_pubkey(candidate);
        if (key && X509_verify(cert, key) == 1) return candidate;
    }
    return nullptr;
}

} // namespace

std::string subjectDN(const X509* cert)
{
    if (!cert) return {};
    const X509_NAME* name = X509_get_subject_name(cert);
    std::string dn;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        std::string value = attributeValue(X509_NAME_ENTRY_get_data(entry));
        // Example: an O of "North, South" is written O="North, South", so a reader that splits on
        // ", " keeps it as one value.
        if (value.find(',') != std::string::npos) value = "\"" + value + "\"";
        if (!dn.empty()) dn += ", ";
        dn += attributeType(X509_NAME_ENTRY_get_object(entry)) + "=" + value;
    }
    return dn;
}

bool subjectHasValue(const X509* cert, const std::string& value)
{
    if (!cert) return false;
    const X509_NAME* name = X509_get_subject_name(cert);
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i)
        if (attributeValue(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i))) == value) return true;
    return false;
}

std::optional<std::string> issuerCN(const X509* cert)
{
    if (!cert) return std::nullopt;
    const X509_NAME* issuer = X509_get_issuer_name(cert);
    // lastpos -1 starts the search at the first entry, so a name with several CNs gives the first.
    const int at = X509_NAME_get_index_by_NID(issuer, NID_commonName, -1);
    if (at < 0) return std::nullopt;
    return attributeValue(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, at)));
}

std::string serialNumberHex(const X509* cert)
{
    if (!cert) return {};
    openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2a_ASN1_INTEGER(bio.get(), X509_get0_serialNumber(cert)) <= 0) return {};
    return bioText(bio.get());
}

bool isExpired(const X509* cert)
{
    if (!cert) return true;
    time_t now = relayclock::now();
    // X509_cmp_time: -1 the certificate's time lies before now, 1 after, 0 unreadable.
    const int fromCmp = X509_cmp_time(X509_get0_notBefore(cert), &now);
    const int toCmp = X509_cmp_time(X509_get0_notAfter(cert), &now);
    // Example: notBefore a day ago gives -1 and notAfter a day ahead gives 1, so the result is
    // false. An unreadable date gives 0, which meets either test and counts as expired.
    return fromCmp >= 0 || toCmp <= 0;
}

std::string toPem(const X509* cert)
{
    if (!cert) return {};
    openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), const_cast<X509*>(cert)) != 1) return {};
    return bioText(bio.get());
}

std::vector<openssl::X509Ptr> issuerChain(X509* cert, const std::vector<X509*>& pool)
{
    std::vector<openssl::X509Ptr> chain;
    // Each element owns one reference, so cert itself is up-ref'd too; if that fails the result is
    // empty, the same as for null.
    if (!cert || X509_up_ref(cert) != 1) return chain;
    chain.emplace_back(cert);
    // A real chain is a handful of certificates deep; the bound only guards against a broken pool.
    constexpr size_t kMaxDepth = 16;
    X509* current = cert;
    // Example: leaf, intermediate and self-issued root in pool give three entries. A missing
    // intermediate stops the chain at the leaf alone.
    while (chain.size() < kMaxDepth && !selfIssued(current)) {
        X509* issuer = findIssuer(current, pool, chain);
        // When an issuer cannot be up-ref'd, the chain ends with the certificates gathered so far.
        if (!issuer || X509_up_ref(issuer) != 1) break;
        chain.emplace_back(issuer);
        current = issuer;
    }
    return chain;
}

} // namespace keystore
