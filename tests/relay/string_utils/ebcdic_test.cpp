// tests/relay/string_utils/ebcdic_test.cpp -- the ISO 8859-1 / EBCDIC code tables.
#include "relay/string_utils/ebcdic.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// 256 distinct values in a 256-entry table means no two bytes share a code.
TEST(EbcdicTables, AsciiToEbcdicIsAPermutation)
{
    const std::set<unsigned char> codes(a2e.begin(), a2e.end());
    EXPECT_EQ(codes.size(), 256u);
}

// Checks the round trip in both directions for all 256 values, so e2a is the exact inverse of a2e.
TEST(EbcdicTables, EbcdicToAsciiIsItsInverse)
{
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(e2a[a2e[i]], i) << "byte " << i;
        EXPECT_EQ(a2e[e2a[i]], i) << "code " << i;
    }
}

// Collects every code that bytes 0x00 to 0xA0 do not use; bytes 0xA1 to 0xFF must take exactly
// those codes, in ascending order.
TEST(EbcdicTables, HighBytesTakeTheUnusedCodesInAscendingOrder)
{
    std::set<unsigned char> unused;
    for (int code = 0; code < 256; ++code) unused.insert(static_cast<unsigned char>(code));
    for (int i = 0; i <= 0xA0; ++i) unused.erase(a2e[i]);
    const std::vector<unsigned char> expected(unused.begin(), unused.end());
    EXPECT_EQ(std::vector<unsigned char>(a2e.begin() + 0xA1, a2e.end()), expected);
}

// One byte's expected code, with a name used as the test name.
struct CodeCase {
    const char* name;
    unsigned char ascii;
    unsigned char ebcdic;
};

const CodeCase kCodeCases[] = {
    {"nul", 0x00, 0x00},        {"line_feed", 0x0A, 0x25},   {"space", ' ', 0x40},        {"zero", '0', 0xF0},
    {"upper_a", 'A', 0xC1},     {"upper_z", 'Z', 0xE9},      {"lower_a", 'a', 0x81},      {"lower_z", 'z', 0xA9},
    {"bang", '!', 0x4F},        {"left_bracket", '[', 0x4A}, {"vertical_bar", '|', 0x6A}, {"next_line", 0x85, 0x15},
    {"control_9f", 0x9F, 0xE1}, {"nbsp", 0xA0, 0x41},
};

class EbcdicCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(EbcdicCode, MapsBothWays)
{
    EXPECT_EQ(ascii2ebcdic(GetParam().ascii), GetParam().ebcdic);
    EXPECT_EQ(ebcdic2ascii(GetParam().ebcdic), GetParam().ascii);
}

INSTANTIATE_TEST_SUITE_P(Bytes, EbcdicCode, ::testing::ValuesIn(kCodeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The all-bytes string starts with a zero byte, which std::string keeps; the size check shows one
// code per input byte before the round trip is compared.
TEST(EbcdicText, ConvertsEveryByteAndComesBack)
{
    EXPECT_EQ(ascii2ebcdic(std::string("Az09")), "\xC1\xA9\xF0\xF9");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string converted = ascii2ebcdic(all);
    ASSERT_EQ(converted.size(), 256u);
    EXPECT_EQ(ebcdic2ascii(converted), all);
}

} // namespace
