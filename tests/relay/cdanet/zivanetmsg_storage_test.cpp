// Tests of how a message keeps its fields between parses and edits: a message parsed again matches a
// fresh one, a field that changes width keeps its place, field views follow their field, an unordered
// dictionary keeps the walk's answers, a custom validator takes the general read path, and a message
// translated from itself stays safe.
#include "support/cdanet_test_message.h"
#include "cdanet_test_util.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cdanet_test::errorList;
using cdanet_test::header;
using cdanet_test::request01;
using cdanet_test::response11;
using cdanet_test::withLength;

namespace {

constexpr time_t kToday = 1718452800; // 2024-06-15

// Every field of the test dictionary with its occurrences, the wire and the errors, as one text.
std::string contentOf(ZIVAnetMsg& msg)
{
    std::string text = msg.getWire() + "|" + errorList(msg) + "|" + std::to_string(msg.getRecordLength());
    for (const CDAnetFldDef* row = CDAnetTestMsg::kFields; row->id != nullptr; ++row)
        for (int i = 0; const ZIVAnetFld* field = msg.getField(row->id, i); ++i)
            text += std::string("|") + row->id + "#" + std::to_string(i) + "=" + std::string(field->getValue());
    return text;
}

std::string freshContent(const std::string& wire)
{
    CDAnetTestMsg msg;
    msg.parse(wire.c_str());
    return contentOf(msg);
}

TEST(MessageStorage, ParsedAgainMatchesAFreshMessage)
{
    relayclock::ScopedNow pin(kToday);
    // Long and short messages, good and broken, so that each parse meets the storage the last
    // one left: more fields, fewer fields, other occurrences.
    const std::vector<std::string> wires = {
        request01(7, "20240601", "attachment"),
        request01(1, "20240601"),
        response11("036110020", 3),
        request01(7, "2024AB01"),
        header("04", "24"),
        request01(3, "20240601", "x"),
        "SHORT",
        request01(7, "20240601", "attachment"),
    };
    CDAnetTestMsg reused;
    for (const std::string& wire : wires) {
        // Each fresh message starts without a preset code, as the reused one does after a reset.
        reused.setTransactionCode(0);
        reused.parse(wire.c_str());
        EXPECT_EQ(contentOf(reused), freshContent(wire)) << wire;
    }
}

TEST(MessageStorage, FieldChangingWidthKeepsItsPlace)
{
    relayclock::ScopedNow pin(kToday);
    CDAnetTestMsg msg;
    const std::string wire = request01(2, "20240601");
    msg.parse(wire.c_str());
    const size_t c06 = 12 + 6 + 2 + 2 + 3 + 4 + 1; // after the header, A06, A07 and C04
    msg.setFieldValue("C06", "Tremblay-Lavoie", -15);
    std::string expected = wire;
    expected.replace(c06, 8, "Tremblay-Lavoie");
    EXPECT_EQ(msg.getWire(), expected);
    EXPECT_EQ(msg.getRecordLength(), static_cast<long>(expected.size()));
    // Back to a narrower width, then a field appended: both in place in the wire.
    msg.setFieldValue("C06", "Li", -3);
    msg.setFieldValue("G08", "36", 0);
    expected = wire;
    expected.replace(c06, 8, "Li ");
    EXPECT_EQ(msg.getWire(), expected + "036");
}

TEST(MessageStorage, FieldViewsFollowTheirField)
{
    relayclock::ScopedNow pin(kToday);
    CDAnetTestMsg msg;
    msg.parse(request01(1, "20240601").c_str());
    const ZIVAnetFld* c06 = msg.getField("c06", 0);
    ASSERT_NE(c06, nullptr);
    EXPECT_STREQ(c06->getId(), "C06");
    EXPECT_EQ(c06->getValue(), "Tremblay");
    msg.setFieldValue("C06", "Roy", -5);
    EXPECT_EQ(c06->getValue(), "Roy  ");
    EXPECT_EQ(c06->getLength(), 5);
    EXPECT_EQ(msg.getField("c06", 0), c06);
    EXPECT_EQ(msg.getField("C06", 1), nullptr);
}

// The test dictionary out of order: the dictionary walk from the last hit cannot find every id.
class UnorderedMsg : public ZIVAnetMsg {
public:
    static const CDAnetFldDef kRows[];
    UnorderedMsg() { setFieldTable(kRows); }
    const CDAnetFldDef* cursor() const { return fieldCursor(); }
};

const CDAnetFldDef UnorderedMsg::kRows[] = {
    {"C01", "Third", "AN", 2},
    {"A01", "First", "AN", 2},
    {"B01", "Second", "N", 2},
    {nullptr, nullptr, nullptr, 0},
};

TEST(MessageStorage, UnorderedDictionaryKeepsTheWalk)
{
    UnorderedMsg msg;
    EXPECT_EQ(msg.getFieldDef("A01"), nullptr); // the walk starts at C01 and cannot step back
    EXPECT_EQ(msg.getFieldDef("C01"), &UnorderedMsg::kRows[0]);
    EXPECT_EQ(msg.getFieldDef("B01"), nullptr); // from C01 the walk cannot step back either
    EXPECT_EQ(msg.cursor(), &UnorderedMsg::kRows[0]);
    msg.setWire("XY12");
    EXPECT_EQ(msg.parseField("A01", 1, 0), "");
    EXPECT_EQ(msg.parseField("C01", 1, 0), "XY");
    // A field added by its definition is found by its id all the same.
    EXPECT_EQ(msg.addField(&UnorderedMsg::kRows[1], "ab", "", -1), CDANET_FLD_SET);
    EXPECT_EQ(msg.getFieldValue("a01", 0), "ab");
    EXPECT_EQ(msg.getWire(), "XYab");
}

int acceptEverything(const void*, const std::string&)
{
    return 1;
}
int rejectTremblay(const void*, const std::string& value)
{
    return value == "Tremblay" ? -1 : 0;
}

TEST(MessageStorage, CustomValidatorDecidesForFieldsReadInOrder)
{
    relayclock::ScopedNow pin(kToday);
    const std::string valid = request01(1, "20240601");
    CDAnetTestMsg rejecting;
    rejecting.setCustomFieldValidator(rejectTremblay);
    rejecting.parse(valid.c_str());
    EXPECT_EQ(errorList(rejecting), "15"); // C06 passes its type, not the validator

    // A06 "A11" fails its pattern and C04 "1" fails its type without the validator.
    std::string wire = valid;
    wire.replace(22, 3, "A11");
    wire.replace(29, 1, "1");
    CDAnetTestMsg checked;
    checked.parse(wire.c_str());
    EXPECT_EQ(errorList(checked), "6,13");
    CDAnetTestMsg accepting;
    accepting.setCustomFieldValidator(acceptEverything);
    accepting.parse(wire.c_str());
    EXPECT_EQ(errorList(accepting), "13"); // the list check still applies to C04
    EXPECT_EQ(accepting.getWire(), wire);
}

TEST(MessageStorage, TranslatedFromItselfReadsWhatItHasSoFar)
{
    relayclock::ScopedNow pin(kToday);
    CDAnetTestMsg msg;
    msg.parse(request01(2, "20240601").c_str());
    // Each field is pulled from the message as it is being rebuilt: none is there yet.
    msg.parse(&msg);
    ZIVAnetMsg nothing;
    CDAnetTestMsg fromNothing;
    fromNothing.setTransactionCode(1);
    fromNothing.parse(&nothing);
    EXPECT_EQ(msg.getWire(), fromNothing.getWire());
    EXPECT_EQ(msg.getErrorCount(), 0);
}

} // namespace
