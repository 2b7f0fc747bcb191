// Tests of the CDAnet message engine through the test message version: header, message length,
// dictionary walk, field access, translation, transaction codes, date rules. The field readers are
// tested in zivanetmsg_readers_test.cpp.
#include "support/cdanet_test_message.h"
#include "cdanet_test_util.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <string>

using cdanet_test::errorList;
using cdanet_test::header;
using cdanet_test::localNoon;
using cdanet_test::request01;
using cdanet_test::response11;
using cdanet_test::withLength;

namespace {

// Builds a transaction 11 response from a 22-character header and six zeros, passing 22 to
// withLength, the offset where the message length is read; the "matches" length case shows the
// result parses with no length error.
std::string emptyResponse(const std::string& a03)
{
    return withLength(header(a03, "11") + "000000", 22);
}

// ---------------------------------------------------------------- header

struct HeaderCase {
    // Used as the test suffix by the name generator, so each name must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    // Passed to setDirection; "REQUEST" refuses the response code 11 with error 4, while
    // "RESPONSE", "other" and "" all accept it.
    const char* direction;
    // Digit string of accepted versions; with "432" an A03 of "03" is rewritten to "04" with no
    // error, "05" is rewritten with error 3, and "2345" still accepts "04".
    const char* validVersions;
    // Set before parse; a nonzero value overrides the wire's code, so "01" on the wire is stored
    // back as A04 "11".
    int presetCode;
    std::string wire;
    // Expected errorList text, the codes in recorded order separated by commas.
    const char* errors;
    // Expected getTransactionCode: 0 whenever the code was refused, even though A04 keeps the raw
    // text such as "99" or "AB".
    int code;
    const char* a03; // stored A03 afterwards
    const char* a04; // stored A04 afterwards, "" when absent
};

// Each row pairs a wire with its expected errors and stored header; e.g. a 20- or 21-character cut
// of the header leaves A04 empty with error 4, and the 10-character "ABCDEFGHIJ" still yields A03
// "GH" and A04 "IJ" with errors 1 to 4.
const HeaderCase kHeaderCases[] = {
    {"wire_of_20_misses_a04", "", "234", 0, header("04", "11").substr(0, 20), "4", 0, "04", ""},
    {"wire_of_21_misses_a04", "", "234", 0, header("04", "11").substr(0, 21), "4", 0, "04", ""},
    {"wire_of_10_reads_from_same_place", "", "234", 0, "ABCDEFGHIJ", "1,2,3,4", 0, "GH", "IJ"},
    {"request_without_layout_refused", "REQUEST", "234", 0, header("04", "05"), "124", 5, "04", "05"},
    {"response_24_header_only", "", "234", 0, header("04", "24"), "44", 24, "04", "24"},
    {"a03_other_version_rewritten", "", "432", 0, emptyResponse("03"), "", 11, "04", "11"},
    {"a03_unknown_version_rewritten", "", "432", 0, emptyResponse("05"), "3", 11, "04", "11"},
    {"a03_blank_kept", "", "432", 0, emptyResponse("  "), "3", 11, "  ", "11"},
    {"a03_not_accepted", "", "3", 0, emptyResponse("04"), "3", 11, "04", "11"},
    {"a03_accepted_from_first_three_digits", "", "2345", 0, emptyResponse("04"), "", 11, "04", "11"},
    {"request_direction_refuses_response", "REQUEST", "234", 0, emptyResponse("04"), "4", 0, "04", "11"},
    {"response_direction_accepts_response", "RESPONSE", "234", 0, emptyResponse("04"), "", 11, "04", "11"},
    {"unknown_direction_accepts_response", "other", "234", 0, emptyResponse("04"), "", 11, "04", "11"},
    {"code_99_invalid", "", "234", 0, header("04", "99"), "4", 0, "04", "99"},
    {"code_00_invalid", "", "234", 0, header("04", "00"), "4", 0, "04", "00"},
    {"code_not_a_number", "", "234", 0, header("04", "AB"), "4", 0, "04", "AB"},
    {"preset_code_rewrites_a04", "", "234", 11, withLength(header("04", "01") + "000000", 22), "", 11, "04", "11"},
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

// The three setters run before parse because the rows show parse applying direction, accepted
// versions and the preset code while it reads the header.
TEST_P(Header, ReadsAndRewritesA03A04)
{
    const HeaderCase& c = GetParam();
    CDAnetTestMsg msg;
    msg.setDirection(c.direction);
    msg.setValidVersions(c.validVersions);
    msg.setTransactionCode(c.presetCode);
    msg.parse(c.wire.c_str());
    EXPECT_EQ(errorList(msg), c.errors);
    EXPECT_EQ(msg.getTransactionCode(), c.code);
    EXPECT_EQ(msg.getFieldValue("A03", 0), c.a03);
    EXPECT_EQ(msg.getFieldValue("A04", 0), c.a04);
}

INSTANTIATE_TEST_SUITE_P(Cases, Header, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- message length

struct LengthCase {
    const char* name;
    std::string wire;
    const char* errors;
};

// Lengths follow from the 22-character header: "one_more" is 22+4+2 = 28 characters but states
// 0029, giving 44, while "tail_included" is 30 characters and states 0030, so trailing bytes
// count. A missing or non-numeric length also gives 44, listed before the A03 error 3.
const LengthCase kLengthCases[] = {
    {"matches", emptyResponse("04"), ""},
    {"one_more",
     header("04", "11") + "0029"
                          "00",
     "44"},
    {"unread_tail_counts", emptyResponse("04") + "XX", "44"},
    {"tail_included",
     header("04", "11") + "0030"
                          "00"
                          "XX",
     ""},
    {"not_a_number",
     header("04", "11") + "ABCD"
                          "00",
     "44"},
    {"absent", header("04", "11") + "00", "44"},
    {"in_front_of_field_errors",
     header("05", "11") + "0099"
                          "00",
     "44,3"},
};

class MessageLength : public ::testing::TestWithParam<LengthCase> {};

// Only the error list is checked; the comparison covers the whole wire, including bytes no field
// reads.
TEST_P(MessageLength, ComparesA07WithTheWire)
{
    CDAnetTestMsg msg;
    msg.parse(GetParam().wire.c_str());
    EXPECT_EQ(errorList(msg), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- dictionary walk

TEST(FieldDefinitionWalk, FindsIdsInEitherDirectionWithoutRegardToCase)
{
    // Ids match without regard to case, and lookups succeed both after and before the previous
    // hit, so G08, A01, F06 and C04 all resolve in that order.
    CDAnetTestMsg msg;
    EXPECT_STREQ(msg.getFieldDef("G08")->id, "G08");
    EXPECT_STREQ(msg.getFieldDef("a01")->id, "A01");
    EXPECT_STREQ(msg.getFieldDef("F06")->id, "F06");
    EXPECT_STREQ(msg.getFieldDef("c04")->id, "C04");
    EXPECT_EQ(msg.getFieldLength("D09"), 9);
}

TEST(FieldDefinitionWalk, MissingIdsLeaveTheCursor)
{
    CDAnetTestMsg msg;
    // Marks where the cursor rests after a hit; every miss below must leave it there.
    const CDAnetFldDef* c06 = msg.getFieldDef("C06");
    EXPECT_EQ(msg.getFieldDef("C05"), nullptr); // between C04 and C06: the walk turns
    EXPECT_EQ(msg.cursor(), c06);
    EXPECT_EQ(msg.getFieldDef("A00"), nullptr); // before the first row
    EXPECT_EQ(msg.getFieldDef("Z99"), nullptr); // runs into the end marker
    EXPECT_EQ(msg.getFieldDef(nullptr), nullptr);
    EXPECT_EQ(msg.cursor(), c06);
    // An unknown id has length 0; the later A02 lookup shows the walk back to the start still
    // works after the misses.
    EXPECT_EQ(msg.getFieldLength("Z99"), 0);
    EXPECT_STREQ(msg.getFieldDef("A02")->id, "A02");
}

TEST(FieldDefinitionWalk, NoTableFindsNothing)
{
    // A bare ZIVAnetMsg has no field table, so lookups fail and addField returns
    // CDANET_FLD_INVALID.
    ZIVAnetMsg msg;
    EXPECT_EQ(msg.getFieldDef("A01"), nullptr);
    EXPECT_EQ(msg.addField("A01", "x", "", -1), CDANET_FLD_INVALID);
    // parse returns the number of recorded errors, here the two listed below.
    EXPECT_EQ(msg.parse("PREFIX000001000042040511"), 2);
    EXPECT_EQ(errorList(msg), "44,3"); // the A03 list still checks its empty value; no A07
}

// ---------------------------------------------------------------- field access and the wire

TEST(FieldAccess, SetFieldValueUpdatesOrAppendsAtTheEnd)
{
    CDAnetTestMsg msg;
    // Parsed first so G06 and A07 already exist and only G08 is new.
    msg.parse(emptyResponse("04").c_str());
    const size_t fields = msg.getFieldCount();
    msg.setFieldValue("G06", 5L, 0); // existing occurrence: updated in place
    msg.setFieldValue("G08", 36, 3); // no occurrence yet: appended, whatever the index
    msg.setFieldValue("A07", 12345L, -5);
    msg.setFieldValue("Z99", "x", 0); // unknown id: ignored
    // Only G08 was added: G06 and A07 were updated in place and Z99 has no row.
    EXPECT_EQ(msg.getFieldCount(), fields + 1);
    // The number 36 is stored zero-padded to three characters.
    EXPECT_EQ(msg.getFieldValue("G08", 0), "036");
    EXPECT_EQ(msg.getWire(), header("04", "11") + "12345"
                                                  "05"
                                                  "036");
    // 22 header characters plus 5, 2 and 3 for A07, G06 and G08 give 32.
    EXPECT_EQ(msg.getRecordLength(), 32);
}

TEST(FieldAccess, RecordLengthOfAMessageWithoutFieldsIsTheWire)
{
    CDAnetTestMsg msg;
    // With no parsed fields the record length is that of the text handed to setWire.
    msg.setWire("ABCDE");
    EXPECT_EQ(msg.getRecordLength(), 5);
    EXPECT_EQ(msg.getWire(), "ABCDE");
}

TEST(FieldAccess, RegeneratedWireRecordsTheCarrierCodes)
{
    CDAnetTestMsg msg;
    msg.parse(emptyResponse("04").c_str());
    msg.setFieldValue("G06", 1L, 0);
    msg.setFieldValue("G08", 997L, 0);
    // Called for its side effect: regenerating the wire records the G08 code 997 as an error, with
    // no parse error before it.
    msg.getWire();
    EXPECT_EQ(errorList(msg), "997");
}

// ---------------------------------------------------------------- whole layouts

class Layout : public ::testing::Test {
protected:
    // Pins the clock to noon of 2024-06-15 for each Layout test, so the future and too-old date
    // rules give the same result on every run.
    relayclock::ScopedNow pin{localNoon(2024, 6, 15)};
};

TEST_F(Layout, ValidRequestRoundTrips)
{
    // F09 at index 1 holds this date, so the request carries at least two procedure lines, and
    // "abc" becomes F47.
    const std::string wire = request01(2, "20240601", "abc");
    CDAnetTestMsg msg;
    EXPECT_EQ(msg.parse(wire.c_str()), 0) << errorList(msg);
    EXPECT_EQ(msg.getTransactionCode(), 1);
    EXPECT_EQ(msg.getFieldValue("F09", 1), "20240601");
    EXPECT_EQ(msg.getFieldValue("F47", 0), "abc");
    // Regenerating the wire must give back exactly the parsed bytes.
    EXPECT_EQ(msg.getWire(), wire);
}

TEST_F(Layout, DateRulesRecordTheProcedureLine)
{
    std::string wire = request01(3, "20240601");
    // Offset of the first line's date; the next dates follow 14 characters apart, one per
    // procedure line.
    const size_t firstDate = 51;
    wire.replace(firstDate, 8, "20250101");
    wire.replace(firstDate + 14, 8, "20200101");
    wire.replace(firstDate + 28, 8, "20240231");
    CDAnetTestMsg msg;
    msg.parse(wire.c_str());
    EXPECT_EQ(errorList(msg), "74@1,75@2,36@3");
}

TEST_F(Layout, CountBeyondTheWireStopsAtTenErrors)
{
    std::string wire = request01(1, "20240601");
    // Raises the line count to 9 while the wire holds only one line, so reading runs past the end.
    wire[49] = '9';
    CDAnetTestMsg msg;
    // parse stops once ten errors are recorded and returns that count.
    EXPECT_EQ(msg.parse(wire.c_str()), 10);
}

TEST_F(Layout, AttachmentLengthFromTheMessage)
{
    std::string wire = request01(0, "", "");
    CDAnetTestMsg msg;
    // The last four characters carry the attachment length; 9999 asks for more than the wire
    // holds.
    wire.replace(wire.size() - 4, 4, "9999");
    EXPECT_EQ(msg.parse(wire.c_str()), 1); // F06 0 is out of range; F47 does not fit and is optional
    EXPECT_FALSE(msg.fieldExists("F47", 0));
    // A negative length still creates F47, with length 0, and records errors 34 and 142.
    wire.replace(wire.size() - 4, 4, "-001");
    msg.parse(wire.c_str());
    ASSERT_TRUE(msg.fieldExists("F47", 0));
    EXPECT_EQ(msg.getField("F47", 0)->getLength(), 0);
    EXPECT_EQ(errorList(msg), "34,142");
}

TEST_F(Layout, TransactionCodeIsKeptUntilReset)
{
    CDAnetTestMsg msg;
    msg.parse(emptyResponse("04").c_str());
    // The code 11 kept from the first parse makes this request read as 11, with its A04 rewritten.
    msg.parse(request01(1, "20240601").c_str());
    EXPECT_EQ(msg.getTransactionCode(), 11);
    EXPECT_EQ(msg.getFieldValue("A04", 0), "11");
    // Clearing the code lets the next parse detect 1 from the wire and read the request without
    // errors.
    msg.setTransactionCode(0);
    EXPECT_EQ(msg.parse(request01(1, "20240601").c_str()), 0);
    EXPECT_EQ(msg.getTransactionCode(), 1);
}

TEST_F(Layout, ParseWithoutWireKeepsTheWire)
{
    CDAnetTestMsg msg;
    const std::string wire = request01(1, "20240601");
    msg.parse(wire.c_str());
    const size_t fields = msg.getFieldCount();
    // The cast picks the text overload, because parse also takes a message pointer and a bare
    // nullptr would be ambiguous; a null wire returns 0 and keeps the fields and the wire.
    EXPECT_EQ(msg.parse(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(msg.getFieldCount(), fields);
    EXPECT_EQ(msg.getWire(), wire);
}

// ---------------------------------------------------------------- translation

TEST_F(Layout, TranslationReadsTheSourceAndWritesTheLength)
{
    // The source reads as version 4 and the target as version 3, so the target's A03 becomes "03".
    CDAnetTestMsg source(4);
    source.parse(request01(2, "20240601", "xy").c_str());
    CDAnetTestMsg target(3);
    EXPECT_EQ(target.parse(&source), 0);
    EXPECT_EQ(target.getFieldValue("A03", 0), "03");
    EXPECT_EQ(target.getFieldValue("F47", 0), "xy");
    const std::string wire = target.getWire();
    EXPECT_EQ(wire.size(), source.getWire().size());
    // A07 holds the regenerated length zero-padded to four digits; a 97-character wire would give
    // "0097".
    EXPECT_EQ(target.getFieldValue("A07", 0),
              std::to_string(wire.size()).insert(0, 4 - std::to_string(wire.size()).size(), '0'));
}

TEST_F(Layout, TranslationWithoutA07AppendsNone)
{
    CDAnetTestMsg source;
    // A header with code 24 alone carries no A07, so the translation adds none and the wire is the
    // bare header.
    source.parse(header("04", "24").c_str());
    CDAnetTestMsg target;
    EXPECT_EQ(target.parse(&source), 0);
    EXPECT_FALSE(target.fieldExists("A07", 0));
    EXPECT_EQ(target.getWire(), header("04", "24"));
}

TEST_F(Layout, TranslationKeepsOnlyTheCarrierCodes)
{
    CDAnetTestMsg source;
    source.parse(response11("0361"
                            "100 ",
                            2)
                     .c_str());
    EXPECT_EQ(errorList(source), "50@2,36@1,100");
    CDAnetTestMsg target;
    target.parse(&source);
    // Only the carrier codes survive translation; the source's reading error is not carried over.
    EXPECT_EQ(errorList(target), "36@1,100");
}

TEST(Translation, SourceOfAnotherTableSkipsUnknownIds)
{
    ZIVAnetMsg empty;
    CDAnetTestMsg target;
    // A source with no table offers no known ids, leaving A03 "00", code 0 and no errors.
    target.parse(&empty);
    EXPECT_EQ(target.getFieldValue("A03", 0), "00");
    EXPECT_EQ(target.getTransactionCode(), 0);
    EXPECT_EQ(target.getErrorCount(), 0);
}

// ---------------------------------------------------------------- codes

TEST(TransactionCodes, OnlyKnownCodesAreKept)
{
    CDAnetTestMsg msg;
    const struct {
        const char* text;
        int code;
    } cases[] = {{"05", 5}, {"11", 11}, {"24", 24}, {"10", 0}, {"17", 0}, {"25", 0}, {"x", 0}, {"-1", 0}};
    for (const auto& c : cases) {
        msg.setTransactionCode(c.text);
        EXPECT_EQ(msg.getTransactionCode(), c.code) << c.text;
    }
    msg.setWire(header("04", "21"));
    // Reads the code from A04 of the raw wire, here 21.
    msg.detectTransactionCode();
    EXPECT_EQ(msg.getTransactionCode(), 21);
    // This 20-character wire stops before A04, so detection finds nothing and the earlier 21
    // stays.
    msg.setWire("PREFIX00000100004204");
    msg.detectTransactionCode();
    EXPECT_EQ(msg.getTransactionCode(), 21);
}

// ---------------------------------------------------------------- dates

struct AgeCase {
    const char* name;
    const char* date;
    // Expected getAgeYears: the count rises the day after the anniversary, so 1980-06-15 gives 43
    // and 1980-06-14 gives 44; today or a later date gives -1.
    int years;
    // Expected getAgeDays: negative for future dates, CDANET_UNREADABLE_DAYS for impossible or
    // malformed dates, 0 for all zeros.
    int64_t days;
};

// Example: 1980-06-15 to 2024-06-15 is 44 × 365 days plus 11 leap days, 16071. 1900-02-29 still
// yields 124 years although its day count is unreadable.
const AgeCase kAgeCases[] = {
    {"today_is_a_birthday_too", "20240615", -1, 0},
    {"yesterday", "20240614", 0, 1},
    {"tomorrow", "20240616", -1, -1},
    {"birthday_itself", "19800615", 43, 16071},
    {"day_before_birthday_has_passed", "19800614", 44, 16072},
    {"birthday_tomorrow", "19800616", 43, 16070},
    {"birthday_next_month", "19800715", 43, 16041},
    {"born_1940", "19400101", 84, 30847},
    {"day_before_1970", "19691231", 54, 19890},
    {"leap_day", "20000229", 24, 8873},
    {"a_year_with_leap_day", "20230615", 0, 366},
    {"not_a_leap_year", "19000229", 124, CDANET_UNREADABLE_DAYS},
    {"thirty_first_of_february", "20240231", 0, CDANET_UNREADABLE_DAYS},
    {"month_13", "20231301", 0, CDANET_UNREADABLE_DAYS},
    {"all_zeros", "00000000", 0, 0},
    {"seven_characters", "2024061", 0, CDANET_UNREADABLE_DAYS},
    {"nine_characters_days_read_eight", "202406150", 0, 0},
    {"letters", "2024AB15", 0, CDANET_UNREADABLE_DAYS},
    {"blanks", "        ", 0, CDANET_UNREADABLE_DAYS},
};

class Ages : public ::testing::TestWithParam<AgeCase> {};

TEST_P(Ages, CountFromThePinnedToday)
{
    // Pinned inside each case, since these parameterized tests do not use the Layout fixture.
    relayclock::ScopedNow pin(localNoon(2024, 6, 15));
    CDAnetTestMsg msg;
    EXPECT_EQ(msg.getAgeYears(GetParam().date), GetParam().years);
    EXPECT_EQ(msg.getAgeDays(GetParam().date), GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ages, ::testing::ValuesIn(kAgeCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
