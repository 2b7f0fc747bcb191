// tests/relay/cdanet_fixtures/fixture_files_test.cpp -- every hand-built fixture wire of versions 2, 3
// and 4: its length by the layout's formula and in A07, fields at offsets counted by hand, the errors
// its reading records on the fixtures' day, the same bytes regenerated, and the same bytes again when
// the message is rebuilt from itself as a source.
#include "fixture_files.h"
#include "support/fixture_dir.h"

#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace cdanet_files;

namespace {

// ---------------------------------------------------------------- lengths by the layouts' formulas
// Each counts the header. Version 3 answers 11, 13, 21 and 23 have the widths of version 2's.
constexpr size_t v2Claim(int lines)
{
    return 370 + 37 * lines;
}
constexpr size_t v2Predetermination(int lines)
{
    return 355 + 29 * lines;
}
constexpr size_t v2Reversal = 133;
constexpr size_t v2Pended = 42;
constexpr size_t v2Ack11(int errors)
{
    return 146 + 4 * errors;
}
constexpr size_t v2Ack12(int errors)
{
    return 144 + 3 * errors;
}
constexpr size_t v2Ack13(int errors)
{
    return 145 + 4 * errors;
}
constexpr size_t v2Benefits(int lines, int carrier, int notes)
{
    return 103 + 25 * lines + 36 * carrier + 75 * notes;
}
constexpr size_t v3Claim(int lines, bool plan)
{
    return 402 + 44 * lines + (plan ? 19 : 0);
}
constexpr size_t v3Predetermination(int lines, bool plan)
{
    return 387 + 36 * lines + (plan ? 19 : 0);
}

// Version 4 requests: 444 for a claim of one 56-character line; the secondary record is 192
// characters, a tooth 10 and the plan record 30. A predetermination line has no date (48); the
// orthodontic block is 37. 07 is the claim with G39 (4) and the embedded transaction.
constexpr size_t v4Claim(int lines, int teeth, bool secondary, bool plan)
{
    return 444 + 56 * (lines - 1) + 10 * teeth + (secondary ? 192 : 0) + (plan ? 30 : 0);
}
constexpr size_t v4Predetermination(int lines, int teeth, bool secondary, bool ortho, bool plan)
{
    return 424 + 48 * (lines - 1) + 10 * teeth + (secondary ? 192 : 0) + (ortho ? 37 : 0) + (plan ? 30 : 0);
}
constexpr size_t v4Embedding(int lines, int teeth, bool secondary, bool plan, int embedded)
{
    return v4Claim(lines, teeth, secondary, plan) + 4 + embedded;
}
// 09: 143 fixed, 20 per attachment plus its bytes.
constexpr size_t v4Attachments(int count, int bytes)
{
    return 143 + 20 * count + bytes;
}

// Version 4 responses, summed from the layouts' widths (header 22 included):
// 11: A05 6, A07 5, A11 1, B01 9, B02 4, G01 14, G05 1, G06 2, G07 75, G04 7, G27 1, G31 2, G39 4,
//     G42 2 = 155; a display line 75, an error line (F07, G08) 4, then G40. 13 adds G46, G47.
constexpr size_t v4Ack11(int messages, int errors, int embedded)
{
    return 155 + 75 * messages + 4 * errors + embedded;
}
constexpr size_t v4Ack13(int messages, int errors, int embedded)
{
    return v4Ack11(messages, errors, embedded) + 2;
}
// 12: A05, A07, A11, B01, B02, E19 6, G01, G05, G06, G07, G04, G31 = 154; error codes 3 each.
constexpr size_t v4Reversed(int messages, int errors)
{
    return 154 + 75 * messages + 3 * errors;
}
// 14: A05, A07, A11, B01, B02, B03 9, G05, G06, G07 = 134.
constexpr size_t v4Outstanding(int errors)
{
    return 134 + 3 * errors;
}
// 15: A07, A11, B02, G01, G05, G06, G11 2, G34 10, G35 8, G36 7, G37 3, G33 7 = 86; a detail
//     (B01, A05, G01, G38) 36; a note (G41, G26) 76. 16: B04 for B02, with F38 and G62 = 88; a
//     detail with B02, B03 and A02 55.
constexpr size_t v4Summary(int details, int notes, int errors)
{
    return 86 + 36 * details + 76 * notes + 3 * errors;
}
constexpr size_t v4Payment(int details, int notes, int errors)
{
    return 88 + 55 * details + 76 * notes + 3 * errors;
}
// 18: A05, A07, A11, B01, B02, G01, G05, G06, G07, G31, G42 = 143; 19 without G42.
constexpr size_t v4Mailbox18(int messages, int errors)
{
    return 143 + 75 * messages + 3 * errors;
}
constexpr size_t v4Mailbox19(int messages, int errors)
{
    return 141 + 75 * messages + 3 * errors;
}
// 21: 125 up to G42; a procedure result 65, a carrier line 42, a note (G41, G45, G26) 79, then G40.
// 23: without G03, F01, G33 and G55 but with G46 and G47: 104.
constexpr size_t v4Benefits21(int lines, int carrier, int notes, int embedded)
{
    return 125 + 65 * lines + 42 * carrier + 79 * notes + embedded;
}
constexpr size_t v4Benefits23(int lines, int carrier, int notes)
{
    return 104 + 65 * lines + 42 * carrier + 79 * notes;
}

// A field found at an offset counted by hand: the wire holds its stored value there, and the value
// begins with `text`.
struct Pin {
    const char* id;
    int occurrence;
    size_t offset;
    const char* text;
};

struct FileCase {
    const char* file;
    int version;
    size_t length;
    const char* errors; // recorded on the fixtures' day, as errorList writes them
    std::vector<Pin> pins;
};
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.file;
}

