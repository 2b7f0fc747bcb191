// tests/driver/soapsession/answerframing_test.cpp -- an answer's body against the end its head announces,
// whatever pieces the connection gives it in, and the lines of a head as gSOAP's line reader takes them.
// (exchange_test.cpp checks both against gSOAP itself.)
#include "driver/soapsession/answerframing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct FramingCase {
    const char* name;
    AnswerBodyFraming framing;
    std::string body; // as the connection gives it, until it ends
    const char* cut;  // what cutShort() says; empty: the body is whole
};

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kAfterFour = "the connection ended after 4 bytes of chunk data, before its last chunk";

const FramingCase kFramings[] = {
    {"length_whole", {10, false}, "0123456789", ""},
    {"length_and_more", {10, false}, "0123456789AB", ""},
    {"length_short", {10, false}, "0123", "the connection ended after 4 of the 10 bytes its Content-Length announces"},
    {"length_nothing", {10, false}, "", "the connection ended after 0 of the 10 bytes its Content-Length announces"},
    // Without a length the body ends with the connection.
    {"no_length", {0, false}, "0123", ""},
    {"chunks_whole", {0, true}, "4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n", ""},
    {"chunks_with_extensions_and_trailer", {0, true}, "4;x=\"1\"\r\nabcd\r\n0;y\r\nX-Trailer: 1\r\n\r\n", ""},
    {"chunk_size_in_capitals", {0, true}, "1A\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", ""},
    // Only the last chunk's size line tells the end; what follows it may be cut.
    {"last_chunk_without_its_blank_line", {0, true}, "4\r\nabcd\r\n0\r\n", ""},
    {"mid_chunk", {0, true}, "a\r\nabcd", kAfterFour},
    {"after_a_chunk", {0, true}, "4\r\nabcd\r\n", kAfterFour},
    {"in_the_last_chunks_size_line", {0, true}, "4\r\nabcd\r\n0", kAfterFour},
    // A chunk's data holding what looks like a last chunk is data.
    {"last_chunk_inside_data", {0, true}, "8\r\n0\r\n\r\nab",
     "the connection ended after 7 bytes of chunk data, before its last chunk"},
    {"size_beyond_any_count", {0, true}, "fffffffffffffffffffff\r\nabcd", kAfterFour},
};

class AnswerFraming : public ::testing::TestWithParam<FramingCase> {};

// The body whole, then in every split into two pieces and byte by byte: the same verdict.
TEST_P(AnswerFraming, SaysWhetherTheConnectionCutTheBodyShort)
{
    const FramingCase& c = GetParam();
    for (size_t split = 0; split <= c.body.size() + 1; ++split) {
        CAnswerFraming framing;
        if (split <= c.body.size()) {
            framing.startBody(c.framing, std::string_view(c.body).substr(0, split));
            framing.arrived(std::string_view(c.body).substr(split));
        } else {
            framing.startBody(c.framing, "");
            for (const char byte : c.body) framing.arrived(std::string_view(&byte, 1));
        }
        EXPECT_EQ(framing.cutShort(), "") << "the connection has not ended";
        framing.connectionEnded();
        EXPECT_EQ(framing.cutShort(), c.cut) << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(SoapSession, AnswerFraming, ::testing::ValuesIn(kFramings),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AnswerFramingWithoutABody, IsNeverCutShort)
{
    CAnswerFraming framing;
    framing.arrived("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n");
    framing.connectionEnded();
    EXPECT_EQ(framing.cutShort(), "");
}

struct HeadLineCase {
    const char* name;
    std::string head;
    bool found;
    bool statusLine;
    size_t offset;
    size_t readTo;
};

void PrintTo(const HeadLineCase& c, std::ostream* os)
{
    *os << c.name;
}

// Buffers of 16 bytes for a status line and 8 for a header line: 15 and 7 bytes read of each.
const HeadLineCase kHeadLines[] = {
    {"all_fit", "HTTP/1.1 200 OK\nA: 123\r\n\r\nbody of any length", false, false, 0, 0},
    {"status_line_too_long", "HTTP/1.1 200 OKK\r\n\r\n", true, true, 0, 16},
    {"status_line_full_and_cr", "HTTP/1.1 200 OK\r\n\r\n", true, true, 0, 16},
    {"header_line_full_and_lf", "HTTP/1.1 200\r\nA: 1234\n\r\n", false, false, 0, 0},
    {"header_line_full_and_cr", "HTTP/1.1 200\r\nA: 1234\r\n\r\n", true, false, 14, 22},
    {"folded_header_line_too_long", "HTTP/1.1 200\r\nA: 1\r\n 234\r\n\r\n", true, false, 14, 24},
    {"lines_after_the_head_are_the_body", "HTTP/1.1 200\r\n\r\nA: 1234567890\r\n", false, false, 0, 0},
    {"head_after_status_100", "HTTP/1.1 100\r\n\r\nHTTP/1.1 200\r\nA: 1234567\r\n", true, false, 30, 38},
    {"unfinished", "HTTP/1.1 200\r\nA: 123", false, false, 0, 0},
};

class HeadLines : public ::testing::TestWithParam<HeadLineCase> {};

TEST_P(HeadLines, FindsTheLineGsoapCannotRead)
{
    const HeadLineCase& c = GetParam();
    const OverlongHeadLine line = findOverlongHeadLine(c.head, 16, 8);
    EXPECT_EQ(line.found, c.found);
    if (!c.found) return;
    EXPECT_EQ(line.statusLine, c.statusLine);
    EXPECT_EQ(line.offset, c.offset);
    EXPECT_EQ(line.limit, c.statusLine ? 15u : 7u);
    EXPECT_EQ(line.readTo, c.readTo);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, HeadLines, ::testing::ValuesIn(kHeadLines),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
