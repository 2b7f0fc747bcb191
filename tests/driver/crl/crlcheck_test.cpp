// tests/driver/crl/crlcheck_test.cpp -- whether a CRL may stand for a certificate's issuer, and what
// it lists.
#include "driver/crl/crlcheck.h"

#include "crl_test_pki.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

namespace {

// d2i_X509_CRL advances the pointer it is given, so a local copy is passed and der stays whole.
// Bytes that are not a DER CRL give a null pointer, which callers catch with ASSERT_TRUE.
openssl::X509CrlPtr parse(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return openssl::X509CrlPtr(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
}

// The CRL is signed with ca's key and runs from an hour ago to seven days ahead, so it is current
// when checked. revoked names the certificates whose serials it lists, none by default.
std::string crlOf(const testcerts::TestCA& ca, std::vector<const X509*> revoked = {})
{
    testcerts::CrlSpec spec;
    spec.lastUpdate = relayclock::now() - 3600;
    spec.nextUpdate = relayclock::now() + 7 * 86400;
    spec.revoked = std::move(revoked);
    return ca.makeCrlDer(spec);
}

// The last byte belongs to the signature.
std::string withBrokenSignature(std::string der)
{
    // Flipping one bit keeps the length and the DER structure, so parse still succeeds and the
    // case reaches the signature check instead of failing to parse.
    der.back() = static_cast<char>(der.back() ^ 0x01);
    return der;
}

// This deleter lets the unique_ptr free the store on every exit, including the early returns of a
// failed ASSERT.
struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};

struct TrustCase {
    const char* name;
    // crl is a function, not bytes, so each CRL is signed when its case runs rather than while the
    // array is initialised, where making the CAs would cost key generation.
    std::string (*crl)();
    bool storeHasTestCa;
    crl::CrlTrust expected;
};

// otherCa has the test CA's name, so in same_name_other_key only the signature tells the lists
// apart. In issuer_not_in_trust_store the store holds the root alone.
const TrustCase kTrustCases[] = {
    {"issuer_signed", [] { return crlOf(crltest::testCa()); }, true, crl::CrlTrust::trusted},
    {"root_crl_for_test_ca_certificate", [] { return crlOf(crltest::rootCa()); }, true, crl::CrlTrust::otherIssuer},
    {"same_name_other_key", [] { return crlOf(crltest::otherCa()); }, true, crl::CrlTrust::badSignature},
    {"signature_altered", [] { return withBrokenSignature(crlOf(crltest::testCa())); }, true,
     crl::CrlTrust::badSignature},
    {"issuer_not_in_trust_store", [] { return crlOf(crltest::testCa()); }, false, crl::CrlTrust::unknownIssuer},
};

class CrlTrustRule : public ::testing::TestWithParam<TrustCase> {};

TEST_P(CrlTrustRule, UsesOnlyTheIssuersSignedList)
{
    testcerts::X509Ptr provider = crltest::providerCert({});
    ASSERT_TRUE(provider);
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    // The root is always trusted. storeHasTestCa decides whether the provider's issuing CA is
    // trusted too.
    ASSERT_EQ(X509_STORE_add_cert(store.get(), crltest::rootCa().certificate()), 1);
    if (GetParam().storeHasTestCa) {
        ASSERT_EQ(X509_STORE_add_cert(store.get(), crltest::testCa().certificate()), 1);
    }
    openssl::X509CrlPtr list = parse(GetParam().crl());
    ASSERT_TRUE(list);
    EXPECT_EQ(crl::crlTrustFor(list.get(), provider.get(), store.get()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Crl, CrlTrustRule, ::testing::ValuesIn(kTrustCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RevokedEntries, ListsSerialsInOpenSslHexForm)
{
    testcerts::X509Ptr first = crltest::providerCert({}, "111111");
    testcerts::X509Ptr second = crltest::providerCert({}, "222222");
    ASSERT_TRUE(first && second);
    openssl::X509CrlPtr list = parse(crlOf(crltest::testCa(), {first.get(), second.get()}));
    ASSERT_TRUE(list);
    const std::vector<crl::RevokedEntry> entries = crl::revokedEntries(list.get());
    ASSERT_EQ(entries.size(), 2u);
    // serialText of each certificate gives the expected text. The list's order is not fixed, so
    // both orders pass.
    const std::string a = crl::serialText(X509_get0_serialNumber(first.get()));
    const std::string b = crl::serialText(X509_get0_serialNumber(second.get()));
    EXPECT_TRUE((entries[0].serial == a && entries[1].serial == b) ||
                (entries[0].serial == b && entries[1].serial == a));
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a;
    EXPECT_FALSE(entries[0].revocationDate.empty());
    EXPECT_NE(entries[0].revocationDate.find("GMT"), std::string::npos) << entries[0].revocationDate;
}

TEST(SerialText, NegativeSerialHasAMinus)
{
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // -0x1234 must come out as "-1234": upper-case hex digits behind a minus sign.
    ASSERT_EQ(ASN1_INTEGER_set(serial, -0x1234), 1);
    EXPECT_EQ(crl::serialText(serial), "-1234");
    ASN1_INTEGER_free(serial);
}

TEST(ReadDerCrlFile, RefusesMissingAndNonCrlFiles)
{
    testcerts::TempDir dir;
    // A missing file and an HTML error page both give false, and only the DER CRL gives true.
    EXPECT_FALSE(crl::readDerCrlFile(dir.file("missing.crl")));
    ASSERT_TRUE(crltest::writeFile(dir.file("page.crl"), "<html>404</html>"));
    EXPECT_FALSE(crl::readDerCrlFile(dir.file("page.crl")));
    ASSERT_TRUE(crltest::writeFile(dir.file("good.crl"), crlOf(crltest::testCa())));
    EXPECT_TRUE(crl::readDerCrlFile(dir.file("good.crl")));
}

} // namespace
