// driver/crl/crlcheck.cpp -- stored CRL reading, trust decision and revoked-entry listing.
#include "driver/crl/crlcheck.h"

#include "relay/fileio/fileutil.h"

#include <openssl/bio.h>
#include <openssl/x509_vfy.h>

#include <cstdio>

namespace crl {

namespace {

// Copies out what was written to a memory BIO, by the length BIO_get_mem_data reports, since its
// data does not end with a zero byte; empty when nothing was written.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 && data ? std::string(data, static_cast<size_t>(len)) : std::string();
}

} // namespace

openssl::X509CrlPtr readDerCrlFile(const std::string& path)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return nullptr;
    // Null also when the file opens but its bytes do not parse as a DER CRL.
    return openssl::X509CrlPtr(d2i_X509_CRL_fp(file.get(), nullptr));
}

std::string serialText(const ASN1_INTEGER* serial)
{
    openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    // "" when the BIO cannot be made, serial is null or writing it fails.
    if (!bio || !serial || i2a_ASN1_INTEGER(bio.get(), serial) <= 0) return "";
    return bioText(bio.get());
}

CrlTrust crlTrustFor(X509_CRL* crl, const X509* cert, X509_STORE* store)
{
    X509_NAME* issuer = X509_CRL_get_issuer(crl);
    // The names are compared before any store lookup, so a CRL of another issuer, or a null cert,
    // gives otherIssuer without touching the store.
    if (!cert || X509_NAME_cmp(issuer, X509_get_issuer_name(cert)) != 0) return CrlTrust::otherIssuer;
    openssl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The context is set up with no target certificate: it serves only to look certificates up by
    // subject name.
    if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store, nullptr, nullptr) != 1) return CrlTrust::unknownIssuer;
    // Several store certificates may carry the issuer's name (a renewed CA, say), so every one
    // found is a candidate.
    openssl::X509StackPtr candidates(X509_STORE_CTX_get1_certs(ctx.get(), issuer));
    if (!candidates || sk_X509_num(candidates.get()) == 0) return CrlTrust::unknownIssuer;
    for (int i = 0; i < sk_X509_num(candidates.get()); ++i) {
        EVP_PKEY* key = X509_get0_pubkey(sk_X509_value(candidates.get(), i));
        // The first key that verifies wins; one that fails does not end the search.
        if (key && X509_CRL_verify(crl, key) == 1) return CrlTrust::trusted;
    }
    // Reached only when candidates existed and none of their keys verified the CRL.
    return CrlTrust::badSignature;
}

std::vector<RevokedEntry> revokedEntries(const X509_CRL* crl)
{
    std::vector<RevokedEntry> entries;
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(const_cast<X509_CRL*>(crl));
    for (int i = 0; revoked && i < sk_X509_REVOKED_num(revoked); ++i) {
        const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
        RevokedEntry out;
        out.serial = serialText(X509_REVOKED_get0_serialNumber(entry));
        openssl::BioPtr bio(BIO_new(BIO_s_mem()));
        // When the date cannot be printed it stays empty, but the entry is still listed, so the
        // count matches the CRL's.
        if (bio && ASN1_TIME_print(bio.get(), X509_REVOKED_get0_revocationDate(entry)) == 1)
            out.revocationDate = bioText(bio.get());
        entries.push_back(out);
    }
    return entries;
}

} // namespace crl
