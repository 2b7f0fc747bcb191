// Parsing, validating and generating CDAnet payloads: byte-exact round trips of each version, the
// version taken from the header, texts that are too short or garbage, and the transaction code kept
// between parses.
#include "payload_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using cdanet4_test::errorList;
using payload_test::makePayload;

// Runs its tests with "now" pinned to the fixture day through OnFixtureDay.
class ParseDay : public payload_test::OnFixtureDay {};

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
    const char* name;
    // Called when the test runs rather than when the table is initialized, so the wire is built
    // after the fixture day has been pinned.
    std::function<std::string()> wire;
    // Written to the MessageDirection property. Claims and the reversal are REQUESTs; benefits and
    // acknowledgements are RESPONSEs.
    const char* direction;
    int version;
    // Expected after the parse: 1 for a claim, 2 for the reversal, 21 for benefits and 11 for an
    // acknowledgement.
    int transactionCode;
    unsigned long errors; // carried by the message itself (a response's error codes)
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only the acknowledgement is built with carrier errors: v4Acknowledgement(2) makes two, and
// validate() must return 2. So validate() returns the count of errors the message records.
const RoundTripCase kRoundTripCases[] = {
    {"v2_claim", [] { return payload_test::v2Claim(2); }, "REQUEST", 2, 1, 0},
    {"v2_reversal", [] { return payload_test::v2Reversal(); }, "REQUEST", 2, 2, 0},
    {"v2_benefits", [] { return payload_test::v2Benefits(2); }, "RESPONSE", 2, 21, 0},
    {"v3_claim", [] { return payload_test::v3Claim(3); }, "REQUEST", 3, 1, 0},
    {"v3_benefits", [] { return payload_test::v3Benefits(1); }, "RESPONSE", 3, 21, 0},
    {"v4_claim", [] { return payload_test::v4Claim(2); }, "REQUEST", 4, 1, 0},
    {"v4_benefits", [] { return payload_test::v4Benefits(2); }, "RESPONSE", 4, 21, 0},
    {"v4_acknowledgement_with_carrier_errors", [] { return payload_test::v4Acknowledgement(2); }, "RESPONSE", 4, 11, 2},
};

// Takes OnFixtureDay as well, so every parameter case runs with "now" pinned.
class RoundTrip : public payload_test::OnFixtureDay, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, ParseValidateGenerateGivesTheSameBytes)
{
    const RoundTripCase& c = GetParam();
    const std::string wire = c.wire();
    auto payload = makePayload(c.direction);
    // A nonzero parse code would make every later check meaningless, so the test stops here.
    ASSERT_EQ(payload->parse(wire), 0u);
    EXPECT_EQ(payload->getPropertyInt("Version", 0), c.version);
    EXPECT_EQ(payload->getPropertyInt("TransactionCode", 0), c.transactionCode);
    // The error details are printed only when the count differs.
    EXPECT_EQ(payload->validate(), c.errors) << payload->getErrorDetails();
    EXPECT_EQ(payload->generate(), 0u);
    // generate rebuilds the text from the parsed fields. Equality here means no field was lost,
    // padded differently or moved.
    EXPECT_EQ(payload->str(), wire);
}

TEST_P(RoundTrip, FieldEditShowsInTheGeneratedText)
{
    const RoundTripCase& c = GetParam();
    std::string wire = c.wire();
    auto payload = makePayload(c.direction);
    ASSERT_EQ(payload->parse(wire), 0u);
    payload->setProperty("A02", "999999", 0);
    // Without generate, str() keeps returning the text as parsed, so the edit would not show.
    payload->generate();
    // A02 follows the 12-character A01 and is six digits wide, so it fills characters 12 to 17.
    // "999999" fills that width exactly and needs no padding.
    wire.replace(12, 6, "999999");
    EXPECT_EQ(payload->str(), wire);
}

