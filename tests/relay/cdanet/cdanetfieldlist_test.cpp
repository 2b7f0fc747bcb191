// Tests of the compact field records of a message: occurrences by slot, clearing, values that change
// width, the mirrored wire, and fields whose id the dictionary lacks.
#include "relay/cdanet/cdanetfieldlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const CDAnetFldDef kA{"A01", "First", "AN", 3};
const CDAnetFldDef kB{"B01", "Second", "N", 2};
const CDAnetFldDef kForeign{"X77", "Outside", "AN", 1};

// Appends a field and writes its value, as the message does.
void add(CDAnetFieldList& list, const CDAnetFldDef& def, int slot, const std::string& value)
{
    std::memcpy(list.append(&def, slot, value.size()), value.data(), value.size());
}

std::string wireOf(CDAnetFieldList& list)
{
    std::string wire;
    list.writeWire(wire);
    return wire;
}

TEST(FieldList, OccurrencesOfEachSlotInListOrder)
{
    CDAnetFieldList list(2);
    // More occurrences than the first run of the pool holds, interleaved with another slot.
    for (int i = 0; i < 20; ++i) {
        add(list, kA, 0, "a" + std::to_string(10 + i));
        if (i % 3 == 0) add(list, kB, 1, std::to_string(10 + i));
    }
    ASSERT_EQ(list.occurrences(0), 20);
    ASSERT_EQ(list.occurrences(1), 7);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(list.value(static_cast<size_t>(list.find(0, i))), "a" + std::to_string(10 + i));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(list.value(static_cast<size_t>(list.find(1, i))), std::to_string(10 + 3 * i));
    EXPECT_EQ(list.find(0, 20), -1);
    EXPECT_EQ(list.find(1, -1), -1);
    EXPECT_EQ(list.find(-1, 0), -1);
    EXPECT_EQ(list.totalWidth(), 20u * 3 + 7 * 2);
}

TEST(FieldList, ClearEmptiesEverySlotAndKeepsWorking)
{
    CDAnetFieldList list(2);
    add(list, kA, 0, "abc");
    add(list, kA, 0, "def");
    add(list, kB, 1, "12");
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.find(0, 0), -1);
    EXPECT_EQ(list.find(1, 0), -1);
    EXPECT_EQ(list.occurrences(0), 0);
    EXPECT_EQ(wireOf(list), "");
    add(list, kB, 1, "34");
    add(list, kA, 0, "ghi");
    EXPECT_EQ(list.value(static_cast<size_t>(list.find(0, 0))), "ghi");
    EXPECT_EQ(list.find(0, 1), -1);
    EXPECT_EQ(wireOf(list), "34ghi");
}

struct RewriteCase {
    const char* name;
    size_t record; // which of the three records gets the new value
    std::string value;
    std::string wire; // the wire afterwards, in list order
};

const RewriteCase kRewriteCases[] = {
    {"same_width_in_place", 1, "XY",
     "abc"
     "XY"
     "def"},
    {"first_grows", 0, "LONGER",
     "LONGER"
     "12"
     "def"},
    {"middle_shrinks", 1, "Z",
     "abc"
     "Z"
     "def"},
    {"last_grows", 2, "defgh",
     "abc"
     "12"
     "defgh"},
    {"last_empties", 2, "",
     "abc"
     "12"},
};

class FieldListRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(FieldListRewrite, KeepsListOrderInTheWire)
{
    const RewriteCase& c = GetParam();
    CDAnetFieldList list(2);
    add(list, kA, 0, "abc");
    add(list, kB, 1, "12");
    add(list, kA, 0, "def");
    char* value = list.rewrite(c.record, c.value.size());
    std::memcpy(value, c.value.data(), c.value.size());
    EXPECT_EQ(list.value(c.record), c.value);
    EXPECT_EQ(list.totalWidth(), c.wire.size());
    EXPECT_EQ(wireOf(list), c.wire);
    // Appending after a rewrite still comes last, and the values stay readable.
    add(list, kB, 1, "99");
    EXPECT_EQ(wireOf(list), c.wire + "99");
    EXPECT_EQ(list.value(static_cast<size_t>(list.find(1, 1))), "99");
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldListRewrite, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FieldList, MirroredWireIsTakenInPlaceOnlyInOrder)
{
    CDAnetFieldList list(2);
    list.mirrorWire("abc12def");
    char* first = list.appendMirrored(&kA, 0, 3, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first, 3), "abc");
    EXPECT_EQ(list.appendMirrored(&kB, 1, 2, 4), nullptr); // not where the next value goes
    ASSERT_NE(list.appendMirrored(&kB, 1, 2, 3), nullptr);
    // A value from elsewhere overwrites the copy: the rest of the wire is no longer there.
    add(list, kA, 0, "xyz");
    EXPECT_EQ(list.appendMirrored(&kA, 0, 3, 8), nullptr);
    EXPECT_EQ(wireOf(list), "abc12xyz");
}

TEST(FieldList, MirrorIsRefusedOnceFieldsExist)
{
    CDAnetFieldList list(2);
    add(list, kA, 0, "abc");
    list.mirrorWire("zzzzzz");
    EXPECT_EQ(list.appendMirrored(&kB, 1, 2, 3), nullptr);
    EXPECT_EQ(wireOf(list), "abc");
}

TEST(FieldList, FieldsWithoutASlotAreFoundByTheirId)
{
    CDAnetFieldList list(1);
    add(list, kForeign, -1, "p");
    add(list, kA, 0, "abc");
    add(list, kForeign, -1, "q");
    EXPECT_EQ(list.findWithoutSlot("x77", 1), 2);
    EXPECT_EQ(list.findWithoutSlot("X77", 0), 0);
    EXPECT_EQ(list.findWithoutSlot("X77", 2), -1);
    EXPECT_EQ(list.findWithoutSlot("A01", 0), -1);
}

} // namespace
