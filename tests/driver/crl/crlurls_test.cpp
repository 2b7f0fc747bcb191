// tests/driver/crl/crlurls_test.cpp -- which CRL addresses a certificate gives, and the file name a
// downloaded CRL is stored under.
#include "driver/crl/crlurls.h"

#include "crl_test_pki.h"

#include <gtest/gtest.h>

namespace {

// points holds one inner list per distribution point in the certificate, each listing its names in
// order; an empty url field means no address.
struct PointsCase {
    const char* name;
    std::vector<std::vector<std::string>> points;
    const char* url1;
    const char* url2;
};

// Only the last distribution point counts, and of it only its last two names. When both are URIs
// they become url1 and url2 in order. When the last name is not a URI neither field is set, and
// when only the name before it is not a URI the last URI moves up to url1.
const PointsCase kPointsCases[] = {
    {"no_extension", {}, "", ""},
    {"single_uri", {{"http://a/ca.crl"}}, "http://a/ca.crl", ""},
    {"two_uris_in_order", {{"http://a/ca.crl", "http://b/ca.crl"}}, "http://a/ca.crl", "http://b/ca.crl"},
    {"last_two_of_three", {{"http://a/x.crl", "http://b/y.crl", "http://c/z.crl"}}, "http://b/y.crl", "http://c/z.crl"},
    {"last_point_wins", {{"http://first/a.crl"}, {"http://last/b.crl"}}, "http://last/b.crl", ""},
    {"last_name_not_uri", {{"http://a/ca.crl", "dns:crl.example"}}, "", ""},
    {"name_before_not_uri", {{"dns:crl.example", "http://b/ca.crl"}}, "http://b/ca.crl", ""},
};

class DistributionPoints : public ::testing::TestWithParam<PointsCase> {};

TEST_P(DistributionPoints, TakesTheLastPointsLastTwoUris)
{
    testcerts::CertSpec spec;
    spec.crlPoints = GetParam().points;
    // The certificate is issued by the shared test CA with exactly the distribution points of the
    // case, none when the list is empty.
    testcerts::X509Ptr cert = crltest::testCa().makeCertificate(spec);
    ASSERT_TRUE(cert);
    const crl::CrlUrls urls = crl::crlDistributionUrls(cert.get());
    EXPECT_EQ(urls.url1, GetParam().url1);
    EXPECT_EQ(urls.url2, GetParam().url2);
}

INSTANTIATE_TEST_SUITE_P(Crl, DistributionPoints, ::testing::ValuesIn(kPointsCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DistributionPointsNull, NoCertificateGivesNoAddress)
{
    // A null certificate gives two empty strings rather than failing.
    const crl::CrlUrls urls = crl::crlDistributionUrls(nullptr);
    EXPECT_TRUE(urls.url1.empty());
    EXPECT_TRUE(urls.url2.empty());
}

struct NameCase {
    const char* name;
    std::string url;
    // An empty stored value makes the test check the hashed name's shape instead of an exact
    // string.
    std::string stored; // "": the hashed form
};

// A URL keeps its own name only when its last path component, with any query removed, ends in
// ".crl", does not start with a dot, uses just letters, digits, '-', '_' and '.', and is at most
// 200 characters long: 196 + 4 = 200 is kept, 197 + 4 = 201 is hashed. A trailing slash, a percent
// escape, a path of '..', an empty URL or one without a path all fall back to the hash.
const NameCase kNameCases[] = {
    {"plain_name_kept", "http://127.0.0.1:8080/pki/issuing.crl", "issuing.crl"},
    {"digits_dash_underscore", "https://crl.example/CanDent-Test_CA.2.crl", "CanDent-Test_CA.2.crl"},
    {"query_not_part_of_name", "http://h/pki/issuing.crl?x=1", "issuing.crl"},
    {"dot_dot_component", "http://h/pki/..", ""},
    {"hidden_name", "http://h/.crl", ""},
    {"hidden_crl_name", "http://h/.keystore.crl", ""},
    {"not_ending_in_crl", "http://h/pki/providerkeys", ""},
    {"configuration_file", "http://h/vivaz.cfg", ""},
    {"trailing_slash", "http://h/pki/issuing.crl/", ""},
    {"encoded_slash", "http://h/pki/..%2fvivaz.crl", ""},
    {"space_in_name", "http://h/my%20ca.crl", ""},
    {"empty_url", "", ""},
    {"no_path", "http://h", ""},
    {"last_component", "http://h/crl/CanDentAssocTestCA.crl", "CanDentAssocTestCA.crl"},
    {"trailing_slashes", "http://h/crl/dir.crl//", ""},
    {"slashes_only", "http://h///", ""},
    {"longest_name_kept", "http://h/" + std::string(196, 'a') + ".crl", std::string(196, 'a') + ".crl"},
    {"name_too_long_for_a_file", "http://h/" + std::string(197, 'a') + ".crl", ""},
};

class StoredFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(StoredFileName, KeepsOnlyPlainCrlNames)
{
    const std::string stored = crl::crlStoredFileName(GetParam().url);
    if (!GetParam().stored.empty()) {
        EXPECT_EQ(stored, GetParam().stored);
        return;
    }
    // The hashed form is "crl_", 40 hex digits of a SHA-1 and ".crl": 4 + 40 + 4 = 48 characters.
    ASSERT_EQ(stored.size(), 4 + 40 + 4) << stored;
    EXPECT_EQ(stored.substr(0, 4), "crl_");
    // Searching from offset 4, the first character that is not lowercase hex must be at 44, so
    // offsets 4 to 43 are all hex digits.
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef", 4), 44u) << stored;
    EXPECT_EQ(stored.substr(44), ".crl");
}

INSTANTIATE_TEST_SUITE_P(Crl, StoredFileName, ::testing::ValuesIn(kNameCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StoredFileNameHash, IsTheSha1OfTheWholeUrl)
{
    // SHA-1("abc") is the standard's first test vector.
    EXPECT_EQ(crl::crlStoredFileName("abc"), "crl_a9993e364706816aba3e25717850c26c9cd0d89d.crl");
    // Two URLs that differ only in the host get different names, so the hash covers the whole URL
    // and not just its path.
    EXPECT_NE(crl::crlStoredFileName("http://a/x/keys"), crl::crlStoredFileName("http://b/x/keys"));
}

} // namespace
