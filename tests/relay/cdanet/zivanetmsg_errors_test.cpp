// Tests of CDAnet error recording: lookup by field and kind word or by code, duplicates, the cap of
// ten, priority order, the carrier's codes of a response, and the texts in both languages.
#include "support/cdanet_test_message.h"
#include "cdanet_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using cdanet_test::errorList;

namespace {

// One row of the kind table: the field id and kind word given to addError, the line instance, and
// the expected error list. In that list codes are joined by commas, and "@instance" is added only
// when the instance is not zero.
struct KindCase {
    const char* name;
    const char* id;
    const char* kind;
    int instance;
    const char* errors;
};

// Case of the id and of the kind word does not matter ("f09" finds F09). A kind with no matching
// row falls back to the field's first row, and a null or empty kind takes any row. An id with no
// row, an empty id or a null id records nothing.
const KindCase kKindCases[] = {
    {"kind_any_case", "f09", "FUTURE", 2, "74@2"},
    {"kind_invalid", "F09", "Invalid", 2, "36@2"},
    {"kind_more_than", "F09", "more than", 0, "75"},
    {"unknown_kind_falls_back_to_first_row", "F09", "nonsense", 1, "36@1"},
    {"no_row_with_kind", "C06", "Invalid", 0, "15"},
    {"second_field_of_a_row", "D06", nullptr, 0, "21"},
    {"empty_kind_any_row", "A07", "", 0, "44"},
    {"supported_selects_124", "A04", "supported", 0, "124"},
    {"supported_selects_125", "A03", "supported", 0, "125"},
    {"expired", "F03", "expired", 0, "146"},
    {"not_a_field_id", "EOB", nullptr, 0, "121"},
    {"field_without_row", "F14", "Missing", 0, ""},
    {"empty_id", "", nullptr, 0, ""},
    {"null_id", nullptr, "Invalid", 0, ""},
};

class ErrorKind : public ::testing::TestWithParam<KindCase> {};

// Each case starts from an empty message, so the list holds only what this one call records. A
// third argument of 0 keeps the entry out of the priority front that ErrorOrder exercises.
TEST_P(ErrorKind, SelectsTheFirstQualifyingRow)
{
    const KindCase& c = GetParam();
    CDAnetTestMsg msg;
    msg.addError(c.id, c.kind, 0, c.instance);
    EXPECT_EQ(errorList(msg), c.errors);
}

// gtest needs each generated name to be unique, non-empty and made only of letters, digits and
// underscores, so every case name must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorKind, ::testing::ValuesIn(kKindCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Codes 154, 0 and -1 record nothing, being outside the table. 997 at instance 3 and then 100 are
// kept in call order, each non-priority entry going after the earlier ones.
TEST(ErrorCode, RecordsOnlyCodesOfTheTable)
{
    CDAnetTestMsg msg;
    msg.addError(154, 0, 0);
    msg.addError(0, 0, 0);
    msg.addError(-1, 0, 0);
    msg.addError(997, 0, 3);
    msg.addError(100, 0, 0);
    EXPECT_EQ(errorList(msg), "997@3,100");
}

// Code and instance alone decide a duplicate. All three calls at instance 1 leave a single 36@1,
// and the same code at instance 2 counts as a new entry.
TEST(ErrorDuplicates, SameCodeAndInstanceRecordedOnce)
{
    CDAnetTestMsg msg;
    msg.addError("F09", "Invalid", 0, 1);
    msg.addError("F09", "Missing", 0, 1);
    msg.addError(36, 1, 1); // a priority duplicate does not move either
    msg.addError("F09", "Invalid", 0, 2);
    EXPECT_EQ(errorList(msg), "36@1,36@2");
}

// Fills the list to its cap of ten before each test, with code 36 at instances 1 to 10.
class ErrorCap : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int line = 1; line <= 10; ++line) msg.addError(36, 0, line);
    }
    CDAnetTestMsg msg;
};

// Once the list is full, neither a lookup by field nor a code by number is added, and the count
// stays at ten.
TEST_F(ErrorCap, EleventhErrorIsDropped)
{
    msg.addError("F08", nullptr, 0, 1);
    msg.addError(997, 0, 0);
    EXPECT_EQ(msg.getErrorCount(), 10);
    EXPECT_EQ(errorList(msg), "36@1,36@2,36@3,36@4,36@5,36@6,36@7,36@8,36@9,36@10");
}

// On a full list a priority entry goes to the front and the last entry falls off. Two priority
// additions push out 36@10 and then 36@9, and the later one, 124, ends up first.
TEST_F(ErrorCap, PriorityErrorDisplacesTheTenth)
{
    msg.addError("A07", "", 1, 0);
    msg.addError(124, 1, 0);
    EXPECT_EQ(errorList(msg), "124,44,36@1,36@2,36@3,36@4,36@5,36@6,36@7,36@8");
}

