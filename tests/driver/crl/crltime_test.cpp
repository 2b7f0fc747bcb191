// tests/driver/crl/crltime_test.cpp -- ASN.1 times as seconds and when a stored CRL is fetched again.
#include "driver/crl/crlcheck.h"
#include "driver/crl/crltime.h"

#include "crl_test_pki.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One row of the table that drives the ASN.1 time test: the time's ASN.1 string type, its raw
// text, and the seconds the reader must return.
struct TimeCase {
    const char* name;
    int type;
    const char* text;
    // Seconds since the epoch; 0 is also what the reader gives for text it refuses, so a refused
    // case and the epoch itself look alike.
    long long seconds;
};

// Only the exact lengths are read: 13 characters for UTCTime and 15 for GeneralizedTime, each
// ending in a zone letter whose value is not checked. A shorter UTCTime, an offset instead of the
// zone letter, a letter among the digits, a fraction, or a UTCTime-length GeneralizedTime all give
// 0. Two-digit years from 70 upward read as the 1900s, so "70" lands on the epoch, while 69 is
// placed in the next century.
const TimeCase kTimeCases[] = {
    {"utc_this_century", V_ASN1_UTCTIME, "250101000000Z", 1735689600LL},
    {"utc_last_century", V_ASN1_UTCTIME, "991231235959Z", 946684799LL},
    {"utc_70_is_1970", V_ASN1_UTCTIME, "700101000000Z", 0LL},
    {"utc_69_is_2069", V_ASN1_UTCTIME, "690101000000Z", 3124224000LL},
    {"utc_zone_letter_not_read", V_ASN1_UTCTIME, "250101000000X", 1735689600LL},
    {"utc_too_short", V_ASN1_UTCTIME, "2501010000Z", 0LL},
    {"utc_with_offset", V_ASN1_UTCTIME, "250101000000+0100", 0LL},
    {"utc_not_digits", V_ASN1_UTCTIME, "25O101000000Z", 0LL},
    {"generalized", V_ASN1_GENERALIZEDTIME, "20261214093000Z", 1797240600LL},
    {"generalized_after_2049", V_ASN1_GENERALIZEDTIME, "20500101000000Z", 2524608000LL},
    {"generalized_with_fraction", V_ASN1_GENERALIZEDTIME, "20261214093000.5Z", 0LL},
    {"generalized_utc_length", V_ASN1_GENERALIZEDTIME, "261214093000Z", 0LL},
};

class Asn1Time : public ::testing::TestWithParam<TimeCase> {};

TEST_P(Asn1Time, ReadsExactLengthsOnly)
{
    // Set as raw bytes: OpenSSL's own setters would refuse the malformed cases.
    ASN1_STRING* time = ASN1_STRING_type_new(GetParam().type);
    // The string is allocated with the case's type so that the reader's type check, and not the
    // text, chooses between the two layouts.
    ASSERT_TRUE(time);
    ASSERT_EQ(ASN1_STRING_set(time, GetParam().text, static_cast<int>(std::strlen(GetParam().text))), 1);
    // The result is widened to long long so the comparison holds whatever width time_t has.
    EXPECT_EQ(static_cast<long long>(crl::asn1TimeSeconds(time)), GetParam().seconds);
    // Freed by hand because ASN1_STRING_type_new returns a plain owning pointer with no wrapper
    // here; an ASSERT failure above would return before this line.
    ASN1_STRING_free(time);
}

// The name lambda turns each case's name field into the test's suffix, so each name in the table
// must be a valid, unique gtest identifier.
INSTANTIATE_TEST_SUITE_P(Crl, Asn1Time, ::testing::ValuesIn(kTimeCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Asn1TimeNull, IsZero)
{
    // A null time reads as 0, the same value as a refused string.
    EXPECT_EQ(crl::asn1TimeSeconds(nullptr), 0);
}

// Day 1 00:00 and day 8 00:00 of a week in 2026.
const time_t kDay1 = 1796428800; // 2026-12-05 00:00:00 UTC
// Seven whole days after kDay1; the CRLs below use it as nextUpdate, so their validity is 604800
// seconds long.
const time_t kDay8 = kDay1 + 7 * 86400;

// Has the shared test CA issue and sign a CRL with the given update times, then parses its DER
// back into an owned X509_CRL, which is null if the parse fails. With withNext false the spec asks
// for no nextUpdate field, and the nextUpdate value is then passed only to fill the spec.
openssl::X509CrlPtr crlWith(time_t lastUpdate, time_t nextUpdate, bool withNext)
{
    testcerts::CrlSpec spec;
    spec.lastUpdate = lastUpdate;
    spec.nextUpdate = nextUpdate;
    spec.withNextUpdate = withNext;
    const std::string der = crltest::testCa().makeCrlDer(spec);
    // d2i_X509_CRL advances the pointer it is given, so it gets this copy and not der.data()
    // itself.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return openssl::X509CrlPtr(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
}

struct RefreshCase {
    const char* name;
    time_t now;
    bool download;
};

// The refresh point is the middle of the validity: (kDay8 - kDay1) / 2 = 302400 s = 3 days 12
// hours after kDay1. One second before it the CRL is still fresh; from that second on, and past
// nextUpdate, it is downloaded.
const RefreshCase kRefreshCases[] = {
    {"fresh_after_issue", kDay1 + 3600, false},
    {"just_before_the_middle", kDay1 + 3 * 86400 + 12 * 3600 - 1, false},
    {"at_the_middle", kDay1 + 3 * 86400 + 12 * 3600, true},
    {"past_next_update", kDay8 + 1, true},
};

class RefreshTiming : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshTiming, DownloadsFromTheMiddleOfValidityOn)
{
    openssl::X509CrlPtr list = crlWith(kDay1, kDay8, true);
    ASSERT_TRUE(list);
    const crl::CrlRefresh refresh = crl::crlRefreshDecision(list.get(), GetParam().now);
    // refreshAt does not depend on now: all four cases expect the same middle point.
    EXPECT_EQ(refresh.refreshAt, kDay1 + 3 * 86400 + 12 * 3600);
    EXPECT_EQ(refresh.download, GetParam().download);
    EXPECT_FALSE(refresh.missingLastUpdate);
    EXPECT_FALSE(refresh.missingNextUpdate);
}

INSTANTIATE_TEST_SUITE_P(Crl, RefreshTiming, ::testing::ValuesIn(kRefreshCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RefreshWithoutNextUpdate, DownloadsEveryTime)
{
    // nextUpdate is left out, so the 0 passed for it is never written into the CRL.
    openssl::X509CrlPtr list = crlWith(kDay1, 0, false);
    ASSERT_TRUE(list);
    // now is exactly lastUpdate, the freshest a CRL can be, and still a download is asked for.
    const crl::CrlRefresh refresh = crl::crlRefreshDecision(list.get(), kDay1);
    EXPECT_TRUE(refresh.download);
    EXPECT_TRUE(refresh.missingNextUpdate);
}

} // namespace