const FileCase kFiles[] = {
    // ---- version 2
    {"v2/01_shortest.txt",
     2,
     v2Claim(1),
     "",
     {{"A07", 0, 31, "0407"}, {"F06", 0, 369, "1"}, {"F09", 0, 376, "20240610"}}},
    {"v2/01_groups.txt",
     2,
     v2Claim(3),
     "",
     {{"C06", 0, 88, "B\x82langer"}, {"E01", 0, 293, "610098"}, {"F06", 0, 369, "3"}, {"F12", 2, 465, "003700"}}},
    {"v2/02_shortest.txt",
     2,
     v2Reversal,
     "",
     {{"A07", 0, 31, "0133"}, {"D02", 0, 78, "B\x82langer"}, {"G01", 0, 119, "REF00000000001"}}},
    {"v2/03_shortest.txt", 2, v2Predetermination(1), "", {{"F06", 0, 354, "1"}, {"F12", 0, 368, "003500"}}},
    {"v2/03_groups.txt", 2, v2Predetermination(4), "", {{"F06", 0, 354, "4"}, {"F13", 3, 461, "000750"}}},
    {"v2/04_shortest.txt", 2, v2Pended, "", {{"A07", 0, 25, "0042"}, {"B02", 0, 38, "0001"}}},
    {"v2/11_shortest.txt", 2, v2Ack11(0), "", {{"A07", 0, 28, "0146"}, {"G06", 0, 60, "00"}, {"G27", 0, 145, "F"}}},
    {"v2/11_groups.txt", 2, v2Ack11(2), "36@1,42@2", {{"F07", 0, 146, "1"}, {"G08", 1, 151, "042"}}},
    {"v2/12_shortest.txt", 2, v2Ack12(0), "", {{"A07", 0, 28, "0144"}, {"G04", 0, 137, "0012500"}}},
    {"v2/12_groups.txt", 2, v2Ack12(2), "9,42", {{"G08", 0, 144, "009"}, {"G08", 1, 147, "042"}}},
    {"v2/13_shortest.txt", 2, v2Ack13(0), "", {{"G02", 0, 137, "N"}, {"G04", 0, 138, "0012500"}}},
    {"v2/13_groups.txt", 2, v2Ack13(1), "36@1", {{"F07", 0, 145, "1"}, {"G08", 0, 146, "036"}}},
    {"v2/21_shortest.txt",
     2,
     v2Benefits(0, 0, 0),
     "",
     {{"A07", 0, 28, "0103"}, {"G09", 0, 75, "0"}, {"G30", 0, 93, "VALID00001"}}},
    {"v2/21_groups.txt",
     2,
     v2Benefits(2, 1, 3),
     "",
     {{"G15", 1, 143, "002800"}, {"G19", 0, 160, "02102"}, {"G26", 2, 339, "NOTE LINE THREE"}}},
    {"v2/23_shortest.txt", 2, v2Ack13(0), "", {{"A07", 0, 28, "0145"}}},
    {"v2/23_groups.txt", 2, v2Ack13(2), "49@1,36@2", {{"F07", 1, 149, "2"}, {"G08", 1, 150, "036"}}},

    // ---- version 3
    {"v3/01_shortest.txt",
     3,
     v3Claim(1, false),
     "",
     {{"A07", 0, 31, "0446"}, {"C12", 0, 181, " "}, {"E06", 0, 359, "1"}, {"F16", 0, 439, "A"}}},
    {"v3/01_groups.txt",
     3,
     v3Claim(3, true),
     "",
     {{"C06", 0, 114, "B\x82langer"}, {"C13", 0, 534, "012"}, {"C15", 0, 542, "XX"}}},
    // Without secondary coverage the mandatory secondary fields are reported all the same.
    {"v3/01_no_secondary.txt", 3, v3Claim(1, false), "26,27,29,71,30", {{"E01", 0, 323, "000000"}}},
    {"v3/03_shortest.txt",
     3,
     v3Predetermination(1, false),
     "",
     {{"F06", 0, 386, "1"}, {"F12", 0, 400, "003500"}, {"F16", 0, 416, "A"}}},
    {"v3/03_groups.txt", 3, v3Predetermination(4, true), "", {{"F14", 3, 520, "0030"}, {"C13", 0, 531, "012"}}},
    {"v3/11_shortest.txt", 3, v2Ack11(0), "", {{"A07", 0, 28, "0146"}, {"G27", 0, 145, "F"}}},
    {"v3/11_groups.txt", 3, v2Ack11(2), "36@1,42@2", {{"F07", 0, 146, "1"}, {"G08", 1, 151, "042"}}},
    {"v3/13_shortest.txt", 3, v2Ack13(0), "", {{"G02", 0, 137, "N"}}},
    {"v3/13_groups.txt", 3, v2Ack13(2), "36@1,9", {{"F07", 1, 149, "0"}, {"G08", 1, 150, "009"}}},
    {"v3/21_shortest.txt", 3, v2Benefits(0, 0, 0), "", {{"G09", 0, 75, "0"}}},
    {"v3/21_groups.txt", 3, v2Benefits(2, 1, 3), "", {{"G19", 0, 160, "02102"}, {"G26", 2, 339, "NOTE LINE THREE"}}},
    {"v3/23_shortest.txt", 3, v2Ack13(0), "", {{"A07", 0, 28, "0145"}}},
    {"v3/23_groups.txt", 3, v2Ack13(1), "49@1", {{"F07", 0, 145, "1"}, {"G08", 0, 146, "049"}}},

    // ---- version 4 requests
    {"v4/01_shortest.txt",
     4,
     v4Claim(1, 0, false, false),
     "",
     {{"A07", 0, 32, "00444"}, {"E18", 0, 339, "N"}, {"F01", 0, 344, "1"}, {"F16", 0, 437, "A"}}},
    {"v4/01_groups.txt",
     4,
     v4Claim(7, 2, true, true),
     "",
     {{"C06", 0, 127, "B\x82langer"},
      {"E08", 0, 401, "C\x93t\x82"},
      {"F23", 1, 590, "19"},
      {"F36", 1, 699, "001500"},
      {"C14", 0, 995, "00345"}}},
    {"v4/02_shortest.txt", 4, 164, "", {{"A07", 0, 32, "00164"}, {"G01", 0, 150, "REF00000000001"}}},
    {"v4/03_shortest.txt",
     4,
     v4Predetermination(1, 0, false, false, false),
     "",
     {{"F25", 0, 344, "0"}, {"G46", 0, 374, "1"}, {"F16", 0, 417, "A"}}},
    {"v4/03_groups.txt",
     4,
     v4Predetermination(3, 1, true, true, true),
     "",
     {{"F25", 0, 344, "1"}, {"F28", 0, 598, "010000"}, {"F13", 1, 687, "002000"}, {"F39", 0, 759, "DIAG01"}}},
    {"v4/04_shortest.txt", 4, 64, "", {{"A07", 0, 32, "00064"}, {"B03", 0, 55, "123456789"}}},
    {"v4/05_shortest.txt", 4, 63, "", {{"F33", 0, 55, "20240601"}}},
    {"v4/06_shortest.txt", 4, 77, "", {{"F33", 0, 68, "20240601"}, {"F38", 0, 76, "1"}}},
    {"v4/07_shortest.txt",
     4,
     v4Embedding(1, 0, false, false, 382),
     "",
     {{"A07", 0, 32, "00830"}, {"G39", 0, 344, "0382"}, {"F01", 0, 348, "1"}, {"G40", 0, 448, "EMBEDDED"}}},
    {"v4/07_groups.txt",
     4,
     v4Embedding(2, 1, true, true, 460),
     "",
     {{"G39", 0, 344, "0460"}, {"E19", 0, 348, "000001"}, {"G40", 0, 736, "SECOND OPINION"}}},
    {"v4/08_shortest.txt", 4, 214, "", {{"C16", 0, 154, "20240601"}, {"D10", 0, 211, "F"}}},
    {"v4/08_groups.txt", 4, 244, "", {{"C18", 0, 153, "1"}, {"C19", 0, 214, "PLAN RECORD 8"}}},
    {"v4/09_shortest.txt",
     4,
     v4Attachments(1, 1),
     "",
     {{"A07", 0, 32, "0000164"}, {"F46", 0, 148, "0000001"}, {"F47", 0, 163, "X"}}},
    {"v4/09_groups.txt",
     4,
     v4Attachments(3, 10 + 18 + 1),
     "",
     {{"F47", 0, 163, "FIRST NOTE"}, {"F45", 1, 175, "JPG"}, {"F47", 2, 231, "D"}}},

    // ---- version 4 responses
    {"v4/11_shortest.txt",
     4,
     v4Ack11(0, 0, 0),
     "",
     {{"A07", 0, 28, "00155"}, {"A11", 0, 33, "N"}, {"G42", 0, 153, "03"}}},
    {"v4/11_groups.txt",
     4,
     v4Ack11(2, 2, 33),
     "36@1,42@2",
     {{"G32", 1, 228, "DISPLAY LINE 2"},
      {"G42", 0, 303, "03"},
      {"G08", 0, 306, "036"},
      {"F07", 1, 309, "2"},
      {"G40", 0, 313, "EMBEDDED RESPONSE"}}},
    {"v4/12_shortest.txt", 4, v4Reversed(0, 0), "", {{"E19", 0, 47, "000001"}, {"G31", 0, 152, "00"}}},
    {"v4/12_groups.txt", 4, v4Reversed(1, 2), "9,42", {{"G32", 0, 154, "DISPLAY LINE 1"}, {"G08", 1, 232, "042"}}},
    {"v4/13_shortest.txt", 4, v4Ack13(0, 0, 0), "", {{"G42", 0, 153, "06"}, {"G47", 0, 156, "1"}}},
    {"v4/13_groups.txt",
     4,
     v4Ack13(1, 1, 33),
     "36@1",
     {{"G42", 0, 228, "06"}, {"G08", 0, 233, "036"}, {"G40", 0, 236, "EMBEDDED"}}},
    {"v4/14_shortest.txt", 4, v4Outstanding(0), "", {{"B03", 0, 47, "987654321"}, {"G06", 0, 57, "00"}}},
    {"v4/14_groups.txt", 4, v4Outstanding(1), "42", {{"G08", 0, 134, "042"}}},
    {"v4/15_shortest.txt", 4, v4Summary(0, 0, 0), "", {{"A07", 0, 22, "00086"}, {"G34", 0, 51, "PAYREF0001"}}},
    {"v4/15_groups.txt",
     4,
     v4Summary(2, 1, 1),
     "42",
     {{"B01", 1, 122, "123456781"},
      {"G38", 1, 151, "0001001"},
      {"G26", 0, 159, "Remarque n\xf8 1"},
      {"G08", 0, 234, "042"}}},
    {"v4/16_shortest.txt", 4, v4Payment(0, 0, 0), "", {{"B04", 0, 28, "0001"}, {"G62", 0, 87, "1"}}},
    // The header's A02 is occurrence 0, so the third detail's A02 is occurrence 3.
    {"v4/16_groups.txt",
     4,
     v4Payment(3, 2, 1),
     "9",
     {{"B03", 2, 211, "987654322"},
      {"A02", 3, 226, "000003"},
      {"G26", 1, 330, "Remarque n\xf8 2"},
      {"G08", 0, 405, "009"}}},
    {"v4/18_shortest.txt", 4, v4Mailbox18(0, 0), "", {{"A11", 0, 33, "Y"}, {"G42", 0, 141, "00"}}},
    {"v4/18_groups.txt", 4, v4Mailbox18(2, 1), "42", {{"G08", 0, 143, "042"}, {"G32", 1, 221, "DISPLAY LINE 2"}}},
    {"v4/19_shortest.txt", 4, v4Mailbox19(0, 0), "", {{"G31", 0, 139, "00"}}},
    {"v4/19_groups.txt", 4, v4Mailbox19(1, 1), "9", {{"G08", 0, 141, "009"}, {"G32", 0, 144, "DISPLAY LINE 1"}}},
    {"v4/21_shortest.txt",
     4,
     v4Benefits21(1, 0, 0, 0),
     "",
     {{"F01", 0, 104, "1"}, {"G55", 0, 112, "0010250"}, {"G15", 0, 140, "002800"}}},
    {"v4/21_groups.txt",
     4,
     v4Benefits21(3, 1, 2, 33),
     "",
     {{"G19", 0, 327, "02102"},
      {"G45", 1, 442, "002"},
      {"G26", 1, 445, "Remarque num\x82ro 2"},
      {"G40", 0, 520, "EMBEDDED"}}},
    {"v4/23_shortest.txt", 4, v4Benefits23(1, 0, 0), "", {{"G42", 0, 100, "07"}, {"G47", 0, 103, "1"}}},
    {"v4/23_groups.txt", 4, v4Benefits23(2, 1, 1), "", {{"G18", 0, 234, "0000001"}, {"G26", 0, 280, "Remarque"}}},
    // A header without A07 does not state its length.
    {"v4/24_shortest.txt", 4, 22, "44", {{"A04", 0, 20, "24"}}},
};

