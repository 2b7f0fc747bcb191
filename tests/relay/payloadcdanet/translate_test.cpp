// Translating one CDAnet payload into another's version: the header and length of the result, the
// requests a version cannot lay out, the prefix of the local provider, and the fill-ins of a
// response built from a request.
#include "payload_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using payload_test::makePayload;

class TranslateDay : public payload_test::OnFixtureDay {};

struct TranslateCase {
    const char* name;
    std::function<std::string()> wire;
    const char* direction; // of both payloads
    int targetVersion;
    unsigned long rc;
    int code; // A04 of the result; 0 when the result must be empty
};

void PrintTo(const TranslateCase& c, std::ostream* os)
{
    *os << c.name;
}

const TranslateCase kTranslateCases[] = {
    {"v2_claim_to_v3", [] { return payload_test::v2Claim(2); }, "REQUEST", 3, 0, 1},
    {"v2_claim_to_v4", [] { return payload_test::v2Claim(2); }, "REQUEST", 4, 0, 1},
    {"v3_claim_to_v2", [] { return payload_test::v3Claim(2); }, "REQUEST", 2, 0, 1},
    {"v3_claim_to_v4", [] { return payload_test::v3Claim(2); }, "REQUEST", 4, 0, 1},
    {"v4_claim_to_v2", [] { return payload_test::v4Claim(2); }, "REQUEST", 2, 0, 1},
    {"v4_claim_to_v3", [] { return payload_test::v4Claim(2); }, "REQUEST", 3, 0, 1},
    {"v4_claim_to_v4", [] { return payload_test::v4Claim(2); }, "REQUEST", 4, 0, 1},
    {"v2_benefits_to_v4", [] { return payload_test::v2Benefits(1); }, "RESPONSE", 4, 0, 21},
    {"v4_benefits_to_v2", [] { return payload_test::v4Benefits(1); }, "RESPONSE", 2, 0, 21},
    {"v4_benefits_to_v3", [] { return payload_test::v4Benefits(1); }, "RESPONSE", 3, 0, 21},
    {"v2_reversal_without_v3_layout", [] { return payload_test::v2Reversal(); }, "REQUEST", 3, 6012, 0},
    {"v2_reversal_to_v4", [] { return payload_test::v2Reversal(); }, "REQUEST", 4, 0, 2},
    {"v4_request_05_without_v2_layout", [] { return cdanet4_test::simpleRequest(5).str(); }, "REQUEST", 2, 6012, 0},
    {"v4_request_08_without_v3_layout", [] { return cdanet4_test::eligibility08(false).str(); }, "REQUEST", 3, 6012, 0},
};

class Translate : public payload_test::OnFixtureDay, public ::testing::WithParamInterface<TranslateCase> {};

TEST_P(Translate, ResultStatesTheTargetVersion)
{
    const TranslateCase& c = GetParam();
    auto source = makePayload(c.direction);
    ASSERT_EQ(source->parse(c.wire()), 0u);
    ASSERT_EQ(source->getPropertyInt("errorCount", 0), 0) << source->getErrorDetails();
    auto target = makePayload(c.direction);
    target->parse(std::string("previous text"));
    ASSERT_EQ(target->setVersion(c.targetVersion), 0u);

    EXPECT_EQ(target->translate(source.get()), c.rc);
    const std::string text = target->str();
    if (c.code == 0) {
        EXPECT_EQ(text, "");
        return;
    }
    ASSERT_GE(text.size(), 22u);
    EXPECT_EQ(text.substr(18, 2), "0" + std::to_string(c.targetVersion));
    EXPECT_EQ(std::stoi(text.substr(20, 2)), c.code);
    EXPECT_EQ(target->getPropertyInt("A07", 0), static_cast<long>(text.size()));
    EXPECT_EQ(target->getPropertyStr("A02", 0), source->getPropertyStr("A02", 0));
    // The result reads back in the target version without a length error.
    auto reread = makePayload(c.direction);
    ASSERT_EQ(reread->parse(text), 0u);
    EXPECT_EQ(reread->getPropertyInt("Version", 0), c.targetVersion);
    EXPECT_EQ(reread->getErrorDetails().find("44:"), std::string::npos) << reread->getErrorDetails();
}

