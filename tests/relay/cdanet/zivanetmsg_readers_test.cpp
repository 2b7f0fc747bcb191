// Tests of the CDAnet message engine's field readers through the test message version: plain,
// list, default, range, length and postal-code readers, each with a table of cases.
#include "support/cdanet_test_message.h"
#include "cdanet_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using cdanet_test::errorList;

namespace {

// ---------------------------------------------------------------- plain reader

struct PlainCase {
    // One plain-reader case: the id, mandatory flag and index passed to parseField, the wire, the
    // raw text returned, the stored value, the expected errors and the read position afterwards.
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

// A wire shorter than the width returns "", stores nothing and leaves the position alone, with an
// error only when mandatory. A value that fails its check is still stored and consumed. The error
// instance is the index plus one (index 2 gives @3). A negative index reads that many characters
// in place of the dictionary width. An unknown id reads nothing.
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
    // A stored value of "" in the table means no field was appended.
    EXPECT_EQ(msg.fieldExists(c.id, 0), !c.stored.empty());
    EXPECT_EQ(msg.getFieldValue(c.id, 0), c.stored);
    EXPECT_EQ(errorList(msg), c.errors);
    EXPECT_EQ(msg.readPosition(), c.position);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainReader, ::testing::ValuesIn(kPlainCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A06 does not fit the one-byte wire, so the position stays at 0 and C04 still reads "M". Only
// A06's error is recorded.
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
    // The table of allowed values passed to parseField, or nullptr for none.
    const char* const* list;
    int mandatory;
    int index;
    std::string wire;
    const char* errors;
};

// Letter case is ignored, and a blank value passes when optional but fails once when mandatory.
// F11 passes with trailing blanks but fails on a bad letter (MOX) or a blank between letters, its
// error taking instance index plus one. A province outside the list fails, and having no list at
// all fails the value.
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

// In every case the returned text is the whole wire, so a list check never shortens or alters what
// is read.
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

// A blank value becomes the default padded on the right to C06's width of 8: "UNKNOWN" is stored
// as "UNKNOWN ". An all-zero numeric takes the default zero-padded on the left, so "12" becomes
// "0012". Other values are kept and checked. A wire too short for the field stores nothing and
// records nothing.
const DefaultCase kDefaultCases[] = {
    {"blank_takes_default", "C06", "UNKNOWN", "        ", "UNKNOWN ", ""},
    {"value_kept", "C06", "UNKNOWN", "Smith   ", "Smith   ", ""},
    {"leading_blank_invalid", "C06", "UNKNOWN", " Smith  ", " Smith  ", "15"},
    {"digit_invalid", "C06", "UNKNOWN", "Smith2  ", "Smith2  ", "15"},
    {"too_short_records_nothing", "C06", "UNKNOWN", "Smi", "", ""},
    {"zeros_take_numeric_default", "F46", "12", "0000", "0012", ""},
};

class DefaultReader : public ::testing::TestWithParam<DefaultCase> {};

// This overload takes a default string in place of a mandatory flag, and reads instance 0.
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

// Zero or a missing value counts as absent, which is an error only when mandatory and then only
// once. A value out of range or not a number is an error even when optional. Bounds are inclusive:
// 1000 passes and 1001 fails. A leading blank gives one type error and no second range error.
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
    // The stored field's length, or -1 when getField finds no field.
    int width; // -1 with no field appended
    const char* errors;
};

// The width comes from the call, not the dictionary. Zero or any negative length, INT_MIN
// included, appends an empty field. A length past the end of the wire appends nothing and is an
// error only when mandatory. INT_MAX is simply too long.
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
    // F47 is read at the case's width, instance 0.
    EXPECT_EQ(msg.parseFieldLen("F47", c.length, c.mandatory, 0), c.raw);
    const ZIVAnetFld* field = msg.getField("F47", 0);
    EXPECT_EQ(field != nullptr ? field->getLength() : -1, c.width);
    EXPECT_EQ(errorList(msg), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, LengthReader, ::testing::ValuesIn(kLengthReadCases),
                         [](const auto& i) { return std::string(i.param.name); });

// C04 takes one byte, leaving three. INT_MAX for F47 then fails as too long (143), and index
// -INT_MAX asks for more than is left and fails (6). The INT_MIN read adds only a duplicate of 6.
// The position stays at 1 and only C04 is stored.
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

// Codes are uppercased with inner spaces removed, returned unpadded and stored padded to 9. A code
// with letters gets the Canadian shape check under any province, but its first letter is compared
// only against a Canadian province. Case is ignored, QC and PQ are treated alike, and a blank
// province is not compared. W or Z first fails. Digits fail under a Canadian province and are not
// checked under a US state. Each code records at most one error. An empty code returns "" with no
// error.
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
    // The return is the normalised code, while getFieldValue shows the value padded back to the
    // field's width.
    EXPECT_EQ(msg.parsePostalCodeField("D09", c.province), c.returned);
    EXPECT_EQ(msg.getFieldValue("D09", 0), c.stored);
    EXPECT_EQ(errorList(msg), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, PostalReader, ::testing::ValuesIn(kPostalCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
