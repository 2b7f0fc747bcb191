// tests/relay/string_utils/string_utils_test.cpp -- trimming, case, comparison, splitting, caret
// notation, SQL literals, file paths and the 6-bit text encoding.
#include "relay/string_utils/string_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Gives each parameterised case its name field as the test name, so names must be unique and
// usable as gtest identifiers.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// ---- stringfmt -------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    // Held as a function so that stringfmt runs inside the test body, where a failure is reported
    // against the case.
    std::function<std::string()> format;
    std::string expected;
};

// Output is capped at 255 characters whether the length comes from a long argument or from a wide
// field such as %0400d.
const FormatCase kFormatCases[] = {
    {"int_width", [] { return stringfmt("%04d", 7); }, "0007"},
    {"negative_long", [] { return stringfmt("%ld", -123456789L); }, "-123456789"},
    {"unsigned_long", [] { return stringfmt("%lu", 4294967296UL); }, "4294967296"},
    {"long_long", [] { return stringfmt("%lld", -9000000000LL); }, "-9000000000"},
    {"unsigned_int", [] { return stringfmt("%u", 4000000000U); }, "4000000000"},
    {"double", [] { return stringfmt("%.2f", 2.5); }, "2.50"},
    {"text", [] { return stringfmt("[%s]", "abc"); }, "[abc]"},
    {"long_result_cut_at_255", [] { return stringfmt("%s", std::string(300, 'x').c_str()); }, std::string(255, 'x')},
    {"wide_field_cut_at_255", [] { return stringfmt("%0400d", 1); }, std::string(255, '0')},
    {"null_format",
     [] {
         const char* none = nullptr; // a literal null is refused by the format check
         return stringfmt(none, 1);
     },
     ""},
};