INSTANTIATE_TEST_SUITE_P(Payload, Translate, ::testing::ValuesIn(kTranslateCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Versions 2 and 3 bill a procedure's lab on its line: a version 4 21's lab amounts reach them
// added into the amounts of their line, at the field's width, and nothing else changes.
class LabAmounts : public payload_test::OnFixtureDay, public ::testing::WithParamInterface<int> {
protected:
    static std::string translated(const cdanet4_test::Overrides& overrides, int version)
    {
        cdanet4_test::ResponseShape shape;
        shape.lines = 2;
        shape.additional = 1;
        auto source = makePayload("RESPONSE");
        EXPECT_EQ(source->parse(cdanet4_test::benefits(21, shape, overrides).str()), 0u);
        auto target = makePayload("RESPONSE");
        EXPECT_EQ(target->setVersion(version), 0u);
        EXPECT_EQ(target->translate(source.get()), 0u);
        return target->str();
    }
};

TEST_P(LabAmounts, AreAddedIntoTheAmountsOfTheirLine)
{
    const cdanet4_test::Overrides plain = {{"G33", "0"}, {"G55", "1000"}};
    cdanet4_test::Overrides labs = plain;
    labs.insert({{"G43", "2000"}, {"G56", "150"}, {"G58", "1360"}, {"G02", "1000"}, {"G59", "75"}, {"G61", "800"}});
    // Line 2's 35.00 + 9999.99 does not fit six digits: its G12 stays as the insurer stated it.
    labs.insert({{"G44", "50"}, {"G02.1", "999999"}});
    std::string expected = translated(plain, GetParam());
    // 103 characters before the first procedure line, 25 to each line, then the carrier-issued ones.
    expected.replace(104, 6, "006500"); // G12: 35.00 + 20.00 + 10.00
    expected.replace(110, 5, "00225");  // G13: 0.00 + 1.50 + 0.75
    expected.replace(118, 6, "004960"); // G15: 28.00 + 13.60 + 8.00
    expected.replace(165, 6, "000150"); // G20: 1.00 + 0.50
    EXPECT_EQ(translated(labs, GetParam()), expected);
}

INSTANTIATE_TEST_SUITE_P(Payload, LabAmounts, ::testing::Values(2, 3),
                         [](const auto& i) { return "into_v" + std::to_string(i.param); });

TEST_F(TranslateDay, TranslateTwiceGivesTheSameText)
{
    auto source = makePayload("REQUEST");
    source->parse(payload_test::v3Claim(3));
    auto target = makePayload("REQUEST");
    target->setVersion(4);
    ASSERT_EQ(target->translate(source.get()), 0u);
    const std::string first = target->str();
    ASSERT_EQ(target->translate(source.get()), 0u);
    EXPECT_EQ(target->str(), first);
}

TEST_F(TranslateDay, LocalProviderNumberBecomesThePrefix)
{
    auto source = makePayload("REQUEST");
    source->parse(payload_test::v4Claim(1));
    source->setProperty("LocalProviderNumber", "LOCAL42", 0);
    auto target = makePayload("REQUEST");
    target->setVersion(2);
    ASSERT_EQ(target->translate(source.get()), 0u);
    EXPECT_EQ(target->str().substr(0, 12), "LOCAL42     ");
    EXPECT_EQ(target->getPropertyStr("LocalProviderNumber", 0), ""); // the target's own is untouched
}

// A refused version change leaves the version at 0 but keeps the message, which still translates.
TEST_F(TranslateDay, MessageKeptAfterARefusedVersionStillTranslates)
{
    auto source = makePayload("REQUEST");
    source->parse(payload_test::v2Claim(1));
    auto target = makePayload("REQUEST");
    target->setVersion(4);
    ASSERT_EQ(target->setVersion(5), 6012u);
    EXPECT_EQ(target->translate(source.get()), 0u);
    EXPECT_EQ(target->str().substr(18, 4), "0401");
}

TEST(TranslateRefused, WithoutMessageOrFromAnotherKindOfPart)
{
    auto source = makePayload("REQUEST");
    source->setVersion(4);
    auto target = makePayload("REQUEST");
    target->parse(std::string("previous text"));
    EXPECT_EQ(target->translate(source.get()), 6012u); // the target has no message
    EXPECT_EQ(target->str(), "");

    target->setVersion(4);
    CPayload plain(7, nullptr, nullptr, "Plain");
    plain.parse(std::string(payload_test::v4Acknowledgement(0)));
    EXPECT_EQ(target->translate(&plain), 6012u);
    EXPECT_EQ(target->str(), "");
    EXPECT_EQ(target->translate(nullptr), 6012u);
}

TEST(TranslateFromEmpty, SourceWithoutMessageReadsAsEmpty)
{
    auto source = makePayload("RESPONSE");
    auto target = makePayload("RESPONSE");
    target->setVersion(4);
    EXPECT_EQ(target->translate(source.get()), 0u);
    EXPECT_EQ(target->str().size(), 22u);           // nothing but the header to re-express
    EXPECT_EQ(target->translate(target.get()), 0u); // from itself: reads as empty, no harm
}

// ---------------------------------------------------------------- responses read as their header

struct HeaderOnlyCase {
    const char* name;
    const char* answer; // a response whose code its version does not lay out
    int targetVersion;
    unsigned long rc;
    const char* text; // the target's text after the translation and after a parse and generate
};

void PrintTo(const HeaderOnlyCase& c, std::ostream* os)
{
    *os << c.name;
}

const HeaderOnlyCase kHeaderOnlyCases[] = {
    {"v4_email_stays_as_it_stands", "PREFIX0000010000170424 MESSAGE TEXT", 4, 0, "PREFIX0000010000170424 MESSAGE TEXT"},
    {"v2_code_14_stays_as_it_stands", "PREFIX0000010000170214 ANY TEXT", 2, 0, "PREFIX0000010000170214 ANY TEXT"},
    {"trailing_line_ends_dropped", "PREFIX0000010000170424 TEXT\r\n", 4, 0, "PREFIX0000010000170424 TEXT"},
    {"v4_email_into_v2", "PREFIX0000010000170424 MESSAGE TEXT", 2, 6012, ""},
    {"v2_code_14_into_v4", "PREFIX0000010000170214 ANY TEXT", 4, 6012, ""},
};

class HeaderOnlyResponse : public payload_test::OnFixtureDay, public ::testing::WithParamInterface<HeaderOnlyCase> {};

// Its fields are the header alone: re-expressed in another version, the rest of its text would be
// lost; in its own, it is the text as it came.
TEST_P(HeaderOnlyResponse, PassesOnlyAsItStands)
{
    auto source = makePayload("RESPONSE");
    ASSERT_EQ(source->parse(std::string(GetParam().answer)), 0u);
    auto target = makePayload("RESPONSE");
    ASSERT_EQ(target->setVersion(GetParam().targetVersion), 0u);

    EXPECT_EQ(target->translate(source.get()), GetParam().rc);
    EXPECT_EQ(target->str(), GetParam().text);
    if (GetParam().rc != 0) return;
    ASSERT_EQ(target->parse(), 0u);
    ASSERT_EQ(target->generate(), 0u);
    EXPECT_EQ(target->str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Payload, HeaderOnlyResponse, ::testing::ValuesIn(kHeaderOnlyCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A response whose version lays it out but the target's does not would keep its header alone.
TEST_F(TranslateDay, ResponseTheTargetVersionDoesNotLayOutIsRefused)
{
    auto source = makePayload("RESPONSE");
    ASSERT_EQ(source->parse(fixtures::readCdanet("v4/14_shortest.txt")), 0u);
    auto target = makePayload("RESPONSE");
    ASSERT_EQ(target->setVersion(2), 0u);
    EXPECT_EQ(target->translate(source.get()), 6012u);
    EXPECT_EQ(target->str(), "");
}

// ---------------------------------------------------------------- response built from a request

struct FillCase {
    const char* name;
    const char* requestDirection;
    const char* responseDirection;
    const char* g04; // after the translation
    const char* g27;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.name;
}

const FillCase kFillCases[] = {
    {"response_from_request", "REQUEST", "RESPONSE", "0000370", "E"},
    {"directions_without_case", "request", "Response", "0000370", "E"},
    {"response_from_response", "RESPONSE", "RESPONSE", "0000000", " "},
    {"unknown_target_direction", "REQUEST", "", "0000000", " "},
};

class ResponseFromRequest : public payload_test::OnFixtureDay, public ::testing::WithParamInterface<FillCase> {};

// Fees 100, 0 and 250 with lab fees 20, 0 and 0: a total of 370.
TEST_P(ResponseFromRequest, TotalAndLanguageFilledIn)
{
    cdanet4_test::ClaimShape shape;
    shape.procedures = 3;
    const std::string wire = cdanet4_test::claim(shape, {{"F12", "100"},
                                                         {"F12.1", "0"},
                                                         {"F12.2", "250"},
                                                         {"F13", "20"},
                                                         {"F13.1", "0"},
                                                         {"F13.2", "0"}})
                                 .str();
    auto request = makePayload(GetParam().requestDirection);
    ASSERT_EQ(request->parse(wire), 0u);
    auto response = makePayload(GetParam().responseDirection);
    response->setVersion(4);
    response->setProperty("TransactionCode", "11", 0);
    ASSERT_EQ(response->translate(request.get()), 0u);
    EXPECT_EQ(response->getPropertyStr("G04", 0), GetParam().g04);
    EXPECT_EQ(response->getPropertyStr("G27", 0), GetParam().g27);
    EXPECT_NE(response->str().find(GetParam().g04), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Payload, ResponseFromRequest, ::testing::ValuesIn(kFillCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