INSTANTIATE_TEST_SUITE_P(Payload, RoundTrip, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ParseDay, TrailingLineEndsAreNotPartOfTheMessage)
{
    const std::string wire = payload_test::v4Claim(1);
    auto payload = makePayload("REQUEST");
    // Four line-end characters are appended, and the parse must still record no errors.
    ASSERT_EQ(payload->parse(wire + "\r\n\r\n"), 0u);
    EXPECT_EQ(payload->getPropertyInt("errorCount", 0), 0) << payload->getErrorDetails();
    EXPECT_EQ(payload->str(), wire + "\r\n\r\n"); // as received until generated
    payload->generate();
    // Generation writes only the message, so the trailing line ends are gone.
    EXPECT_EQ(payload->str(), wire);
}

// ---------------------------------------------------------------- the header decides the version

struct HeaderCase {
    const char* name;
    // ValidVersions digits. The first one is the default used when A03 names no accepted version.
    const char* validVersions;
    const char* a03;      // characters 18-19 of a 20-character text
    int version;          // of the message created
    const char* errors;   // recorded, in list order
    const char* a03After; // A03 as stored after the parse
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Error 4 appears in every case because the text ends after A03. Error 3 joins it whenever A03
// names no accepted version: with "05" and "432", version 4 is taken as the first listed and A03
// becomes "04". Letters and blanks in A03 are kept as read.
const HeaderCase kHeaderCases[] = {
    {"stated_version", "432", "04", 4, "4", "04"},
    {"other_accepted_version", "432", "02", 2, "4", "02"},
    {"unknown_version_gets_the_default", "432", "05", 4, "3,4", "04"},
    {"letters_keep_a03_as_read", "432", "AB", 4, "3,4", "AB"},
    {"blank_keeps_a03_as_read", "432", "  ", 4, "3,4", "  "},
    {"only_accepted_version_wins", "2", "04", 2, "3,4", "02"},
    {"default_is_the_first_listed", "34", "02", 3, "3,4", "03"},
};

class HeaderVersion : public ::testing::TestWithParam<HeaderCase> {};

// A20 characters: the header up to A03; A04 does not fit (error 4), so no length check runs.
TEST_P(HeaderVersion, TakenFromA03OrTheDefault)
{
    const HeaderCase& c = GetParam();
    auto payload = makePayload();
    payload->setProperty("ValidVersions", c.validVersions, 0);
    // "PREFIX000001" is the 12-character A01 and "000017" the six-digit A02, so c.a03 lands on
    // characters 18 and 19.
    ASSERT_EQ(payload->parse(std::string("PREFIX000001") + "000017" + c.a03), 0u);
    // A null message would crash the getVersion read below, so the test stops.
    ASSERT_NE(payload->getCDAnetMsg(), nullptr);
    EXPECT_EQ(payload->getCDAnetMsg()->getVersion(), c.version);
    // The message and the payload's Version property must agree on the version chosen.
    EXPECT_EQ(payload->getPropertyInt("Version", 0), c.version);
    EXPECT_EQ(errorList(*payload->getCDAnetMsg()), c.errors);
    EXPECT_EQ(payload->getPropertyStr("A03", 0), c.a03After);
}

INSTANTIATE_TEST_SUITE_P(Payload, HeaderVersion, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- bad input

struct BadTextCase {
    const char* name;
    std::string text;
    const char* validVersions;
    // The parse return code: 6012 where no message is made, 0 otherwise.
    unsigned long rc;
    bool message; // a message exists afterwards
};

void PrintTo(const BadTextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gives 300 bytes. Since 151 is odd, (i * 151 + 7) % 256 runs through all 256 byte values for i
// from 0 to 255, for example 7 for i = 0 and 158 for i = 1. It then repeats for the last 44.
std::string garbage()
{
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>((i * 151 + 7) % 256);
    return text;
}

// Twenty characters is the shortest text that parses. Nineteen fails, and so do nineteen plus four
// line ends and twenty line-end characters alone, so line ends do not count toward the length. An
// empty or digit-less ValidVersions list and an accepted but unknown version 5 also fail with
// 6012.
const BadTextCase kBadTextCases[] = {
    {"empty", "", "432", 6012, false},
    {"nineteen_characters", std::string(19, '0'), "432", 6012, false},
    {"short_with_line_ends", std::string(19, '0') + "\r\n\n\r", "432", 6012, false},
    {"line_ends_only", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", "432", 6012, false},
    {"no_valid_versions", std::string(18, '0') + "04", "", 6012, false},
    {"valid_versions_without_a_digit", std::string(18, '0') + "04", "x", 6012, false},
    {"accepted_but_unknown_version", std::string(18, '0') + "05", "5", 6012, false},
    {"twenty_characters", std::string(18, '0') + "04", "432", 0, true},
    {"garbage_bytes", garbage(), "432", 0, true},
    {"nul_bytes",
     std::string("PREFIX000001\0\0\0\0\0\0"
                 "0401",
                 22) +
         std::string(200, '\0'),
     "432", 0, true},
    {"all_nines", std::string(2000, '9'), "432", 0, true},
};

class BadText : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(BadText, ClearCodeAndNoCrash)
{
    const BadTextCase& c = GetParam();
    // The empty direction is tried alongside REQUEST and RESPONSE, so a payload without a
    // direction must cope with the same texts.
    for (const char* direction : {"REQUEST", "RESPONSE", ""}) {
        auto payload = makePayload(direction);
        payload->setProperty("ValidVersions", c.validVersions, 0);
        payload->setVersion(3); // a message from before must not survive a failed parse
        EXPECT_EQ(payload->parse(c.text), c.rc) << direction;
        EXPECT_EQ(payload->getCDAnetMsg() != nullptr, c.message) << direction;
        if (c.message) {
            // A message made from bad text must carry at least one error and, as checked here, no
            // more than ten.
            EXPECT_GT(payload->getPropertyInt("errorCount", 0), 0) << direction;
            EXPECT_LE(payload->getPropertyInt("errorCount", 0), 10) << direction;
        } else {
            // Without a message the Version property reads 0.
            EXPECT_EQ(payload->getPropertyInt("Version", 0), 0) << direction;
        }
        // Results are ignored. These calls only have to run without crashing on whatever the parse
        // left behind.
        payload->validate();
        payload->generate();
        payload->getErrorMessages();
        payload->getErrorDetails();
        payload->getNoteDetails();
    }
}

INSTANTIATE_TEST_SUITE_P(Payload, BadText, ::testing::ValuesIn(kBadTextCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ParseDay, TextWithNulBytesIsReadWhole)
{
    std::string wire = payload_test::v4Claim(1);
    // A string of one NUL is passed because a bare "\0" literal would be read as an empty C string
    // and delete the character instead.
    wire.replace(100, 1, std::string(1, '\0'));
    auto payload = makePayload("REQUEST");
    ASSERT_EQ(payload->parse(wire), 0u);
    // The length check sees the whole text: no error 44.
    EXPECT_EQ(payload->getCDAnetMsg()->getRecordLength(), static_cast<long>(wire.size()));
}

// ---------------------------------------------------------------- between parses

TEST(TransactionCodeBetweenParses, KeptUnlessResetToZero)
{
    // Both responses are built from the same default shape.
    cdanet4_test::ResponseShape shape;
    const std::string first = cdanet4_test::acknowledgement(11, shape).str();
    const std::string second = cdanet4_test::response12(shape).str();

    auto kept = makePayload("RESPONSE");
    kept->parse(first);
    EXPECT_EQ(kept->getPropertyInt("TransactionCode", 0), 11);
    // Without a reset, the code 11 from the first parse stays in the payload and is also what A04
    // of the second message reads back.
    kept->parse(second);
    EXPECT_EQ(kept->getPropertyInt("TransactionCode", 0), 11);
    EXPECT_EQ(kept->getPropertyStr("A04", 0), "11");

    auto reset = makePayload("RESPONSE");
    reset->setProperty("TransactionCode", "0", 0);
    reset->parse(first);
    EXPECT_EQ(reset->getPropertyInt("TransactionCode", 0), 11);
    // Setting the code to 0 before each parse lets the parse take it from the message, giving 12,
    // an A04 of "12" and no errors.
    reset->setProperty("TransactionCode", "0", 0);
    reset->parse(second);
    EXPECT_EQ(reset->getPropertyInt("TransactionCode", 0), 12);
    EXPECT_EQ(reset->getPropertyStr("A04", 0), "12");
    EXPECT_EQ(reset->getPropertyInt("errorCount", 0), 0) << reset->getErrorDetails();
}

TEST(DirectionAtParse, RequestRefusesAResponseCode)
{
    auto payload = makePayload("REQUEST");
    // A REQUEST payload records error 4 alone for the acknowledgement. After setDirection to
    // RESPONSE, the same text parses with no errors, so the direction counts at parse time.
    payload->parse(payload_test::v4Acknowledgement(0));
    EXPECT_EQ(errorList(*payload->getCDAnetMsg()), "4");
    payload->setDirection("RESPONSE");
    payload->parse(payload_test::v4Acknowledgement(0));
    EXPECT_EQ(payload->getPropertyInt("errorCount", 0), 0) << payload->getErrorDetails();
}

TEST(CustomValidator, HandedToTheMessageAtParse)
{
    auto payload = makePayload("RESPONSE");
    // The validator receives each field's definition as a void pointer, cast here to CDAnetFldDef
    // to read its id. Returning -1 for G01 and 0 for every other field leaves error 46 as the only
    // one recorded.
    payload->setCustomFieldValidator([](const void* definition, const std::string&) {
        return std::string(static_cast<const CDAnetFldDef*>(definition)->id) == "G01" ? -1 : 0;
    });
    payload->parse(payload_test::v4Acknowledgement(0));
    EXPECT_EQ(errorList(*payload->getCDAnetMsg()), "46");
}

TEST_F(ParseDay, EraseEmptiesTheMessageButKeepsTextAndMessage)
{
    const std::string wire = payload_test::v4Claim(1);
    auto payload = makePayload("REQUEST");
    payload->parse(wire);
    // One error is set on the message and another on the payload, so the checks below show that
    // erase clears both.
    payload->setProperty("Error", "44", 0);
    payload->setError(6012, "x");
    payload->erase();
    // erase keeps the message object but empties its fields, while the parsed text stays in str().
    ASSERT_NE(payload->getCDAnetMsg(), nullptr);
    EXPECT_EQ(payload->getCDAnetMsg()->getFieldCount(), 0u);
    EXPECT_EQ(payload->getPropertyInt("errorCount", 0), 0);
    EXPECT_EQ(payload->getError(), 0u);
    EXPECT_EQ(payload->str(), wire);
    payload->generate(); // an empty wire leaves the text alone
    EXPECT_EQ(payload->str(), wire);
}

TEST(Generate, WithoutMessageLeavesTheText)
{
    auto payload = makePayload();
    // "short" is under 20 characters, so the parse fails and leaves no message, yet str() still
    // returns the text.
    payload->parse(std::string("short"));
    EXPECT_EQ(payload->generate(), 0u);
    EXPECT_EQ(payload->str(), "short");
}

TEST(Generate, BuildsAMessageFromProperties)
{
    // A01 "PFX" is padded with blanks to 12 characters, A02 "1" becomes "000001", A03 "4" becomes
    // "04" and A04 "1" becomes "01": 22 characters in all.
    auto payload = makePayload();
    payload->setVersion(4);
    payload->setProperty("A01", "PFX", 0);
    payload->setProperty("A02", "1", 0);
    payload->setProperty("A03", "4", 0);
    payload->setProperty("A04", "1", 0);
    payload->generate();
    EXPECT_EQ(payload->str(), "PFX         0000010401");
}

} // namespace
