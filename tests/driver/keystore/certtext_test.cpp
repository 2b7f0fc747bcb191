// tests/driver/keystore/certtext_test.cpp -- certificate text forms the selection matches on, the
// validity test against the process clock, issuer chains from a pool, and the checked installation
// of an identity in a TLS context.
#include "driver/keystore/certtext.h"
#include "driver/keystore/sslidentity.h"

#include "relay/string_utils/clock.h"
#include "support/keystore_maker.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <ostream>

namespace {

using namespace keystoretest;

const TestPki& pki()
{
    // Made once on first use as a function-local static and shared read-only by every test in the
    // process.
    static const TestPki made = makePki();
    return made;
}

struct DnCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> subject;
    // Expected text of the subject as subjectDN writes it.
    const char* text;
};

void PrintTo(const DnCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fields keep the certificate's order, joined by ", ". A value containing a comma is put in
// double quotes, a type OpenSSL has no name for is written as "OID." and its dotted number, and
// emailAddress is shortened to E. UTF-8 bytes pass through unchanged.
const DnCase kDnCases[] = {
    {"certificate_order_kept", {{"C", "CA"}, {"O", "Dental"}, {"CN", "Dr A"}}, "C=CA, O=Dental, CN=Dr A"},
    {"comma_quoted", {{"CN", "Dr A"}, {"O", "Office, Inc."}}, "CN=Dr A, O=\"Office, Inc.\""},
    {"unknown_type_as_oid", {{"1.3.6.1.4.1.55555.1", "x"}, {"CN", "y"}}, "OID.1.3.6.1.4.1.55555.1=x, CN=y"},
    {"provider_oid_in_value",
     {{"OU", "2.16.840.1.113883.3.20.1.123456"}, {"OU", "2.16.840.1.113883.3.20.2.0001"}},
     "OU=2.16.840.1.113883.3.20.1.123456, OU=2.16.840.1.113883.3.20.2.0001"},
    {"short_names",
     {{"L", "Ottawa"}, {"ST", "ON"}, {"emailAddress", "a@b.c"}, {"UID", "u1"}},
     "L=Ottawa, ST=ON, E=a@b.c, UID=u1"},
    {"utf8_value", {{"CN", "Dr \xC3\x89lise"}}, "CN=Dr \xC3\x89lise"},
};

class SubjectText : public ::testing::TestWithParam<DnCase> {};

TEST_P(SubjectText, IsWrittenAsTheSelectionExpects)
{
    CertSpec spec;
    spec.subject = GetParam().subject;
    // Issued by the test CA with just the case's subject.
    TestIdentity id = makeIdentity(spec, &pki().testCa);
    ASSERT_TRUE(id.cert);
    EXPECT_EQ(keystore::subjectDN(id.cert.get()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(CertText, SubjectText, ::testing::ValuesIn(kDnCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CertText, IssuerCommonNameOrNone)
{
    TestIdentity leaf = makeIdentity(providerSpec("1", "2"), &pki().testCa);
    // The leaf's issuer is the test CA, whose subject has a common name.
    EXPECT_EQ(keystore::issuerCN(leaf.cert.get()), std::optional<std::string>("CanDentAssocTestCA"));

    CertSpec noCn;
    noCn.subject = {{"O", "No common name"}};
    // A self-signed issuer, since no parent is given, whose subject has no CN, so the child's
    // issuer CN is empty rather than an empty string.
    TestIdentity issuer = makeIdentity(noCn, nullptr);
    TestIdentity child = makeIdentity(providerSpec("1", "2"), &issuer);
    EXPECT_FALSE(keystore::issuerCN(child.cert.get()).has_value());
    EXPECT_FALSE(keystore::issuerCN(nullptr).has_value());
}

TEST(CertText, ExpiryFollowsTheProcessClock)
{
    X509* cert = pki().testCa.cert.get();
    // notAfter and notBefore are converted through struct tm and timegm, which treats the fields
    // as UTC, to compare them with the process clock.
    const time_t notAfter = [&] {
        struct tm t {};
        ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t);
        return timegm(&t);
    }();
    const time_t notBefore = [&] {
        struct tm t {};
        ASN1_TIME_to_tm(X509_get0_notBefore(cert), &t);
        return timegm(&t);
    }();
    {
        // ScopedNow sets the clock isExpired reads, for the rest of its block only.
        relayclock::ScopedNow now(notAfter - 1);
        EXPECT_FALSE(keystore::isExpired(cert));
    }
    {
        relayclock::ScopedNow now(notAfter + 1);
        EXPECT_TRUE(keystore::isExpired(cert));
    }
    {
        relayclock::ScopedNow now(notBefore - 1);
        // A certificate before its notBefore also counts as expired, so isExpired means outside
        // the validity period.
        EXPECT_TRUE(keystore::isExpired(cert));
    }
    EXPECT_TRUE(keystore::isExpired(nullptr));
}

TEST(CertText, PemRoundTrips)
{
    const std::string pem = keystore::toPem(pki().root.cert.get());
    // rfind at position 0 checks that the PEM starts with the header line.
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    openssl::X509Ptr back(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(back);
    // Parsing the PEM back gives a certificate equal to the one written.
    EXPECT_EQ(X509_cmp(back.get(), pki().root.cert.get()), 0);
    EXPECT_EQ(keystore::toPem(nullptr), "");
}

TEST(CertText, IssuerChainIsBuiltFromThePoolUpToTheRoot)
{
    TestIdentity leaf = makeIdentity(providerSpec("1", "2"), &pki().testCa);
    // A look-alike of the test CA (same name, other key) must not be taken as the leaf's issuer.
    CertSpec twinSpec;
    // Same subject as the test CA but signed by the root with a key of its own.
    twinSpec.subject = {{"C", "CA"}, {"O", "Canadian Dental Association"}, {"CN", "CanDentAssocTestCA"}};
    twinSpec.ca = true;
    TestIdentity twin = makeIdentity(twinSpec, &pki().root);
    // The twin comes before the real test CA in the pool, so a search that stopped at the first
    // name match would take the twin. The expected chain shows that the issuer has to actually
    // match, not just carry the same name.
    const std::vector<X509*> pool = {pki().root.cert.get(), pki().prodCa.cert.get(), twin.cert.get(),
                                     pki().testCa.cert.get()};

    // The chain starts with the certificate itself and stops at the root, which issued itself:
    // leaf, test CA, root.
    auto chain = keystore::issuerChain(leaf.cert.get(), pool);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(X509_cmp(chain[0].get(), leaf.cert.get()), 0);
    EXPECT_EQ(X509_cmp(chain[1].get(), pki().testCa.cert.get()), 0);
    EXPECT_EQ(X509_cmp(chain[2].get(), pki().root.cert.get()), 0);

    // Without its issuer in the pool the chain holds the certificate alone.
    auto alone = keystore::issuerChain(leaf.cert.get(), {pki().root.cert.get()});
    ASSERT_EQ(alone.size(), 1u);
    // A self-issued root has no issuer to add, so its chain is just itself.
    EXPECT_EQ(keystore::issuerChain(pki().root.cert.get(), pool).size(), 1u);
    EXPECT_TRUE(keystore::issuerChain(nullptr, pool).empty());
}

TEST(CertText, SerialNumberIsHexDigitPairs)
{
    const std::string serial = keystore::serialNumberHex(pki().root.cert.get());
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(serial.size() % 2, 0u);
    // Uppercase hex digits, two per byte, hence the even length.
    EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << serial;
}

class IdentityInstall : public ::testing::Test {
protected:
    // Each test gets a new client context, so an installed identity does not carry over to the
    // next test.
    void SetUp() override { ctx = SSL_CTX_new(TLS_client_method()); }
    void TearDown() override { SSL_CTX_free(ctx); }
    SSL_CTX* ctx = nullptr;
};

TEST_F(IdentityInstall, MatchingPairIsInstalled)
{
    const TestIdentity& id = pki().testCa;
    std::string reason;
    // 0 means installed; the reason is printed only if the call fails.
    EXPECT_EQ(keystore::installIdentity(ctx, id.cert.get(), id.key.get(), reason), 0u) << reason;
    EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx), id.cert.get()), 0);
}

TEST_F(IdentityInstall, KeyOfAnotherCertificateIsRefused)
{
    std::string reason;
    // The test CA's certificate with the root's key do not match, and the install is refused with
    // code 1013.
    EXPECT_EQ(keystore::installIdentity(ctx, pki().testCa.cert.get(), pki().root.key.get(), reason), 1013u);
    EXPECT_NE(reason.find("private key"), std::string::npos) << reason;
    // The failed check's OpenSSL errors are removed from the thread's error queue.
    EXPECT_EQ(ERR_peek_error(), 0u); // nothing left queued for the next TLS call to trip on
}

TEST_F(IdentityInstall, MissingPartsAreRefused)
{
    std::string reason;
    // A null context, certificate or key each gives the same refusal code as a mismatched pair.
    EXPECT_EQ(keystore::installIdentity(nullptr, pki().root.cert.get(), pki().root.key.get(), reason), 1013u);
    EXPECT_EQ(keystore::installIdentity(ctx, nullptr, pki().root.key.get(), reason), 1013u);
    EXPECT_EQ(keystore::installIdentity(ctx, pki().root.cert.get(), nullptr, reason), 1013u);
}

} // namespace
