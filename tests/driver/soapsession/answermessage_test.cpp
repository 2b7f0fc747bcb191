// tests/driver/soapsession/answermessage_test.cpp -- the NUL check of text that passes in pieces (what
// the decryption hands the parser) against the check of the same text whole.
#include "driver/soapsession/answermessage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct PassingTextCase {
    const char* name;
    std::string text;
    bool nul; // holdsNulCharacter(text)
};

void PrintTo(const PassingTextCase& c, std::ostream* os)
{
    *os << c.name;
}

const PassingTextCase kPassingTexts[] = {
    {"reference_to_0", "ANSWER&#0;XYZ", true},
    {"hexadecimal", "ANSWER&#x0;XYZ", true},
    {"capital_x_two_zeros", "ANSWER&#X00;XYZ", true},
    {"zeros_beyond_what_the_parser_reads", "ANSWER&#0000001;XYZ", true},
    {"reference_without_digits", "ANSWER&#;XYZ", true},
    {"after_a_lone_ampersand", "A&B&#0;C", true},
    {"nul_byte", std::string("ANSWER\0XYZ", 10), true},
    {"cut_short_by_the_text_end", "ANSWER&#", true},
    {"references_to_other_characters", "A&#10;B&#100;C&#x20;D&#X41;E&#1234567;", false},
    {"named_references", "&amp;&lt;&gt;&quot;", false},
    {"digit_at_the_text_end", "ANSWER&#1", false},
    {"no_reference", "ANSWER", false},
};

class PassingText : public ::testing::TestWithParam<PassingTextCase> {};

// Whatever the pieces, the text passing is judged as the text whole: a reference split between
// pieces is neither missed nor judged on its first part alone.
TEST_P(PassingText, IsJudgedAsTheWholeText)
{
    const PassingTextCase& c = GetParam();
    ASSERT_EQ(holdsNulCharacter(c.text), c.nul);
    for (size_t size = 1; size <= c.text.size(); ++size) {
        CPassingTextCheck check;
        for (size_t at = 0; at < c.text.size(); at += size) check.add(std::string_view(c.text).substr(at, size));
        EXPECT_EQ(check.holdsNul(), c.nul) << "pieces of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(SoapSession, PassingText, ::testing::ValuesIn(kPassingTexts),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
