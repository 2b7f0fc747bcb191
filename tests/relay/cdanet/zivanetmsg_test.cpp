// Tests of the CDAnet message engine through the test message version: header, message length,
// each reader, postal codes, dictionary walk, field access, translation, date rules.
#include "support/cdanet_test_message.h"
#include "cdanet_test_util.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using cdanet_test::errorList;
using cdanet_test::header;
using cdanet_test::localNoon;
using cdanet_test::request01;
using cdanet_test::response11;
using cdanet_test::withLength;

namespace {

std::string emptyResponse(const std::string& a03) { return withLength(header(a03, "11") + "000000", 22); }

// ---------------------------------------------------------------- header

struct HeaderCase {
    const char* name;
    const char* direction;
    const char* validVersions;
    int presetCode;
    std::string wire;
    const char* errors;
    int code;
    const char* a03; // stored A03 afterwards
    const char* a04; // stored A04 afterwards, "" when absent
};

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

const LengthCase kLengthCases[] = {
    {"matches", emptyResponse("04"), ""},
    {"one_more", header("04", "11") + "0029" "00", "44"},
    {"unread_tail_counts", emptyResponse("04") + "XX", "44"},
    {"tail_included", header("04", "11") + "0030" "00" "XX", ""},
    {"not_a_number", header("04", "11") + "ABCD" "00", "44"},
    {"absent", header("04", "11") + "00", "44"},
    {"in_front_of_field_errors", header("05", "11") + "0099" "00", "44,3"},
};

class MessageLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(MessageLength, ComparesA07WithTheWire)
{
    CDAnetTestMsg msg;
    msg.parse(GetParam().wire.c_str());
    EXPECT_EQ(errorList(msg), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- plain reader

struct PlainCase {
    const char* name;
    const char* id;
    int mandatory;
    int index;
    std::string wire;
    std::string raw;
    std::string stored; // "" with no field appended
    const char* errors;
    size_t position;
};

const PlainCase kPlainCases[] = {
    {"fits", "C04", 1, 0, "M", "M", "M", "", 1},
    {"short_mandatory", "A06", 1, 0, "AB", "", "", "6", 0},
    {"short_optional", "A06", 0, 0, "AB", "", "", "", 0},
    {"invalid", "A06", 1, 0, "A11", "A11", "A11", "6", 3},
    {"blank_mandatory_text", "C06", 1, 0, "        ", "        ", "        ", "15", 8},
    {"procedure_line_instance", "F09", 1, 2, "2024AB01", "2024AB01", "2024AB01", "36@3", 8},
    {"missing_procedure_line", "F07", 1, 0, "", "", "", "50@1", 0},
    {"negative_index_is_width", "C06", 1, -3, "ABCDEF", "ABC", "ABC", "", 3},
    {"unknown_id", "Z99", 1, 0, "ABC", "", "", "", 0},
};

class PlainReader : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainReader, ReadsAtWidthAndRecords)
{
    const PlainCase& c = GetParam();
    CDAnetTestMsg msg;
    msg.setWire(c.wire);
    EXPECT_EQ(msg.parseField(c.id, c.mandatory, c.index), c.raw);
    EXPECT_EQ(msg.fieldExists(c.id, 0), !c.stored.empty());
    EXPECT_EQ(msg.getFieldValue(c.id, 0), c.stored);
    EXPECT_EQ(errorList(msg), c.errors);
    EXPECT_EQ(msg.readPosition(), c.position);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainReader, ::testing::ValuesIn(kPlainCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(PlainReader, FieldThatDoesNotFitLeavesThePositionForTheNext)
{
    CDAnetTestMsg msg;
    msg.setWire("M");
    msg.parseField("A06", 1, 0);
    EXPECT_EQ(msg.parseField("C04", 1, 0), "M");
    EXPECT_EQ(errorList(msg), "6");
}

// ---------------------------------------------------------------- list reader

struct ListCase {
    const char* name;
    const char* id;
    const char* const* list;
    int mandatory;
    int index;
    std::string wire;
    const char* errors;
};

const ListCase kListCases[] = {
    {"entry", "C04", VAL_CDA4_SEX, 1, 0, "M", ""},
    {"entry_other_case", "C04", VAL_CDA4_SEX, 1, 0, "f", ""},
    {"not_an_entry", "C04", VAL_CDA4_SEX, 1, 0, "X", "13"},
    {"blank_optional", "C04", VAL_CDA4_SEX, 0, 0, " ", ""},
    {"blank_mandatory_once", "C04", VAL_CDA4_SEX, 1, 0, " ", "13"},
    {"surface_codes", "F11", VAL_CDA4_SURFACE, 0, 0, "MOD  ", ""},
    {"surface_codes_other_case", "F11", VAL_CDA4_SURFACE, 0, 0, "mod  ", ""},
    {"surface_bad_code", "F11", VAL_CDA4_SURFACE, 0, 1, "MOX  ", "38@2"},
    {"surface_blank_inside", "F11", VAL_CDA4_SURFACE, 0, 0, "M D  ", "38@1"},
    {"surface_single_bad", "F11", VAL_CDA4_SURFACE, 0, 0, "X    ", "38@1"},
    {"province", "D08", VAL_CDA4_PROV, 0, 0, "ON", ""},
    {"province_unknown", "D08", VAL_CDA4_PROV, 0, 0, "XX", "53"},
    {"no_list", "C04", nullptr, 1, 0, "M", "13"},
};

class ListReader : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListReader, ChecksTheRawValue)
{
    const ListCase& c = GetParam();
    CDAnetTestMsg msg;
    msg.setWire(c.wire);
    EXPECT_EQ(msg.parseField(c.id, c.mandatory, c.list, c.index), c.wire);
    EXPECT_EQ(errorList(msg), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListReader, ::testing::ValuesIn(kListCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- default reader

struct DefaultCase {
    const char* name;
    const char* id;
    const char* defaultValue;
    std::string wire;
    std::string stored; // "" with no field appended
    const char* errors;
};

const DefaultCase kDefaultCases[] = {
    {"blank_takes_default", "C06", "UNKNOWN", "        ", "UNKNOWN ", ""},
    {"value_kept", "C06", "UNKNOWN", "Smith   ", "Smith   ", ""},
    {"leading_blank_invalid", "C06", "UNKNOWN", " Smith  ", " Smith  ", "15"},
    {"digit_invalid", "C06", "UNKNOWN", "Smith2  ", "Smith2  ", "15"},
    {"too_short_records_nothing", "C06", "UNKNOWN", "Smi", "", ""},
    {"zeros_take_numeric_default", "F46", "12", "0000", "0012", ""},
};

class DefaultReader : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultReader, FillsEmptyValues)
{
    const DefaultCase& c = GetParam();
    CDAnetTestMsg msg;
    msg.setWire(c.wire);
    msg.parseField(c.id, c.defaultValue, 0);
    EXPECT_EQ(msg.getFieldValue(c.id, 0), c.stored);
    EXPECT_EQ(errorList(msg), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultReader, ::testing::ValuesIn(kDefaultCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- range reader

struct RangeCase {
    const char* name;
    const char* id;
    int mandatory;
    int min;
    int max;
    int index;
    std::string wire;
    const char* errors;
};

const RangeCase kRangeCases[] = {
    {"inside", "F06", 1, 1, 7, 0, "3", ""},
    {"zero_mandatory", "F06", 1, 1, 7, 0, "0", "34"},
    {"above", "F06", 1, 1, 7, 0, "8", "34"},
    {"not_a_number", "F06", 1, 1, 7, 0, "a", "34"},
    {"zero_optional", "F06", 0, 1, 7, 0, "0", ""},
    {"above_optional", "F06", 0, 1, 7, 0, "9", "34"},
    {"missing_mandatory_once", "F06", 1, 1, 7, 0, "", "34"},
    {"missing_optional", "F06", 0, 1, 7, 0, "", ""},
    {"procedure_line", "F07", 1, 1, 7, 1, "9", "50@2"},
    {"upper_bound", "F46", 1, 0, 1000, 0, "1000", ""},
    {"past_upper_bound", "F46", 1, 0, 1000, 0, "1001", "142"},
    {"zeros_optional", "F46", 0, 5, 10, 0, "0000", ""},
    {"leading_blank_type_error_only", "F46", 0, 0, 100, 0, " 012", "142"},
};

class RangeReader : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeReader, ChecksTheNumber)
{
    const RangeCase& c = GetParam();
    CDAnetTestMsg msg;
    msg.setWire(c.wire);
    msg.parseField(c.id, c.mandatory, c.min, c.max, c.index);
    EXPECT_EQ(errorList(msg), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeReader, ::testing::ValuesIn(kRangeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- length reader

struct LengthReadCase {
    const char* name;
    int length;
    int mandatory;
    std::string wire;
    std::string raw;
    int width; // -1 with no field appended
    const char* errors;
};

const LengthReadCase kLengthReadCases[] = {
    {"fits", 3, 1, "abcdef", "abc", 3, ""},
    {"zero_reads_empty_field", 0, 1, "abc", "", 0, ""},
    {"negative_is_zero", -5, 1, "abc", "", 0, ""},
    {"int_min_is_zero", INT_MIN, 1, "abc", "", 0, ""},
    {"too_long_mandatory", 10, 1, "abc", "", -1, "143"},
    {"too_long_optional", 10, 0, "abc", "", -1, ""},
    {"int_max_never_fits", INT_MAX, 0, "abc", "", -1, ""},
};

class LengthReader : public ::testing::TestWithParam<LengthReadCase> {};

TEST_P(LengthReader, ReadsTheWidthTheMessageGives)
{
    const LengthReadCase& c = GetParam();
    CDAnetTestMsg msg;
    msg.setWire(c.wire);
    EXPECT_EQ(msg.parseFieldLen("F47", c.length, c.mandatory, 0), c.raw);
    const ZIVAnetFld* field = msg.getField("F47", 0);
    EXPECT_EQ(field != nullptr ? field->getLength() : -1, c.width);
    EXPECT_EQ(errorList(msg), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, LengthReader, ::testing::ValuesIn(kLengthReadCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(LengthReader, HugeWidthAfterAReadDoesNotWrap)
{
    CDAnetTestMsg msg;
    msg.setWire("Mabc");
    msg.parseField("C04", 1, 0);
    msg.parseFieldLen("F47", INT_MAX, 1, 0);
    msg.parseField("A06", 1, -INT_MAX);
    msg.parseField("A06", 1, INT_MIN);
    EXPECT_EQ(msg.readPosition(), 1u);
    EXPECT_EQ(msg.getFieldCount(), 1u);
    EXPECT_EQ(errorList(msg), "143,6");
}

// ---------------------------------------------------------------- postal reader

struct PostalCase {
    const char* name;
    const char* province;
    std::string wire; // 9 characters, the width of D09
    std::string returned;
    std::string stored;
    const char* errors;
};

const PostalCase kPostalCases[] = {
    {"canadian_normalised", "ON", "K1A 0B1  ", "K1A0B1", "K1A0B1   ", ""},
    {"lower_case_province_and_code", "on", "k1a0b1   ", "K1A0B1", "K1A0B1   ", ""},
    {"province_mismatch", "BC", "K1A 0B1  ", "K1A0B1", "K1A0B1   ", "23"},
    {"zip_not_checked", "NY", "12345    ", "12345", "12345    ", ""},
    {"zip_without_province", "", "12345-678", "12345-678", "12345-678", ""},
    {"letters_make_it_canadian", "NY", "K1A0B1   ", "K1A0B1", "K1A0B1   ", ""},
    {"letters_checked_under_us_state", "NY", "K1A0B    ", "K1A0B", "K1A0B    ", "23"},
    {"first_letter_w", "ON", "W1A0B1   ", "W1A0B1", "W1A0B1   ", "23"},
    {"first_letter_z", "ON", "Z1A0B1   ", "Z1A0B1", "Z1A0B1   ", "23"},
    {"too_short", "ON", "K1A0B    ", "K1A0B", "K1A0B    ", "23"},
    {"forbidden_letter", "ON", "K1D0B1   ", "K1D0B1", "K1D0B1   ", "23"},
    {"letter_in_digit_place", "ON", "K1AOB1   ", "K1AOB1", "K1AOB1   ", "23"},
    {"digit_and_province_one_error", "BC", "K1AOB1   ", "K1AOB1", "K1AOB1   ", "23"},
    {"digits_under_canadian_province", "ON", "123456   ", "123456", "123456   ", "23"},
    {"quebec", "QC", "H2X 1Y4  ", "H2X1Y4", "H2X1Y4   ", ""},
    {"quebec_old_code", "PQ", "J2X1Y4   ", "J2X1Y4", "J2X1Y4   ", ""},
    {"quebec_mismatch", "QC", "K2X1Y4   ", "K2X1Y4", "K2X1Y4   ", "23"},
    {"blank_province_not_compared", "  ", "k1a0b1   ", "K1A0B1", "K1A0B1   ", ""},
    {"empty_code", "ON", "         ", "", "         ", ""},
};

class PostalReader : public ::testing::TestWithParam<PostalCase> {};

TEST_P(PostalReader, ChecksAndNormalises)
{
    const PostalCase& c = GetParam();
    CDAnetTestMsg msg;
    msg.setWire(c.wire);
    EXPECT_EQ(msg.parsePostalCodeField("D09", c.province), c.returned);
    EXPECT_EQ(msg.getFieldValue("D09", 0), c.stored);
    EXPECT_EQ(errorList(msg), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, PostalReader, ::testing::ValuesIn(kPostalCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- dictionary walk

TEST(FieldDefinitionWalk, FindsIdsInEitherDirectionWithoutRegardToCase)
{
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
    const CDAnetFldDef* c06 = msg.getFieldDef("C06");
    EXPECT_EQ(msg.getFieldDef("C05"), nullptr); // between C04 and C06: the walk turns
    EXPECT_EQ(msg.cursor(), c06);
    EXPECT_EQ(msg.getFieldDef("A00"), nullptr); // before the first row
    EXPECT_EQ(msg.getFieldDef("Z99"), nullptr); // runs into the end marker
    EXPECT_EQ(msg.getFieldDef(nullptr), nullptr);
    EXPECT_EQ(msg.cursor(), c06);
    EXPECT_EQ(msg.getFieldLength("Z99"), 0);
    EXPECT_STREQ(msg.getFieldDef("A02")->id, "A02");
}

TEST(FieldDefinitionWalk, NoTableFindsNothing)
{
    ZIVAnetMsg msg;
    EXPECT_EQ(msg.getFieldDef("A01"), nullptr);
    EXPECT_EQ(msg.addField("A01", "x", "", -1), CDANET_FLD_INVALID);
    EXPECT_EQ(msg.parse("PREFIX000001000042040511"), 2);
    EXPECT_EQ(errorList(msg), "44,3"); // the A03 list still checks its empty value; no A07
}

// ---------------------------------------------------------------- field access and the wire

TEST(FieldAccess, SetFieldValueUpdatesOrAppendsAtTheEnd)
{
    CDAnetTestMsg msg;
    msg.parse(emptyResponse("04").c_str());
    const size_t fields = msg.getFieldCount();
    msg.setFieldValue("G06", 5L, 0);  // existing occurrence: updated in place
    msg.setFieldValue("G08", 36, 3);  // no occurrence yet: appended, whatever the index
    msg.setFieldValue("A07", 12345L, -5);
    msg.setFieldValue("Z99", "x", 0); // unknown id: ignored
    EXPECT_EQ(msg.getFieldCount(), fields + 1);
    EXPECT_EQ(msg.getFieldValue("G08", 0), "036");
    EXPECT_EQ(msg.getWire(), header("04", "11") + "12345" "05" "036");
    EXPECT_EQ(msg.getRecordLength(), 32);
}

TEST(FieldAccess, RecordLengthOfAMessageWithoutFieldsIsTheWire)
{
    CDAnetTestMsg msg;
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
    msg.getWire();
    EXPECT_EQ(errorList(msg), "997");
}

// ---------------------------------------------------------------- whole layouts

class Layout : public ::testing::Test {
protected:
    relayclock::ScopedNow pin{localNoon(2024, 6, 15)};
};

TEST_F(Layout, ValidRequestRoundTrips)
{
    const std::string wire = request01(2, "20240601", "abc");
    CDAnetTestMsg msg;
    EXPECT_EQ(msg.parse(wire.c_str()), 0) << errorList(msg);
    EXPECT_EQ(msg.getTransactionCode(), 1);
    EXPECT_EQ(msg.getFieldValue("F09", 1), "20240601");
    EXPECT_EQ(msg.getFieldValue("F47", 0), "abc");
    EXPECT_EQ(msg.getWire(), wire);
}

TEST_F(Layout, DateRulesRecordTheProcedureLine)
{
    std::string wire = request01(3, "20240601");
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
    wire[49] = '9';
    CDAnetTestMsg msg;
    EXPECT_EQ(msg.parse(wire.c_str()), 10);
}

TEST_F(Layout, AttachmentLengthFromTheMessage)
{
    std::string wire = request01(0, "", "");
    CDAnetTestMsg msg;
    wire.replace(wire.size() - 4, 4, "9999");
    EXPECT_EQ(msg.parse(wire.c_str()), 1); // F06 0 is out of range; F47 does not fit and is optional
    EXPECT_FALSE(msg.fieldExists("F47", 0));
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
    msg.parse(request01(1, "20240601").c_str());
    EXPECT_EQ(msg.getTransactionCode(), 11);
    EXPECT_EQ(msg.getFieldValue("A04", 0), "11");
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
    EXPECT_EQ(msg.parse(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(msg.getFieldCount(), fields);
    EXPECT_EQ(msg.getWire(), wire);
}

// ---------------------------------------------------------------- translation

TEST_F(Layout, TranslationReadsTheSourceAndWritesTheLength)
{
    CDAnetTestMsg source(4);
    source.parse(request01(2, "20240601", "xy").c_str());
    CDAnetTestMsg target(3);
    EXPECT_EQ(target.parse(&source), 0);
    EXPECT_EQ(target.getFieldValue("A03", 0), "03");
    EXPECT_EQ(target.getFieldValue("F47", 0), "xy");
    const std::string wire = target.getWire();
    EXPECT_EQ(wire.size(), source.getWire().size());
    EXPECT_EQ(target.getFieldValue("A07", 0), std::to_string(wire.size()).insert(0, 4 - std::to_string(wire.size()).size(), '0'));
}

TEST_F(Layout, TranslationWithoutA07AppendsNone)
{
    CDAnetTestMsg source;
    source.parse(header("04", "24").c_str());
    CDAnetTestMsg target;
    EXPECT_EQ(target.parse(&source), 0);
    EXPECT_FALSE(target.fieldExists("A07", 0));
    EXPECT_EQ(target.getWire(), header("04", "24"));
}

TEST_F(Layout, TranslationKeepsOnlyTheCarrierCodes)
{
    CDAnetTestMsg source;
    source.parse(response11("0361" "100 ", 2).c_str());
    EXPECT_EQ(errorList(source), "50@2,36@1,100");
    CDAnetTestMsg target;
    target.parse(&source);
    EXPECT_EQ(errorList(target), "36@1,100");
}

TEST(Translation, SourceOfAnotherTableSkipsUnknownIds)
{
    ZIVAnetMsg empty;
    CDAnetTestMsg target;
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
    msg.detectTransactionCode();
    EXPECT_EQ(msg.getTransactionCode(), 21);
    msg.setWire("PREFIX00000100004204");
    msg.detectTransactionCode();
    EXPECT_EQ(msg.getTransactionCode(), 21);
}

// ---------------------------------------------------------------- dates

struct AgeCase {
    const char* name;
    const char* date;
    int years;
    int64_t days;
};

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
    relayclock::ScopedNow pin(localNoon(2024, 6, 15));
    CDAnetTestMsg msg;
    EXPECT_EQ(msg.getAgeYears(GetParam().date), GetParam().years);
    EXPECT_EQ(msg.getAgeDays(GetParam().date), GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ages, ::testing::ValuesIn(kAgeCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
