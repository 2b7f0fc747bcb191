// tests/driver/sessions/vivazfileclientsession_test.cpp -- the batch session's request file reading
// and answer file writing, with real files in a temporary directory.
#include "driver/vivazfileclientsession.h"

#include "relay/config/config.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

class FileSession : public ::testing::Test {
protected:
    // A session over a request file holding content and an answer file open for writing.
    // checkedSize: the size the batch loop saw when it checked the file (-1: none).
    std::unique_ptr<CVivazFileClientSession> open(const std::string& content, off_t checkedSize = -1)
    {
        entry.inputSize = checkedSize;
        entry.inputPath = dir.file("input.001");
        entry.outputPath = dir.file("output.001");
        {
            std::ofstream out(entry.inputPath, std::ios::binary);
            out << content;
        }
        // The ofstream's scope has ended by this point, so the content is flushed before the file
        // is opened for reading.
        entry.inputFile.reset(fopen(entry.inputPath.c_str(), "rb"));
        entry.tempOutputFile.reset(fopen(dir.file("output.tmp").c_str(), "wb"));
        auto session = std::make_unique<CVivazFileClientSession>(entry, 4, nullptr, &cfg, "Main", nullptr);
        session->createMsgBuffers();
        return session;
    }
    std::string answer()
    {
        entry.tempOutputFile.reset();
        std::ifstream in(dir.file("output.tmp"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    testcerts::TempDir dir;
    CConfig cfg;
    CSubmissionEntry entry{"ins1", "001"}; // owns the files the sessions borrow
};

struct TrimCase {
    const char* name;
    std::string content;
    std::string expected;
};

void PrintTo(const TrimCase& c, std::ostream* os)
{
    *os << c.name;
}

// Line ends and a BEL at the end of the request are dropped, while those inside it are kept. A NUL
// byte ends the request.
const TrimCase kTrimCases[] = {
    {"crlf_removed", "REQ\r\n", "REQ"},
    {"bell_before_line_end_removed", "REQ\a\r\n", "REQ"},
    {"inner_line_end_kept", "RE\r\nQ\n", "RE\r\nQ"},
    {"cut_at_zero_byte", std::string("RE\0Q", 4), "RE"},
    {"empty_file", "", ""},
    {"only_line_ends", "\r\n\a", ""},
};

class RequestFileTrimming : public FileSession, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(RequestFileTrimming, InputEnvelopeHoldsTheRequest)
{
    const TrimCase& c = GetParam();
    auto session = open(c.content);
    ASSERT_EQ(session->recvRequestMsg(), 0u);
    EXPECT_EQ(session->getInputMsg()->str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestFileTrimming, ::testing::ValuesIn(kTrimCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A file gives one request only. The empty request fails to parse, and the answer carries sequence
// 0, status 1001 and the entry's "001".
TEST_F(FileSession, EmptyRequestAnswersWithHeaderAndStatus1001)
{
    auto session = open("");
    ASSERT_TRUE(session->waitForRequest());
    EXPECT_FALSE(session->waitForRequest()) << "one request per file";
    ASSERT_EQ(session->recvRequestMsg(), 0u);
    EXPECT_NE(session->parseRequestMsg(), 0u);
    session->generateResponseMsg();
    ASSERT_EQ(session->sendResponseMsg(), 0u);
    EXPECT_EQ(answer(), "0,1001,001,");
}

TEST_F(FileSession, RequestThatGrewSinceItWasCheckedIsReadUpToTheCheckedSize)
{
    // The checked size is 7, so only "REQUEST" is read and the bytes added later are left out.
    auto session = open("REQUEST AND MORE", 7);
    ASSERT_EQ(session->recvRequestMsg(), 0u);
    EXPECT_EQ(session->getInputMsg()->str(), "REQUEST");
}

TEST_F(FileSession, UnreadableRequestFileIsAnError)
{
    auto session = open("REQ");
    CSubmissionEntry other("ins1", "001");
    // The file is opened only for writing, so reading it fails, and the session reports submission
    // status 1001.
    other.inputFile.reset(fopen(dir.file("output.001.none").c_str(), "wb")); // open, but not for reading
    FILE* input = other.inputFile.get();
    CVivazFileClientSession unreadable(other, 5, nullptr, &cfg, "Main", nullptr);
    unreadable.createMsgBuffers();
    fputs("x", input);
    EXPECT_NE(unreadable.recvRequestMsg(), 0u);
    EXPECT_EQ(unreadable.getPropertyStr("submissionStatus"), "1001");
}

} // namespace
