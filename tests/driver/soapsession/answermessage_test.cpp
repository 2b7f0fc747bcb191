// tests/driver/soapsession/answermessage_test.cpp -- the judgement of text that passes in pieces (what
// the decryption hands the parser) against the judgement of the same text whole: NULs, ill-formed
// UTF-8, processing instructions, and the start tags named Body or Fault.
#include "driver/soapsession/answermessage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using Fault = AnswerTextFault;

constexpr size_t kNone = std::string::npos;

struct PassingTextCase {
    const char* name;
    std::string text;
    Fault fault;         // the first fault of the text read as UTF-8
    size_t offset;       // where it stands
    size_t nul;          // where its first NUL stands, its only fault read as Latin-1; kNone: none
    size_t instructions; // '?' after a '<' and blanks
    size_t bodyTags = 0; // start tags whose local name is Body
    size_t firstBodyAt = 0;
    size_t secondBodyAt = 0;
    bool faultTag = false; // a start tag whose local name is Fault
};

void PrintTo(const PassingTextCase& c, std::ostream* os)
{
    *os << c.name;
}

const PassingTextCase kPassingTexts[] = {
    {"reference_to_0", "ANSWER&#0;XYZ", Fault::Nul, 6, 6, 0},
    {"hexadecimal", "ANSWER&#x0;XYZ", Fault::Nul, 6, 6, 0},
    {"capital_x_two_zeros", "ANSWER&#X00;XYZ", Fault::Nul, 6, 6, 0},
    {"zeros_beyond_what_the_parser_reads", "ANSWER&#0000001;XYZ", Fault::Nul, 6, 6, 0},
    {"reference_without_digits", "ANSWER&#;XYZ", Fault::Nul, 6, 6, 0},
    {"after_a_lone_ampersand", "A&B&#0;C", Fault::Nul, 3, 3, 0},
    {"nul_byte", std::string("ANSWER\0XYZ", 10), Fault::Nul, 6, 6, 0},
    {"cut_short_by_the_text_end", "ANSWER&#", Fault::Nul, 6, 6, 0},
    {"references_to_other_characters", "A&#10;B&#100;C&#x20;D&#X41;E&#1234567;R&#233;", Fault::None, 0, kNone, 0},
    {"named_references", "&amp;&lt;&gt;&quot;", Fault::None, 0, kNone, 0},
    {"digit_at_the_text_end", "ANSWER&#1", Fault::None, 0, kNone, 0},
    {"no_reference", "ANSWER", Fault::None, 0, kNone, 0},
    // Ill-formed UTF-8, each at the first byte of its sequence; as Latin-1 every byte is a character.
    {"overlong_c0_80", "ANSWER\xC0\x80XYZ", Fault::Overlong, 6, kNone, 0},
    {"overlong_c1_bf", "ANSWER\xC1\xBFXYZ", Fault::Overlong, 6, kNone, 0},
    {"overlong_e0_80_80", "ANSWER\xE0\x80\x80XYZ", Fault::Overlong, 6, kNone, 0},
    {"overlong_e0_9f_bf", "ANSWER\xE0\x9F\xBFXYZ", Fault::Overlong, 6, kNone, 0},
    {"overlong_f0_80_80_80", "ANSWER\xF0\x80\x80\x80XYZ", Fault::Overlong, 6, kNone, 0},
    {"overlong_f0_8f_bf_bf", "ANSWER\xF0\x8F\xBF\xBFXYZ", Fault::Overlong, 6, kNone, 0},
    {"surrogate_d800", "ANSWER\xED\xA0\x80XYZ", Fault::Surrogate, 6, kNone, 0},
    {"surrogate_dfff", "ANSWER\xED\xBF\xBFXYZ", Fault::Surrogate, 6, kNone, 0},
    {"above_u10ffff", "ANSWER\xF4\x90\x80\x80XYZ", Fault::AboveUnicode, 6, kNone, 0},
    {"byte_f5", "ANSWER\xF5\x80\x80\x80XYZ", Fault::NeverUtf8, 6, kNone, 0},
    {"byte_f8_five_byte_form", "ANSWER\xF8\x80\x80\x80\x80XYZ", Fault::NeverUtf8, 6, kNone, 0},
    {"byte_ff", "ANSWER\xFFXYZ", Fault::NeverUtf8, 6, kNone, 0},
    {"lone_continuation_byte", "ANSWER\x80XYZ", Fault::LoneContinuation, 6, kNone, 0},
    {"continuation_byte_too_many", "R\xC3\xA9\xA9XYZ", Fault::LoneContinuation, 3, kNone, 0},
    {"lead_byte_before_ascii", "ANSWER\xC3XYZ", Fault::CutShort, 6, kNone, 0},
    {"lead_byte_before_a_lead_byte", "ANSWER\xE2\x82\xC3\xA9", Fault::CutShort, 6, kNone, 0},
    {"cut_short_at_the_text_end", "ANSWER\xF0\x9F\x98", Fault::CutShort, 6, kNone, 0},
    // Read as UTF-8, the first of the two faults.
    {"lead_byte_before_a_nul", std::string("ANSWER\xE2\0XYZ", 11), Fault::CutShort, 6, 7, 0},
    {"overlong_before_a_reference_to_0", "A\xC0\x80&#0;", Fault::Overlong, 1, 3, 0},
    {"reference_to_0_before_an_overlong", "A&#0;\xC0\x80", Fault::Nul, 1, 1, 0},
    // No digit starts the reference's number.
    {"overlong_inside_a_reference", "A&#\xC0\x80;", Fault::Nul, 1, 1, 0},
    // Well-formed: the smallest and largest of each length, and the edges of the narrowed ranges.
    {"two_three_and_four_bytes", "R\xC3\xA9PONSE \xE2\x82\xAC \xF0\x9F\x98\x80", Fault::None, 0, kNone, 0},
    {"edges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     Fault::None, 0, kNone, 0},
    {"byte_order_mark", "\xEF\xBB\xBF<a/>", Fault::None, 0, kNone, 0},
    // Instructions, wherever they stand.
    {"declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>?</a>", Fault::None, 0, kNone, 1},
    {"blanks_between", "<a/>< \n\t?xml?><b?/>", Fault::None, 0, kNone, 1},
    {"two_instructions", "<?xml?><!-- <?xml encoding=\"UTF-8\"?> -->", Fault::None, 0, kNone, 2},
    // Start tags named Body, whatever their prefix, and after blanks as gSOAP reads them.
    {"tags_named_body", "<S:Envelope><S:Body><x:Body/></S:Body></S:Envelope>", Fault::None, 0, kNone, 0, 2, 12, 20},
    {"body_after_blanks", "<a>< \n Body>x</Body><Bodyguard/><b:c:Body/><Fault:x/></a>", Fault::None, 0, kNone, 0, 1, 3},
    {"no_start_tag_named_body", "</Body><!Body><?Body?><S:Bodies/>Body", Fault::None, 0, kNone, 1},
    {"fault_tag", "<SOAP-ENV:Body><SOAP-ENV:Fault>x</SOAP-ENV:Fault></SOAP-ENV:Body>", Fault::None, 0, kNone, 0, 1, 0,
     0, true},
};

class PassingText : public ::testing::TestWithParam<PassingTextCase> {};

// Whatever the pieces, the text passing is judged as the text whole: a reference, a UTF-8 sequence,
// an instruction's "<?" or a tag's name split between pieces is neither missed nor judged on its
// first part alone.
TEST_P(PassingText, IsJudgedAsTheWholeText)
{
    const PassingTextCase& c = GetParam();
    for (size_t size = 1; size <= c.text.size(); ++size) {
        CPassingTextCheck check;
        for (size_t at = 0; at < c.text.size(); at += size) check.add(std::string_view(c.text).substr(at, size));
        const AnswerTextVerdict utf8 = check.verdict(true);
        EXPECT_EQ(utf8.fault, c.fault) << "pieces of " << size;
        if (c.fault != Fault::None) {
            EXPECT_EQ(utf8.offset, c.offset) << "pieces of " << size;
        }
        const AnswerTextVerdict latin1 = check.verdict(false);
        EXPECT_EQ(latin1.fault, c.nul == kNone ? Fault::None : Fault::Nul) << "pieces of " << size;
        if (c.nul != kNone) {
            EXPECT_EQ(latin1.offset, c.nul) << "pieces of " << size;
        }
        EXPECT_EQ(check.instructions(), c.instructions) << "pieces of " << size;
        EXPECT_EQ(check.bodyTags(), c.bodyTags) << "pieces of " << size;
        if (c.bodyTags > 0) {
            EXPECT_EQ(check.bodyTagAt(0), c.firstBodyAt) << "pieces of " << size;
        }
        if (c.bodyTags > 1) {
            EXPECT_EQ(check.bodyTagAt(1), c.secondBodyAt) << "pieces of " << size;
        }
        EXPECT_EQ(check.faultTag(), c.faultTag) << "pieces of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(SoapSession, PassingText, ::testing::ValuesIn(kPassingTexts),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