class FixtureFile : public ::testing::TestWithParam<FileCase> {
protected:
    relayclock::ScopedNow m_now{fixtureDay()};
};

TEST_P(FixtureFile, HasTheLengthOfItsLayout)
{
    const FileCase& c = GetParam();
    const std::string wire = fixtures::readCdanet(c.file);
    EXPECT_EQ(wire.size(), c.length);
    auto msg = CPayloadCDAnet::newMessage(c.version);
    msg->parse(wire.c_str());
    if (msg->fieldExists("A07", 0)) {
        EXPECT_EQ(std::stoul(msg->getFieldValue("A07", 0)), wire.size());
    }
}

TEST_P(FixtureFile, HoldsItsFieldsAtTheOffsetsCountedByHand)
{
    const FileCase& c = GetParam();
    const std::string wire = fixtures::readCdanet(c.file);
    auto msg = CPayloadCDAnet::newMessage(c.version);
    msg->parse(wire.c_str());
    for (const Pin& pin : c.pins) {
        SCOPED_TRACE(std::string(pin.id) + "." + std::to_string(pin.occurrence));
        ASSERT_TRUE(msg->fieldExists(pin.id, pin.occurrence));
        const std::string value = msg->getFieldValue(pin.id, pin.occurrence);
        EXPECT_EQ(value.compare(0, std::string(pin.text).size(), pin.text), 0) << value;
        EXPECT_EQ(wire.substr(pin.offset, value.size()), value);
    }
}

TEST_P(FixtureFile, RecordsOnlyTheExpectedErrorsAndRegeneratesTheSameBytes)
{
    const FileCase& c = GetParam();
    const std::string wire = fixtures::readCdanet(c.file);
    auto msg = CPayloadCDAnet::newMessage(c.version);
    msg->parse(wire.c_str());
    EXPECT_EQ(errorList(*msg), c.errors);
    EXPECT_EQ(msg->getWire(), wire);
}

TEST_P(FixtureFile, IsRebuiltUnchangedFromItselfAsASource)
{
    const FileCase& c = GetParam();
    const std::string wire = fixtures::readCdanet(c.file);
    auto source = CPayloadCDAnet::newMessage(c.version);
    source->parse(wire.c_str());
    auto rebuilt = CPayloadCDAnet::newMessage(c.version);
    rebuilt->parse(source.get());
    EXPECT_EQ(rebuilt->getWire(), wire);
}

INSTANTIATE_TEST_SUITE_P(Cdanet, FixtureFile, ::testing::ValuesIn(kFiles), [](const auto& i) {
    std::string name = i.param.file;
    name = name.substr(0, name.find('.'));
    for (char& ch : name)
        if (ch == '/') ch = '_';
    return name;
});

} // namespace
