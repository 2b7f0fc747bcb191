// tests/relay/msgpart/bufstream_test.cpp -- CBufStream: positions after the whole text is replaced,
// length wherever the positions stand, substr at the edges of the text, append.
#include "relay/msgpart/bufstream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads one character at a time from the current read position until get fails, so the result is
// only the unread rest, and the stream is left at end of stream with its fail state set.
std::string readAll(CBufStream& buf)
{
    std::string out;
    char c;
    while (buf.get(c)) out += c;
    return out;
}

struct SubstrCase {
    const char* name;
    int pos;
    int len;
    const char* expected;
};

// Each row runs against "hello" (length 5). A length running past the end is cut to what remains,
// so pos 2 with len 100 gives "llo". A position at or past 5, a negative position or a negative
// length gives an empty string.
const SubstrCase kSubstrCases[] = {
    {"whole_text", 0, 5, "hello"},         {"len_past_end_is_cut", 2, 100, "llo"},
    {"last_character", 4, 1, "o"},         {"pos_at_end_is_empty", 5, 3, ""},
    {"pos_beyond_end_is_empty", 6, 1, ""}, {"negative_pos_is_empty", -1, 2, ""},
    {"negative_len_is_empty", 1, -1, ""},  {"zero_len", 0, 0, ""},
};

class BufStreamSubstr : public ::testing::TestWithParam<SubstrCase> {};

TEST_P(BufStreamSubstr, CutsTheWholeTextNotTheUnreadRest)
{
    CBufStream buf;
    buf << "hello";
    char c;
    // After this get the read position is 1, yet pos 0 must still start at 'h', so substr indexes
    // the stored text rather than the unread part.
    buf.get(c); // the read position must not matter
    EXPECT_EQ(buf.substr(GetParam().pos, GetParam().len), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Edges, BufStreamSubstr, ::testing::ValuesIn(kSubstrCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BufStream, LengthCountsTheWholeTextWhereverThePositionsStand)
{
    CBufStream buf;
    buf << "abcdef";
    char two[2];
    // Reading two bytes moves the read position to 2 while the text stays six bytes long.
    buf.read(two, 2);
    EXPECT_EQ(buf.length(), 6u);
    EXPECT_EQ(readAll(buf), "cdef");
    EXPECT_EQ(buf.length(), 6u); // also at end of stream
}

TEST(BufStream, AppendPutsBothPositionsBackAtTheStart)
{
    CBufStream buf;
    buf << "ab";
    char c;
    buf.get(c);
    // After one get the read position is 1; append must still return the whole text, and the
    // checks below show it also leaves both positions at 0.
    EXPECT_EQ(buf.append("cd"), "abcd");
    EXPECT_EQ(buf.str(), "abcd");
    buf << "X"; // the write position is at the start: overwrites, does not extend
    EXPECT_EQ(buf.str(), "Xbcd");
    EXPECT_EQ(readAll(buf), "Xbcd");
}

TEST(BufStream, AppendAfterEndOfStreamReadsAgain)
{
    CBufStream buf;
    buf << "a";
    EXPECT_EQ(readAll(buf), "a");
    ASSERT_TRUE(buf.eof());
    buf.append("b");
    // readAll left eof and fail set, so append must clear them; reading then gives "ab" because it
    // restarts at position 0, not at 1.
    EXPECT_TRUE(buf.good());
    EXPECT_EQ(readAll(buf), "ab");
}

TEST(BufStream, EraseEmptiesTheTextAndTheStreamIsUsableAgain)
{
    CBufStream buf;
    buf << "old text";
    readAll(buf);
    // Called while the stream is at end of stream, so erase must both empty the text and reset the
    // state flags.
    buf.erase();
    EXPECT_EQ(buf.length(), 0u);
    EXPECT_TRUE(buf.good());
    buf << "new";
    EXPECT_EQ(readAll(buf), "new");
}

TEST(BufStream, ReplacingTheTextStartsBothPositionsAtItsStart)
{
    CBufStream buf;
    buf << "first";
    char c;
    buf.get(c);
    // Before str the read position was 1 and the write position 5. Both must be 0 afterwards, so
    // "S" overwrites 's' and reading gives "Second" rather than "econd".
    buf.str("second");
    EXPECT_EQ(buf.tellg(), 0);
    EXPECT_EQ(buf.tellp(), 0);
    buf << "S";
    EXPECT_EQ(readAll(buf), "Second");
}

TEST(BufStream, HoldsBinaryBytes)
{
    // The byte count is passed explicitly so the embedded zero byte is kept; a zero, a high byte
    // and CR LF check that nothing stops at zero or changes line ends.
    const std::string bytes("a\0b\xff\r\n", 6);
    CBufStream buf;
    buf.append(bytes);
    EXPECT_EQ(buf.length(), 6u);
    EXPECT_EQ(buf.substr(1, 3), bytes.substr(1, 3));
    EXPECT_EQ(readAll(buf), bytes);
}

} // namespace
