// tests/driver/codepage/codepage_test.cpp -- code page 850 <-> UTF-8 against glibc's IBM850
// converter: every byte both ways, every BMP character towards code page 850, invalid UTF-8, and
// the cut at a zero byte.
#include "driver/codepage.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace {

// glibc's converter as the oracle. Converts all of in, or returns false on the first character
// the target lacks or the first invalid sequence.
bool iconvConvert(const char* from, const char* to, const std::string& in, std::string& out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open " << from << " -> " << to << ": errno " << errno;
        return false;
    }
    std::string input = in;
    char buf[64];
    char* inPtr = &input[0];
    size_t inLeft = input.size();
    out.clear();
    bool ok = true;
    while (ok && inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf, static_cast<size_t>(outPtr - buf));
        ok = rc != static_cast<size_t>(-1) || errno == E2BIG;
    }
    iconv_close(cd);
    return ok;
}

std::string utf8Of(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Each byte 0x01-0xFF, the 128 high bytes above all, converts to what iconv makes of it, and that
// converts back to the byte, both by our code and by iconv. One test over all bytes: a test
// process per byte would cost more than the checks.
TEST(Cp850Byte, EveryByteRoundTripsLikeIconv)
{
    for (int b = 0x01; b <= 0xFF; ++b) {
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        std::string expected;
        ASSERT_TRUE(iconvConvert("IBM850", "UTF-8", byte, expected));
        const std::string utf8 = cp850ToUtf8(byte);
        EXPECT_EQ(utf8, expected);
        EXPECT_EQ(utf8ToCp850(utf8), byte);
        std::string back;
        ASSERT_TRUE(iconvConvert("UTF-8", "IBM850", utf8, back));
        EXPECT_EQ(back, byte);
    }
}

// All high bytes in one text: each keeps its place, so the conversion works per byte, not per text.
TEST(Cp850Byte, AllHighBytesInOneTextRoundTrip)
{
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    std::string expected;
    ASSERT_TRUE(iconvConvert("IBM850", "UTF-8", high, expected));
    EXPECT_EQ(cp850ToUtf8(high), expected);
    EXPECT_EQ(utf8ToCp850(expected), high);
}

// Every character of the Basic Multilingual Plane (surrogates aside) becomes the byte iconv
// gives it, or one blank where iconv has none: no character maps to a wrong byte.
TEST(Utf8ToCp850, EveryBmpCharacterMatchesIconv)
{
    int mismatches = 0;
    for (char32_t c = 1; c < 0x10000 && mismatches < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string utf8 = utf8Of(c);
        std::string expected;
        if (!iconvConvert("UTF-8", "IBM850", utf8, expected)) expected = " ";
        const std::string got = utf8ToCp850(utf8);
        if (got != expected) {
            ++mismatches;
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(c) << ": got 0x"
                          << (got.empty() ? 0 : static_cast<unsigned char>(got[0]) + 0) << ", expected 0x"
                          << static_cast<unsigned char>(expected[0]) + 0;
        }
    }
}

struct ConvertCase {
    const char* name;
    std::string in;
    std::string expected;
};

void PrintTo(const ConvertCase& c, std::ostream* os)
{
    *os << c.name;
}

const ConvertCase kToCp850Cases[] = {
    {"empty", "", ""},
    {"ascii_unchanged", "A01 claim 123", "A01 claim 123"},
    {"e_acute", "\xC3\xA9", "\x82"},
    {"e_acute_in_word", "caf\xC3\xA9!", "caf\x82!"},
    {"nbsp_is_last_byte", "\xC2\xA0", "\xFF"},
    {"euro_is_blank", "\xE2\x82\xAC", " "},
    {"euro_keeps_neighbours", "5\xE2\x82\xAC\xC3\xA9", "5 \x82"},
    {"blank_per_unmappable_character", "Zahn\xE2\x82\xAC\xC3\xA4 \xC3\x9F \xE2\x80\x93 ok", "Zahn \x84 \xE1   ok"},
    {"c1_control_is_blank", "\xC2\x80", " "},
    {"four_byte_character_is_blank", "a\xF0\x9F\x98\x80z", "a z"},
    {"last_code_point_is_blank", "\xF4\x8F\xBF\xBF", " "},
    {"overlong_two_bytes",
     "\xC0\xAF"
     "A",
     " A"},
    {"overlong_c1_lead", "\xC1\x81", " "},
    {"overlong_three_bytes", "\xE0\x80\xAF", " "},
    {"overlong_e_acute", "\xE0\x83\xA9", " "},
    {"overlong_four_bytes", "\xF0\x80\x80\xAF", " "},
    {"surrogate_high", "\xED\xA0\x80", " "},
    {"surrogate_low",
     "\xED\xBF\xBF"
     "x",
     " x"},
    {"above_last_code_point", "\xF4\x90\x80\x80", " "},
    {"lead_f5", "\xF5\x80\x80\x80", " "},
    {"lead_ff_keeps_following_bytes",
     "A\xFF"
     "B\xC3",
     "A B "},
    {"lead_fe", "\xFE", " "},
    {"truncated_at_end", "ab\xC3", "ab "},
    {"truncated_three_bytes_at_end", "\xE2\x82", " "},
    {"truncated_before_ascii",
     "\xC3"
     "A",
     " A"},
    {"truncated_before_valid_character", "\xE2\x82\xC3\xA9", " \x82"},
    {"truncated_four_bytes_before_ascii",
     "\xF0\x9F\x98"
     "!",
     " !"},
    {"lone_continuation", "\x80", " "},
    {"continuation_run_is_one_blank", "x\x80\xBF\xBFy", "x y"},
    {"extra_continuation_after_character", "\xC3\xA9\xA9", "\x82 "},
    {"cut_at_zero_byte", std::string("AB\0\xC3\xA9", 5), "AB"},
    {"leading_zero_byte", std::string("\0AB", 3), ""},
};

class Utf8ToCp850 : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Utf8ToCp850, Converts)
{
    EXPECT_EQ(utf8ToCp850(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8ToCp850, ::testing::ValuesIn(kToCp850Cases),
                         [](const auto& i) { return std::string(i.param.name); });

const ConvertCase kToUtf8Cases[] = {
    {"empty", "", ""},
    {"ascii_unchanged", "A01 claim 123", "A01 claim 123"},
    {"e_acute", "\x82", "\xC3\xA9"},
    {"mixed",
     "Fr\x82"
     "d\x82ric \x9C"
     "5",
     "Fr\xC3\xA9"
     "d\xC3\xA9ric \xC2\xA3"
     "5"},
    {"box_drawing_three_bytes", "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
    {"cut_at_zero_byte", std::string("AB\0\x82", 4), "AB"},
    {"leading_zero_byte", std::string("\0\x82", 2), ""},
};

class Cp850ToUtf8 : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Cp850ToUtf8, Converts)
{
    EXPECT_EQ(cp850ToUtf8(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, Cp850ToUtf8, ::testing::ValuesIn(kToUtf8Cases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
