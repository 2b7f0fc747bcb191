// tests/driver/soapsession/tokencertificatecache_test.cpp -- answer tokens verified once by their
// bytes: a changed certificate is verified afresh, revocation and expiry are checked every time.
#include "driver/soapsession/tokencertificatecache.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <ctime>
#include <string>

namespace {

using testcerts::CertSpec;
using testcerts::CrlSpec;
using testcerts::TestCA;

// Encodes the certificate as DER into a buffer that i2d_X509 allocates and OPENSSL_free releases;
// a failed encoding gives an empty string.
std::string derOf(X509* cert)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(size > 0 ? size : 0));
    OPENSSL_free(der);
    return bytes;
}

// Parses a DER revocation list; malformed bytes give a null pointer, which publishCrl's assertion
// catches.
openssl::X509CrlPtr crlOf(const std::string& der)
{
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    return openssl::X509CrlPtr(d2i_X509_CRL(nullptr, &at, static_cast<long>(der.size())));
}

// One CA in a token store, two certificates it issued and a cache of two entries.
class TokenCache : public ::testing::Test {
protected:
    // The CA's certificate is the store's only trust anchor, so both issued certificates chain to
    // it.
    void SetUp() override
    {
        ASSERT_TRUE(store && first && second);
        ASSERT_EQ(X509_STORE_add_cert(store.get(), ca.certificate()), 1);
    }
    // True when the cache hands back a certificate for exactly these bytes, whether from an
    // earlier check or a fresh one.
    bool verifies(const std::string& der)
    {
        const openssl::X509Ptr cert = cache.verified(store.get(), reinterpret_cast<const unsigned char*>(der.data()),
                                                     der.size());
        return cert != nullptr;
    }
    // Revocation checking on, with a list from the CA naming revoked (or none), issued at `at`.
    void publishCrl(const X509* revoked, time_t at)
    {
        // The list is valid for seven days from `at`; with the flag set, each later verification
        // needs a current list from the CA.
        CrlSpec spec;
        if (revoked != nullptr) spec.revoked.push_back(revoked);
        spec.lastUpdate = at;
        spec.nextUpdate = at + 7 * 86400;
        const openssl::X509CrlPtr crl = crlOf(ca.makeCrlDer(spec));
        ASSERT_TRUE(crl);
        ASSERT_EQ(X509_STORE_add_crl(store.get(), crl.get()), 1);
        X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK);
    }

    TestCA ca{"Token Cache Test CA"};
    openssl::X509StorePtr store{X509_STORE_new()};
    // Both certificates are valid from a day ago for 30 days, so the 60-day jump in
    // ExpiryIsCheckedOnEveryAnswer takes them past their end.
    openssl::X509Ptr first = ca.makeCertificate(CertSpec{{{"CN", "insurer one"}}, {}, -1, 30});
    openssl::X509Ptr second = ca.makeCertificate(CertSpec{{{"CN", "insurer two"}}, {}, -1, 30});
    CTokenCertificateCache cache{2};
};

TEST_F(TokenCache, GivesBackTheCertificateOfTheseBytesOnly)
{
    const std::string der = derOf(first.get());
    ASSERT_TRUE(verifies(der));
    const openssl::X509Ptr again = cache.verified(store.get(), reinterpret_cast<const unsigned char*>(der.data()),
                                                  der.size());
    ASSERT_TRUE(again);
    EXPECT_EQ(X509_cmp(again.get(), first.get()), 0);

    const std::string other = derOf(second.get());
    const openssl::X509Ptr otherCert = cache.verified(store.get(), reinterpret_cast<const unsigned char*>(other.data()),
                                                      other.size());
    ASSERT_TRUE(otherCert);
    EXPECT_EQ(X509_cmp(otherCert.get(), second.get()), 0);

    std::string forged = der;
    // Changed bytes make a different token, so nothing cached matches, and the fresh verification
    // fails on the broken signature.
    forged[forged.size() - 8] ^= 0x01; // inside the signature
    EXPECT_FALSE(verifies(forged)) << "a changed certificate is verified afresh, and fails";
    // One extra byte is enough for a different token, so a cached entry is never matched by a
    // prefix of the bytes.
    EXPECT_FALSE(verifies(der + std::string(1, '\0'))) << "trailing bytes are not the same token";
}

TEST_F(TokenCache, AnotherStoreVerifiesForItself)
{
    const std::string der = derOf(first.get());
    ASSERT_TRUE(verifies(der));
    // An empty store trusts no CA, so a result cached for the fixture's store must not carry over
    // to it.
    const openssl::X509StorePtr stranger(X509_STORE_new());
    EXPECT_FALSE(cache.verified(stranger.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size()));
}

TEST_F(TokenCache, RevocationIsCheckedOnEveryAnswer)
{
    const time_t now = std::time(nullptr);
    // The list runs from an hour ago to about six days and 23 hours from now.
    publishCrl(nullptr, now - 3600);
    const std::string der = derOf(first.get());
    ASSERT_TRUE(verifies(der));
    ASSERT_TRUE(verifies(der));

    // A newer list now names the first certificate while the second stays unrevoked.
    publishCrl(first.get(), now - 60);
    EXPECT_FALSE(verifies(der)) << "revoked after it was cached";
    EXPECT_TRUE(verifies(derOf(second.get())));
}

// A list that was current when the token was cleared against it is not taken for current later.
TEST_F(TokenCache, ListPastItsNextUpdateIsNotTakenForCurrent)
{
    const time_t now = std::time(nullptr);
    publishCrl(nullptr, now - 3600);
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
    // Pinning the verification time lets the test move it later without waiting.
    X509_VERIFY_PARAM_set_time(param, now);
    const std::string der = derOf(first.get());
    ASSERT_TRUE(verifies(der));
    ASSERT_TRUE(verifies(der));
    // Eight days on is past the list's next update (now + 6 days 23 hours) but inside the
    // certificate's 30 days, so only the list's age can refuse it.
    X509_VERIFY_PARAM_set_time(param, now + 8L * 86400);
    EXPECT_FALSE(verifies(der)) << "the list expired after the token was cleared against it";
    X509_VERIFY_PARAM_set_time(param, now);
    EXPECT_TRUE(verifies(der));
}

TEST_F(TokenCache, ExpiryIsCheckedOnEveryAnswer)
{
    const std::string der = derOf(first.get());
    ASSERT_TRUE(verifies(der));
    // Sixty days on is past the certificate's 30-day validity.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), std::time(nullptr) + 60L * 86400);
    EXPECT_FALSE(verifies(der)) << "expired after it was cached";
    // Back to the present the same bytes verify again.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), std::time(nullptr));
    EXPECT_TRUE(verifies(der));
}

} // namespace