class Stringfmt : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Stringfmt, FormatsOneValue)
{
    EXPECT_EQ(GetParam().format(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, Stringfmt, ::testing::ValuesIn(kFormatCases), caseName<FormatCase>);

// ---- trims and case ----------------------------------------------------------------------------

struct TextCase {
    const char* name;
    // Wraps the call so that trims with and without an explicit character share one table.
    std::function<std::string(const std::string&)> apply;
    std::string input;
    std::string expected;
};

// The default argument and 0 both trim every ASCII white space kind, while a character argument
// trims only that character, as rtrim with 'x' leaving "a  " shows.
const TextCase kTextCases[] = {
    {"alltrim_white_space", [](const std::string& s) { return alltrim(s, 0); }, "  a b  ", "a b"},
    {"alltrim_all_kinds_of_space", [](const std::string& s) { return alltrim(s); }, "\t\n\v\f\r x \r\n", "x"},
    {"alltrim_character", [](const std::string& s) { return alltrim(s, 'x'); }, "xxaxbxx", "axb"},
    {"alltrim_only_spaces", [](const std::string& s) { return alltrim(s); }, "   ", ""},
    {"ltrim_leading_zeros", [](const std::string& s) { return ltrim(s, '0'); }, "000120", "120"},
    {"ltrim_all_zeros", [](const std::string& s) { return ltrim(s, '0'); }, "000", ""},
    {"ltrim_keeps_end", [](const std::string& s) { return ltrim(s); }, "  a  ", "a  "},
    {"rtrim_keeps_start", [](const std::string& s) { return rtrim(s); }, "  a  ", "  a"},
    {"rtrim_other_character_untouched", [](const std::string& s) { return rtrim(s, 'x'); }, "a  ", "a  "},
    // 0xA0 and 0xFF are letters or blanks in some code pages but never white space here.
    {"trim_keeps_high_bytes", [](const std::string& s) { return alltrim(s); }, "\xA0\xFFx\xFF\xA0",
     "\xA0\xFFx\xFF\xA0"},
    {"trim_high_byte_character", [](const std::string& s) { return alltrim(s, 0xFF); },
     "\xFF"
     "a\xFF",
     "a"},
    {"upper_ascii_only", [](const std::string& s) { return upper(s); }, "abz\x82\xA0{AZ", "ABZ\x82\xA0{AZ"},
    {"lower_ascii_only", [](const std::string& s) { return lower(s); }, "ABZ\x90\xB7[az", "abz\x90\xB7[az"},
};

class TextTransform : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTransform, GivesExpectedText)
{
    const std::string input = GetParam().input;
    EXPECT_EQ(GetParam().apply(input), GetParam().expected);
    // The call must leave its argument as it was.
    EXPECT_EQ(input, GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(TrimAndCase, TextTransform, ::testing::ValuesIn(kTextCases), caseName<TextCase>);

// ---- strcmpi -----------------------------------------------------------------------------------

struct CompareCase {
    const char* name;
    const char* a;
    const char* b;
    int expected;
};

// Results are exactly -1, 0 or 1, and a null on either side gives 0; '[' (0x5B) sorting before 'A'
// (0x41) shows letters are compared folded to lower case ('a' is 0x61).
const CompareCase kCompareCases[] = {
    {"same_word_other_case", "Destination", "DESTINATION", 0},
    {"lower_last_letter", "abc", "abd", -1},
    {"higher_last_letter", "abd", "ABC", 1},
    {"prefix_sorts_lower", "ab", "abc", -1},
    {"longer_sorts_higher", "abc", "ab", 1},
    {"null_first", nullptr, "x", 0},
    {"null_second", "x", nullptr, 0},
    {"both_empty", "", "", 0},
    {"bracket_before_lower_a", "[", "a", -1},
    {"bracket_before_folded_A", "[", "A", -1},
    {"high_byte_before_ascii", "\x80", "a", -1},
    {"ascii_after_high_byte", "a", "\xE9", 1},
    {"high_bytes_not_folded", "\x82", "\x90", -1},
};

class Strcmpi : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Strcmpi, Compares)
{
    EXPECT_EQ(strcmpi(GetParam().a, GetParam().b), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Strcmpi, ::testing::ValuesIn(kCompareCases), caseName<CompareCase>);

// ---- explode -----------------------------------------------------------------------------------

struct ExplodeCase {
    const char* name;
    std::function<std::vector<std::string>()> split;
    std::vector<std::string> expected;
};

// The char delimiter drops every empty piece; the string delimiter keeps empty pieces at the start
// and between delimiters but adds none for a trailing one, and an empty delimiter returns the
// whole text as one piece.
const ExplodeCase kExplodeCases[] = {
    {"char_drops_empty_pieces", [] { return explode(",a,,b,", ','); }, {"a", "b"}},
    {"char_no_delimiter", [] { return explode("abc", ','); }, {"abc"}},
    {"char_only_delimiters", [] { return explode(",,,", ','); }, {}},
    {"char_empty_text", [] { return explode("", ','); }, {}},
    {"text_keeps_empty_pieces", [] { return explode("a,,b", std::string(",")); }, {"a", "", "b"}},
    {"text_leading_delimiter", [] { return explode(",a", std::string(",")); }, {"", "a"}},
    {"text_trailing_delimiter_adds_nothing", [] { return explode("a,b,", std::string(",")); }, {"a", "b"}},
    {"text_long_delimiter", [] { return explode("a::b:c", std::string("::")); }, {"a", "b:c"}},
    {"text_empty_text", [] { return explode("", std::string(",")); }, {}},
    {"text_empty_delimiter", [] { return explode("abc", std::string()); }, {"abc"}},
};

class Explode : public ::testing::TestWithParam<ExplodeCase> {};

TEST_P(Explode, Splits)
{
    EXPECT_EQ(GetParam().split(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, Explode, ::testing::ValuesIn(kExplodeCases), caseName<ExplodeCase>);

// ---- string_replace and string_extract ---------------------------------------------------------

struct ReplaceCase {
    const char* name;
    const char* text;
    const char* sought;
    const char* replacement;
    // 0 replaces only the first match, any other value every match.
    int all;
    const char* expected;
};

// In "aXa" with "a" to "aa" the search resumes after each inserted replacement, so the result is
// "aaXaa" and not an endless loop; an empty sought string changes nothing.
const ReplaceCase kReplaceCases[] = {
    {"first_only", "a-b-c", "-", "+", 0, "a+b-c"},
    {"every_one", "a-b-c", "-", "+", 1, "a+b+c"},
    {"longer_replacement", "a-b-c", "-", "--", 1, "a--b--c"},
    {"replacement_holds_sought", "aXa", "a", "aa", 1, "aaXaa"},
    {"to_empty", "a--b", "-", "", 1, "ab"},
    {"not_found", "abc", "x", "y", 1, "abc"},
    {"empty_sought", "abc", "", "y", 1, "abc"},
};

class StringReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(StringReplace, Replaces)
{
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(string_replace(c.text, c.sought, c.replacement, c.all), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, StringReplace, ::testing::ValuesIn(kReplaceCases), caseName<ReplaceCase>);

struct ExtractCase {
    const char* name;
    const char* text;
    const char* begin;
    const char* end;
    // fold makes the marker search ignore case; inclusive keeps the markers in the result.
    int fold;
    int inclusive;
    const char* expected;
};

// In "x]a[y]" the first ']' lies before '[', so the end marker is sought only after the begin
// marker and the result is "y"; an empty begin means the start of the text and an empty end its
// end.
const ExtractCase kExtractCases[] = {
    {"between_markers", "x<b>Hi</b>y", "<b>", "</b>", 0, 0, "Hi"},
    {"with_markers", "x<b>Hi</b>y", "<b>", "</b>", 0, 1, "<b>Hi</b>"},
    {"begin_missing", "x<b>Hi</b>y", "<i>", "</b>", 0, 0, ""},
    {"end_missing", "x<b>Hi</b>y", "<b>", "</i>", 0, 1, ""},
    {"end_searched_after_begin", "x]a[y]", "[", "]", 0, 0, "y"},
    {"empty_begin_is_start", "key=value;", "", "=", 0, 0, "key"},
    {"empty_end_is_end", "key=value", "=", "", 0, 0, "value"},
    {"empty_end_inclusive", "key=value", "=", "", 0, 1, "=value"},
    {"case_matters_without_fold", "<B>Hi</B>", "<b>", "</b>", 0, 0, ""},
    {"fold_finds_other_case", "<B>Hi</B>", "<b>", "</b>", 1, 0, "Hi"},
    {"fold_upper_markers", "<b>Hi</b>", "<B>", "</B>", 1, 0, "Hi"},
    {"fold_keeps_text_as_given", "<B>Hi</B>", "<b>", "</b>", 1, 1, "<B>Hi</B>"},
};

class StringExtract : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(StringExtract, Extracts)
{
    const ExtractCase& c = GetParam();
    EXPECT_EQ(string_extract(c.text, c.begin, c.end, c.fold, c.inclusive), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, StringExtract, ::testing::ValuesIn(kExtractCases), caseName<ExtractCase>);

// ---- str2ctrl and ctrl2str ---------------------------------------------------------------------

struct CtrlCase {
    const char* name;
    std::string text;
    // Buffer size including the terminator, so at most size - 1 bytes are stored.
    unsigned size;
    std::string stored; // bytes before the terminator
};

// "^M^Ja" with size 3 stores two decoded bytes and the terminator; each caret pair yields one
// byte, and a caret at the very end is copied as it is.
const CtrlCase kCtrlCases[] = {
    {"plain_text", "abc", 16, "abc"},
    {"cut_to_size", "abcdef", 4, "abc"},
    {"cr_lf", "^M^J", 16, "\r\n"},
    {"lower_case_letter", "^m", 16, "\r"},
    {"caret", "^^", 16, "^"},
    {"caret_zero", "a^0b", 16, std::string("a\0b", 3)},
    {"caret_at", "^@", 16, std::string(1, '\0')},
    {"escape", "^[", 16, "\x1B"},
    {"trailing_caret_kept", "ab^", 16, "ab^"},
    {"pair_counts_once_against_size", "^M^Ja", 3, "\r\n"},
    {"size_one_stores_terminator_only", "abc", 1, ""},
    {"high_bytes_copied", "\x82\xFF", 16, "\x82\xFF"},
};

class Str2ctrl : public ::testing::TestWithParam<CtrlCase> {};

// The buffer is filled with 0x55 first so that any write at or past size shows up.
TEST_P(Str2ctrl, StoresBytesAndTerminatorWithinSize)
{
    const CtrlCase& c = GetParam();
    char buffer[32];
    std::memset(buffer, 0x55, sizeof buffer);
    const unsigned n = str2ctrl(buffer, c.size, c.text);
    // Compared against the returned count, since decoded text such as "^0" may contain zero bytes.
    ASSERT_EQ(n, c.stored.size());
    EXPECT_EQ(std::string(buffer, n), c.stored);
    EXPECT_EQ(buffer[n], 0);
    for (unsigned i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x55) << "byte " << i << " written";
}

INSTANTIATE_TEST_SUITE_P(Texts, Str2ctrl, ::testing::ValuesIn(kCtrlCases), caseName<CtrlCase>);

// With size 0 not even a terminator is written.
TEST(Str2ctrlSizeZero, StoresNothing)
{
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(str2ctrl(buffer, 0, "abc"), 0u);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
}

struct Ctrl2strCase {
    const char* name;
    std::string bytes;
    std::string text;
};

// DEL (0x7F) and bytes from 0x80 up have no caret form and are copied unchanged.
const Ctrl2strCase kCtrl2strCases[] = {
    {"plain", "ab c", "ab c"},
    {"caret_doubled", "^", "^^"},
    {"zero", std::string("a\0", 2), "a^0"},
    {"controls", "\r\n\x1B\x1F", "^M^J^[^_"},
    {"del_and_high_bytes_copied", "\x7F\x80\xFF", "\x7F\x80\xFF"},
    // "^^" already means '^', so byte 30 has no caret form and stays as it is.
    {"record_separator_copied", "a\x1E", "a\x1E"},
};

class Ctrl2str : public ::testing::TestWithParam<Ctrl2strCase> {};

TEST_P(Ctrl2str, WritesCaretNotation)
{
    EXPECT_EQ(ctrl2str(GetParam().bytes.data(), GetParam().bytes.size()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Ctrl2str, ::testing::ValuesIn(kCtrl2strCases), caseName<Ctrl2strCase>);

// Every byte from 0 to 255 is encoded and decoded again; text.size() + 1 is enough room because
// decoding never lengthens the text.
TEST(CaretNotation, EveryByteSurvivesARoundTrip)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    const std::string text = ctrl2str(bytes.data(), bytes.size());
    std::vector<char> buffer(text.size() + 1);
    const unsigned n = str2ctrl(buffer.data(), static_cast<unsigned>(buffer.size()), text);
    EXPECT_EQ(std::string(buffer.data(), n), bytes);
}

// ---- nullableField -----------------------------------------------------------------------------

struct FieldCase {
    const char* name;
    // The overloads for text, long, unsigned long and double are each called through a function so
    // that one table covers them all.
    std::function<std::string()> field;
    std::string expected;
};

// Only spaces are trimmed, not tabs or newlines; with 1 an empty or all-space value becomes NULL,
// with 0 it becomes ''; each single quote is doubled, so the whole value stays one literal.
const FieldCase kFieldCases[] = {
    {"trimmed_and_quoted", [] { return nullableField(std::string("  abc "), 1); }, "'abc'"},
    {"only_blanks_trimmed", [] { return nullableField(std::string("\tabc\n"), 1); }, "'\tabc\n'"},
    {"empty_is_null", [] { return nullableField(std::string(""), 1); }, "NULL"},
    {"blank_is_null", [] { return nullableField(std::string("   "), 1); }, "NULL"},
    {"empty_kept_when_asked", [] { return nullableField(std::string(" "), 0); }, "''"},
    {"quote_doubled", [] { return nullableField(std::string("O'Brien"), 1); }, "'O''Brien'"},
    {"injection_stays_one_literal", [] { return nullableField(std::string("x'; DROP TABLE t; --"), 1); },
     "'x''; DROP TABLE t; --'"},
    {"only_quotes", [] { return nullableField(std::string("''"), 1); }, "''''''"},
    {"long", [] { return nullableField(-42L, 1); }, "'-42'"},
    {"unsigned_long", [] { return nullableField(42UL, 1); }, "'42'"},
    {"double", [] { return nullableField(1.5, 1); }, "'1.500000'"},
};

class NullableField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(NullableField, GivesSqlLiteral)
{
    EXPECT_EQ(GetParam().field(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, NullableField, ::testing::ValuesIn(kFieldCases), caseName<FieldCase>);

// ---- setFilePath -------------------------------------------------------------------------------

struct PathCase {
    const char* name;
    const char* file;
    const char* directory;
    const char* expected;
};

// Paths with a drive letter, an absolute or "./" path and the names stdout, stderr and stdin in
// any case are kept, otherwise the directory is joined with one slash; backslashes become forward
// slashes, and a name merely starting with stdout is still joined.
const PathCase kPathCases[] = {
    {"drive_letter_kept", "C:\\logs\\app\\a.log", "/var", "C:/logs/app/a.log"},
    {"stdout_kept", "stdout", "/var", "stdout"},
    {"stderr_any_case", "StdErr", "/var", "StdErr"},
    {"stdin_kept", "STDIN", "/var", "STDIN"},
    {"directory_with_slash", "a.log", "/var/", "/var/a.log"},
    {"directory_without_slash", "a.log", "/var", "/var/a.log"},
    {"dot_relative_kept", "./a.log", "/var", "./a.log"},
    {"absolute_kept", "/tmp/a.log", "/var", "/tmp/a.log"},
    {"empty_directory", "a.log", "", "a.log"},
    {"empty_file", "", "/var", ""},
    {"backslashes_in_both", "sub\\a.log", "D:\\root", "D:/root/sub/a.log"},
    {"name_starting_with_stdout", "stdout.log", "/var", "/var/stdout.log"},
};

class SetFilePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SetFilePath, JoinsOrKeeps)
{
    EXPECT_EQ(setFilePath(GetParam().file, GetParam().directory), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, SetFilePath, ::testing::ValuesIn(kPathCases), caseName<PathCase>);

// ---- bin2ascii and ascii2bin -------------------------------------------------------------------

const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// 48 bytes whose 6-bit groups are 0, 1, ..., 63 in turn.
std::vector<unsigned char> everySixBitValue()
{
    // Each pass packs four consecutive 6-bit values into 24 bits and emits its three bytes high
    // byte first; v = 0 gives 0x001083, bytes 0x00, 0x10, 0x83, and 16 passes make 48 bytes.
    std::vector<unsigned char> bytes;
    for (unsigned v = 0; v < 64; v += 4) {
        const unsigned group = (v << 18) | ((v + 1) << 12) | ((v + 2) << 6) | (v + 3);
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        bytes.push_back(static_cast<unsigned char>(group >> 8));
        bytes.push_back(static_cast<unsigned char>(group));
    }
    return bytes;
}

struct BinCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string text;
};

// {0x12, 0x34} is 000100 100011 0100 plus two zero bits, values 4, 35 and 16, which index '2', 'X'
// and 'E' in kAlphabet; a final partial group is padded with zero bits, so {0xFF} gives 63 then
// 48, "zk".
const BinCase kBinCases[] = {
    {"empty", {}, ""},
    {"one_zero_byte_padded", {0x00}, ".."},
    {"one_byte_partial_group", {0xFF}, "zk"},
    {"two_bytes", {0x12, 0x34}, "2XE"},
    {"three_full_bytes", {0xFF, 0xFF, 0xFF}, "zzzz"},
    {"most_significant_first", {0x04, 0x10, 0x41}, "////"},
    {"whole_alphabet", everySixBitValue(), kAlphabet},
};

class SixBitText : public ::testing::TestWithParam<BinCase> {};

TEST_P(SixBitText, EncodesMostSignificantBitFirst)
{
    const BinCase& c = GetParam();
    char out[128];
    // The 128-byte buffer is larger than any case's output, so only the encoding itself is tested.
    const std::size_t n = bin2ascii(out, sizeof out, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(std::string(out, n), c.text);
}

TEST_P(SixBitText, DecodesBackToTheBytes)
{
    const BinCase& c = GetParam();
    unsigned char out[128];
    std::memset(out, 0xFF, sizeof out); // leftovers of earlier use must not leak into the result
    const std::size_t n = ascii2bin(out, sizeof out, c.text.data(), c.text.size());
    EXPECT_EQ(std::vector<unsigned char>(out, out + n), c.bytes);
    // For the empty case n is 0, so ascii2bin is expected to clear out[0] even when it decodes
    // nothing.
    EXPECT_EQ(out[n], 0) << "byte after the result holds only the zero fill";
}

INSTANTIATE_TEST_SUITE_P(Bytes, SixBitText, ::testing::ValuesIn(kBinCases), caseName<BinCase>);

// Six bytes encode to eight characters; for each size from 0 to 8 exactly size characters are
// written and returned, and nothing past them.
TEST(SixBitTextBounds, EncodingStopsAtTheOutputSize)
{
    const unsigned char data[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (std::size_t size = 0; size <= 8; ++size) {
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(bin2ascii(out, size, data, sizeof data), size);
        EXPECT_EQ(std::string(out + size, sizeof out - size), std::string(sizeof out - size, '#'));
    }
}

// Eight 'z' are 48 bits, six bytes, so the count is the smaller of size and 6, and bytes past size
// keep their '#' fill.
TEST(SixBitTextBounds, DecodingStopsAtTheOutputSize)
{
    for (std::size_t size = 0; size <= 4; ++size) {
        unsigned char out[8];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(ascii2bin(out, size, "zzzzzzzz", 8), std::min<std::size_t>(size, 6));
        for (std::size_t i = size; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << "byte " << i << " written";
    }
}

// Decoding stops at the first character outside the alphabet: four characters before '!' are 24
// bits, 3 bytes, and two before '{' are 12 bits, one whole byte.
TEST(SixBitTextBounds, DecodingStopsAtAForeignCharacter)
{
    unsigned char out[8];
    EXPECT_EQ(ascii2bin(out, sizeof out, "zzzz!zzz", 8), 3u);
    EXPECT_EQ(ascii2bin(out, sizeof out, "zz{z", 4), 1u);
}

} // namespace
