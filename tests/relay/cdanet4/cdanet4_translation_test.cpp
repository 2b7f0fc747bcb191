// tests/relay/cdanet4/cdanet4_translation_test.cpp -- version 4 messages built from a source: the
// rewrites of version 2 and 3 sources (a small stand-in message holds the older fields), and the
// bounds that keep a translated message within the size the version allows.
#include "relay/cdanet/cdanet4.h"
#include "relay/string_utils/clock.h"
#include "cdanet4_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace cdanet4_test;

namespace {

// Each version's field table comes from its own included list; OlderMsg chooses between them by
// version.
const CDAnetFldDef kVersion2Fields[] = {
#include "relay/cdanet/cdanet2_fields.inc"
};
const CDAnetFldDef kVersion3Fields[] = {
#include "relay/cdanet/cdanet3_fields.inc"
};

// An older message as a source: fields set by id, in any order, with the older version's widths.
class OlderMsg : public ZIVAnetMsg {
public:
    // Any version other than 2 gets the version 3 table; the header fields are set first, so each
    // case only supplies the fields it is about.
    OlderMsg(int version, int code)
    {
        setVersion(version);
        setFieldTable(version == 2 ? kVersion2Fields : kVersion3Fields);
        setTransactionCode(code);
        setFieldValue("A01", "PREFIX000001", 0);
        setFieldValue("A02", "17", 0);
        setFieldValue("A03", static_cast<long>(version), 0);
        setFieldValue("A04", static_cast<long>(code), 0);
    }
    // Returns the message itself so calls can be chained.
    OlderMsg& set(const char* id, const std::string& value, int index = 0)
    {
        setFieldValue(id, value, index);
        return *this;
    }
};

using Fields = std::vector<std::pair<std::string, std::string>>; // "ID" or "ID.n", value

// "F07.1" sets occurrence 1 of F07; a key without a dot uses occurrence 0, since substr(0, npos)
// keeps the whole id.
void fill(OlderMsg& msg, const Fields& fields)
{
    for (const auto& f : fields) {
        const size_t dot = f.first.find('.');
        const int index = dot == std::string::npos ? 0 : std::stoi(f.first.substr(dot + 1));
        msg.set(f.first.substr(0, dot).c_str(), f.second, index);
    }
}

// Reports "<absent>" for a missing occurrence, so an expectation can require that a field was not
// created.
std::string valueOf(const ZIVAnetMsg& msg, const std::string& key)
{
    const size_t dot = key.find('.');
    const int index = dot == std::string::npos ? 0 : std::stoi(key.substr(dot + 1));
    const std::string id = key.substr(0, dot);
    return msg.fieldExists(id.c_str(), index) ? msg.getFieldValue(id.c_str(), index) : "<absent>";
}

// The secondary policy's fields are present but E02 is not; the cases add E02 to turn on the
// secondary record.
const Fields kOlderClaim = {
    {"A05", "610099"},   {"A06", "AB1"},      {"A08", "1"},         {"A09", "1"},      {"B01", "123456789"},
    {"B02", "0001"},     {"C01", "POL1"},     {"C02", "SUB1"},      {"C03", "1"},      {"C04", "M"},
    {"C05", "19800101"}, {"C06", "Tremblay"}, {"C07", "Jean"},      {"C09", "0"},      {"D01", "19790505"},
    {"D02", "Tremblay"}, {"D03", "Jean"},     {"D05", "1 Main St"}, {"D07", "Ottawa"}, {"D08", "ON"},
    {"D09", "K1A0B1"},   {"D10", "E"},        {"E01", "610098"},    {"E03", "SECSUB"}, {"E04", "19810303"},
    {"E06", "1"},        {"E08", "Smith"},    {"E09", "Anne"},      {"F01", "0"},      {"F06", "1"},
    {"F07", "1"},        {"F08", "01201"},    {"F09", "20240610"},  {"F16", "A"},
};

// Takes base by value, so the shared claim stays unchanged for the other cases.
Fields with(Fields base, const Fields& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

struct RewriteCase {
    const char* name;
    int version;
    int code;
    Fields source;
    Fields expected; // values in the version 4 message; "<absent>" for no such field
};

// The expected values show the rewrites: A08 "1", "0" and "2" become "E", " " and "C"; C09 and F01
// "0" become "4"; G02 "Y" gives G42 "04"; and text comes back padded to its version 4 width.
const RewriteCase kRewrites[] = {
    {"v2_claim_with_secondary_policy",
     2,
     1,
     with(kOlderClaim, {{"E02", "SECPOL"}}),
     {{"A03", "04"},
      {"A10", "1"},
      {"A08", "E"},
      {"B03", "123456789"},
      {"B04", "0001"},
      {"C09", "4"},
      {"F01", "4"},
      {"E18", "Y"},
      {"E20", "1"},
      {"E03", "SECSUB      "},
      {"E19", "000000"},
      {"C01", "POL1        "}}},
    {"v2_claim_without_secondary_policy",
     2,
     1,
     kOlderClaim,
     {{"E18", "N"}, {"E20", "0"}, {"E19", "<absent>"}, {"E08", "<absent>"}}},
    {"v2_claim_email_flag_0", 2, 1, with(kOlderClaim, {{"A08", "0"}}), {{"A08", " "}}},
    {"v2_claim_email_flag_2", 2, 1, with(kOlderClaim, {{"A08", "2"}}), {{"A08", "C"}}},
    {"v3_claim_keeps_billing_provider",
     3,
     1,
     with(kOlderClaim, {{"B03", "999999999"}, {"B04", "0009"}}),
     {{"B03", "999999999"}, {"B04", "0009"}, {"A10", "1"}, {"A08", "E"}, {"C09", "4"}, {"F01", "4"}}},
    {"v2_predetermination_one_page", 2, 3, kOlderClaim, {{"G46", "1"}, {"G47", "1"}, {"F01", "<absent>"}}},
    {"v2_eligibility_billing", 2, 2, kOlderClaim, {{"B03", "123456789"}, {"B04", "0001"}}},
    {"v2_cob_billing_provider_only", 2, 4, kOlderClaim, {{"B03", "123456789"}, {"B04", "<absent>"}}},
    {"v2_ack_employer_certified", 2, 11, {{"G02", "Y"}}, {{"G42", "04"}}},
    {"v2_ack_plain", 2, 11, {{"G02", "N"}}, {{"G42", "03"}}},
    {"v2_pred_ack_plain", 2, 13, {{"G02", "N"}}, {{"G42", "06"}}},
    {"v2_pred_ack_employer_certified", 2, 13, {{"G02", "Y"}}, {{"G42", "04"}}},
    {"v2_eob",
     2,
     21,
     {{"G02", "N"},
      {"F06", "2"},
      {"F07", "1"},
      {"F07.1", "2"},
      {"G11", "3"},
      {"G26", "one"},
      {"G26.1", "two"},
      {"G26.2", "three"},
      {"G28", "1000"},
      {"G33", "250"}},
     {{"G42", "01"},
      {"G02", "000000"},
      {"G45", "001"},
      {"G45.1", "002"},
      {"G45.2", "003"},
      {"G55", "0001000"},
      {"G26.2", "three" + std::string(70, ' ')}}},
    {"v3_pred_eob",
     3,
     23,
     {{"G02", "N"}, {"F06", "1"}, {"G11", "1"}, {"G26", "note"}, {"G10", "1"}, {"G19", "12345"}},
     {{"G42", "07"}, {"G02", "000000"}, {"G45", "000"}, {"G19", "12345"}}},
    {"v2_outstanding_cob", 2, 14, {{"B01", "123456789"}}, {{"B03", "123456789"}}},
    {"v2_summary_office", 2, 16, {{"B02", "0007"}}, {{"B04", "0007"}}},
};

class OlderSource : public ::testing::TestWithParam<RewriteCase> {
protected:
    // Fixed clock, so fields that depend on today's date are derived the same way each run.
    relayclock::ScopedNow m_now{fixtureNow()};
};

TEST_P(OlderSource, IsRewrittenIntoVersion4)
{
    const RewriteCase& c = GetParam();
    OlderMsg source(c.version, c.code);
    fill(source, c.source);

    ZIVAnet4Msg msg;
    // A successful translation returns 0; otherwise the message's error list is printed.
    EXPECT_EQ(msg.parse(&source), 0) << errorList(msg);
    for (const auto& e : c.expected) EXPECT_EQ(valueOf(msg, e.first), e.second) << e.first;
    const std::string wire = msg.getWire();
    // A07 must state the final wire length in five digits.
    EXPECT_EQ(msg.getFieldValue("A07", 0), Wire::pad(std::to_string(wire.size()), 5, true));
}

INSTANTIATE_TEST_SUITE_P(Cdanet4, OlderSource, ::testing::ValuesIn(kRewrites),
                         [](const auto& i) { return std::string(i.param.name); });

// A version 4 source is copied as it is: the values that an older source would have rewritten keep
// their invalid forms, and the wire stays byte for byte the same.
TEST(OlderSource, Version4SourceTriggersNoRewrite)
{
    relayclock::ScopedNow now(fixtureNow());
    ZIVAnet4Msg source;
    ASSERT_EQ(source.parse(claim(ClaimShape(), {{"A08", "1"}, {"C09", "0"}, {"B03", "999999999"}}).str().c_str()),
              1); // C09 "0" is out of range
    ZIVAnet4Msg msg;
    msg.parse(&source);
    EXPECT_EQ(msg.getFieldValue("A08", 0), "1");
    EXPECT_EQ(msg.getFieldValue("C09", 0), "0");
    EXPECT_EQ(msg.getFieldValue("B03", 0), "999999999");
    EXPECT_EQ(msg.getWire(), source.getWire());
}

// ---------------------------------------------------------------- size bounds of a translation

class TranslationBounds : public ::testing::Test {
protected:
    relayclock::ScopedNow m_now{fixtureNow()};
};

TEST_F(TranslationBounds, AttachmentWidthComesFromTheSourceNotItsStatedLength)
{
    // 2 KB claiming 99 attachments of 9,999,999 bytes, none of which is in the wire.
    Overrides claims{{"F44", "99"}};
    // Overrides every occurrence from "F46" through "F46.98", so each attachment claims 9999999
    // bytes.
    for (int i = 0; i < 99; ++i) claims[i == 0 ? "F46" : "F46." + std::to_string(i)] = "9999999";
    // Empty attachment texts add no F47 characters, which keeps the whole wire small despite the
    // stated sizes.
    const std::string wire = attachments09(std::vector<std::string>(99, ""), claims).str();
    ASSERT_LT(wire.size(), 2200u);
    ZIVAnet4Msg source;
    source.parse(wire.c_str());

    ZIVAnet4Msg msg;
    msg.parse(&source);
    // The translation's length follows the bytes present in the source, not the sizes stated in
    // F46.
    EXPECT_EQ(msg.getRecordLength(), static_cast<long>(wire.size()));
    EXPECT_EQ(msg.getFieldValue("F46", 98), "9999999");
    EXPECT_EQ(msg.getFieldValue("F47", 98), "");
}

TEST_F(TranslationBounds, AttachmentKeepsTheSourceBytes)
{
    ZIVAnet4Msg source;
    source.parse(attachments09({"twelve chars"}).str().c_str());
    source.setFieldValue("F46", "9999999", 0);
    ZIVAnet4Msg msg;
    msg.parse(&source);
    EXPECT_EQ(msg.getFieldValue("F47", 0), "twelve chars");
    // 39 header characters, 31 for A09 to B08, 71 for the patient and attachment fields up to F44,
    // 20 for F49 to F48, and 12 for the text add up to 175.
    EXPECT_EQ(msg.getRecordLength(), 175);
}

TEST_F(TranslationBounds, AttachmentNeverGrowsBeyondTheLongestMessage)
{
    ZIVAnet4Msg source;
    source.parse(attachments09({"x"}).str().c_str());
    source.setFieldValue("F47", std::string(10000000, 'x'), -10000000);
    ZIVAnet4Msg msg;
    msg.parse(&source);
    // 9999999 is the largest length that the seven-digit A07 can state.
    EXPECT_EQ(msg.getRecordLength(), 9999999);
    EXPECT_EQ(msg.getFieldValue("A07", 0), "9999999");
}

TEST_F(TranslationBounds, EmbeddedTransactionNeverGrowsBeyondTheLongestClaim)
{
    ClaimShape shape;
    shape.code = 7;
    shape.embedded = std::string(382, 'E');
    ZIVAnet4Msg source;
    source.parse(claim(shape).str().c_str());
    source.setFieldValue("G39", "5000", 0);
    source.setFieldValue("G40", std::string(5000, 'E'), -5000);
    ZIVAnet4Msg msg;
    msg.parse(&source);
    // Even though the source states and carries 5000 embedded characters, the translated claim
    // stops at 4866.
    EXPECT_EQ(msg.getRecordLength(), 4866);
}

TEST_F(TranslationBounds, GroupCountFromAWideSourceFieldIsBounded)
{
    ZIVAnet4Msg source;
    source.parse(acknowledgement(11, ResponseShape()).str().c_str());
    // The two-digit G31 can count at most 99 display lines, so occurrences 0 to 98 exist and
    // occurrence 99 does not.
    source.setFieldValue("G31", "2000000000", -10);
    ZIVAnet4Msg msg;
    msg.parse(&source);
    EXPECT_TRUE(msg.fieldExists("G32", 98));
    EXPECT_FALSE(msg.fieldExists("G32", 99));
}

} // namespace