// Priority entries (third argument 1) go in front, latest first, while the others follow in call
// order. That gives 44, 124, then 13 and 15. deleteError removes an entry only when both its code
// and its instance match.
TEST(ErrorOrder, PriorityErrorsInFrontLatestFirst)
{
    CDAnetTestMsg msg;
    msg.addError("C04", "Invalid", 0, 0);
    msg.addError("A04", "supported", 1, 0);
    msg.addError("C06", nullptr, 0, 0);
    msg.addError("A07", "", 1, 0);
    EXPECT_EQ(errorList(msg), "44,124,13,15");
    msg.deleteError(124, 0);
    msg.deleteError(13, 1); // other instance: nothing removed
    EXPECT_EQ(errorList(msg), "44,13,15");
}

// getError returns the code at an index and fills each out-pointer it is given, skipping null
// ones. 'F' selects French text and 'E' English, while any other letter leaves the text null but
// still returns the code. The literals are split after each hex escape so the next letter is not
// read as another hex digit.
TEST(ErrorText, EnglishAndFrenchAsWindows1252Bytes)
{
    CDAnetTestMsg msg;
    msg.addError("A07", "", 1, 0);
    msg.addError("A04", "supported", 0, 4);
    int instance = -1;
    const char* text = nullptr;
    const char* fields = nullptr;
    EXPECT_EQ(msg.getError(0, &instance, &text, &fields, 'F'), 44);
    EXPECT_STREQ(text, "Longueur du message indiqu\xE9"
                       "e non identique \xE0 longueur du message re\xE7u");
    EXPECT_STREQ(fields, "A07");
    EXPECT_EQ(msg.getError(1, &instance, &text, nullptr, 'F'), 124);
    EXPECT_STREQ(text, "Transaction non accept\xE9"
                       "e par l\x92"
                       "assureur");
    EXPECT_EQ(instance, 4);
    EXPECT_EQ(msg.getError(1, nullptr, &text, nullptr, 'E'), 124);
    EXPECT_STREQ(text, "Transaction Type not supported by the carrier");
    EXPECT_EQ(msg.getError(1, nullptr, &text, nullptr, 'X'), 124);
    EXPECT_EQ(text, nullptr);
}

// Index 10 is past the cap and index 1 is past the single entry. Both return 0 and leave every
// out-value as it was.
TEST(ErrorText, OutOfRangeWritesNothing)
{
    CDAnetTestMsg msg;
    msg.addError("A07", "", 1, 0);
    int instance = -7;
    const char* text = "unchanged";
    const char* fields = "unchanged";
    EXPECT_EQ(msg.getError(10, &instance, &text, &fields, 'E'), 0);
    EXPECT_EQ(msg.getError(1, &instance, &text, &fields, 'E'), 0);
    EXPECT_EQ(instance, -7);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_STREQ(fields, "unchanged");
}

// ---------------------------------------------------------------- carrier codes of a response

struct CarrierCase {
    const char* name;
    // The value added as G06, or nullptr to leave G06 out altogether.
    const char* g06;
    const char* pairs[3][2]; // G08, F07 per entry; nullptr ends
    const char* errors;
};

// The number of pairs read is the smaller of the count and the pairs present: a count of 99 with
// one pair reads one, and a count of 1 with two pairs reads one. "036" reads as 36, and a blank
// F07 gives no instance. A non-numeric code is skipped without stopping later pairs, and a code
// with no row records nothing. A non-numeric or absent count records nothing at all.
const CarrierCase kCarrierCases[] = {
    {"codes_with_lines", "2", {{"036", "1"}, {"100", " "}, {nullptr, nullptr}}, "36@1,100"},
    {"count_beyond_entries", "99", {{"044", "0"}, {nullptr, nullptr}}, "44"},
    {"count_below_entries", "1", {{"036", "1"}, {"037", "2"}, {nullptr, nullptr}}, "36@1"},
    {"code_not_a_number_skipped", "2", {{"ABC", "1"}, {"997", "2"}, {nullptr, nullptr}}, "997@2"},
    {"code_without_row", "1", {{"500", "1"}, {nullptr, nullptr}}, ""},
    {"count_not_a_number", "AB", {{"036", "1"}, {nullptr, nullptr}}, ""},
    {"no_count", nullptr, {{"036", "1"}, {nullptr, nullptr}}, ""},
};

class CarrierCodes : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(CarrierCodes, AreRecordedOnceByCode)
{
    const CarrierCase& c = GetParam();
    CDAnetTestMsg msg;
    if (c.g06 != nullptr) msg.addField("G06", c.g06, "", -1);
    for (const auto& pair : c.pairs) {
        if (pair[0] == nullptr) break;
        msg.addField("G08", pair[0], "", -1);
        msg.addField("F07", pair[1], "", -1);
    }
    // A second call must add nothing, since every code it finds is already recorded.
    msg.extractErrors();
    msg.extractErrors();
    EXPECT_EQ(errorList(msg), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, CarrierCodes, ::testing::ValuesIn(kCarrierCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
