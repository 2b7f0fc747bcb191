// tests/driver/spool/submissionfiles_test.cpp -- the submission files in a real directory: which names
// a scan finds, creating and opening the files, and what closing publishes or keeps as a guard when
// the answer cannot be written whole or the request cannot be moved.
#include "support/test_vivaz.h"
#include "support/fixture_dir.h"

#include "driver/vivazfileclientsession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace batchtest {
namespace {

using SubmissionFiles = BatchTest;

struct ScanCase {
    const char* name;
    const char* file;
    bool found;
    const char* suffix;
    const char* request; // the request file opened for it
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

const ScanCase kScanCases[] = {
    {"plain", "input.001", true, "001", "input.001"},
    {"contains_the_name_and_a_dot_without_its_request", "myinput.001.txt", false, "", ""},
    {"ends_in_a_dot", "input.", true, "", "input."},
    {"handled_request", "_nput.001", false, "", ""},
    {"temporary_answer", "_utput.001", false, "", ""},
    {"no_dot_after_the_name", "input001", false, "", ""},
};

class Scan : public SubmissionFiles, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, FindsNamesHoldingTheRequestNameAndADot)
{
    const ScanCase& c = GetParam();
    TestVivaz& vivaz = start();
    drop(c.file, "x");
    std::list<CSubmissionEntry> entries;
    entries.emplace_back("stale", "000");
    vivaz.spool().getSubmissions(entries);
    ASSERT_EQ(entries.size(), c.found ? 1u : 0u) << "the list is emptied first";
    if (!c.found) return;
    CSubmissionEntry& entry = entries.front();
    EXPECT_EQ(entry.destinationId, "ins1");
    EXPECT_EQ(entry.suffix, c.suffix);
    EXPECT_EQ(vivaz.spool().openFiles(entry), c.file == std::string(c.request) ? 0 : 1033);
    EXPECT_EQ(entry.inputPath, path(c.request));
    vivaz.spool().closeFiles(entry);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scan, ::testing::ValuesIn(kScanCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SubmissionFiles, EmptySuffixNamesTheAnswerWithTwoDots)
{
    TestVivaz& vivaz = start();
    drop("input.", "x");
    CSubmissionEntry entry("ins1", "");
    ASSERT_EQ(vivaz.spool().openFiles(entry), 0);
    EXPECT_EQ(entry.outputPath, path("output."));
    vivaz.spool().closeFiles(entry);
    EXPECT_TRUE(exists("output."));
    EXPECT_TRUE(exists("_nput."));
}

TEST_F(SubmissionFiles, ConfiguredBaseNamesShapeEveryName)
{
    TestVivaz& vivaz = start("[Main]\nInputFilename=claim\nOutputFilename=reply\n");
    drop("claim.7", "x");
    std::list<CSubmissionEntry> entries;
    vivaz.spool().getSubmissions(entries);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(vivaz.spool().openFiles(entries.front()), 0);
    EXPECT_TRUE(exists("_eply.7"));
    vivaz.spool().closeFiles(entries.front());
    EXPECT_TRUE(exists("_laim.7"));
    EXPECT_TRUE(exists("reply.7"));
}

TEST_F(SubmissionFiles, RequestTakenAwayGivesFourTriesAnd1033WithoutTemporaryFile)
{
    TestVivaz& vivaz = start();
    CSubmissionEntry entry("ins1", "001");
    EXPECT_EQ(vivaz.spool().openFiles(entry), 1033);
    EXPECT_EQ(entry.status, 1033);
    EXPECT_FALSE(entry.inputFile);
    EXPECT_FALSE(entry.tempOutputFile);
    EXPECT_FALSE(exists("_utput.001"));
    EXPECT_EQ(vivaz.pauses, (std::vector<unsigned long>{250, 250, 250, 250}));
    EXPECT_EQ(log->countFresh("Couldn't open input file " + path("input.001") + ", trying again."), 4);
    EXPECT_EQ(log->countFresh("Couldn't open input file " + path("input.001") + ". Is ZUV monitoring this directory?"),
              1);
}

TEST_F(SubmissionFiles, UncreatableTemporaryAnswerGives1001)
{
    TestVivaz& vivaz = start();
    CSubmissionEntry entry("other", "001"); // no directory to create it in
    EXPECT_EQ(vivaz.spool().openFiles(entry), 1001);
    EXPECT_EQ(log->countFresh("Couldn't create temporary output file " + root.path() + "/other/_utput.001."), 1);
}

TEST_F(SubmissionFiles, IncompleteAnswerPublishesNothingAndGuardsTheRequest)
{
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2());
    CSubmissionEntry entry("ins1", "001");
    ASSERT_EQ(vivaz.spool().openFiles(entry), 0);
    breakAnswerStream(entry, path("_utput.001"));

    vivaz.spool().closeFiles(entry);

    EXPECT_FALSE(exists("output.001"));
    EXPECT_TRUE(exists("_utput.001")) << "the guard stays";
    EXPECT_EQ(read("input.001"), claimV2()) << "the request is not moved";
    EXPECT_EQ(log->countFresh("is incomplete and was not published"), 1);

    vivaz.run();
    EXPECT_TRUE(insurer.requests.empty()) << "the claim is not submitted again";
    EXPECT_EQ(log->countFresh("already exists"), 1);
}

TEST_F(SubmissionFiles, RequestThatCannotBeMovedIsAnsweredButNeverSubmittedAgain)
{
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2());
    // A non-empty directory at the handled name: no rename can replace it.
    ::mkdir(path("_nput.001").c_str(), 0777);
    drop("_nput.001/keep", "");

    vivaz.run();
    ASSERT_EQ(insurer.requests.size(), 1u);
    EXPECT_EQ(read("output.001").substr(0, 10), "123,0,001,") << "the office still gets its answer";
    EXPECT_EQ(read("_utput.001"), read("output.001")) << "the guard holds the same answer";
    EXPECT_TRUE(exists("input.001"));
    EXPECT_EQ(log->countFresh("Couldn't rename input file " + path("input.001") + " to " + path("_nput.001")), 1);

    vivaz.stopped = false;
    vivaz.run();
    EXPECT_EQ(insurer.requests.size(), 1u) << "never sent to the insurer twice";
}

struct ModeCase {
    const char* name;
    mode_t request;
    mode_t answer;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

const ModeCase kModeCases[] = {
    {"world_readable_is_cut_to_the_group", 0644, 0640},
    {"writable_by_all_is_cut_to_read_write_for_the_group", 0666, 0640},
    {"private_stays_private", 0600, 0600},
    {"read_only_stays_read_only", 0400, 0400},
    {"read_only_for_owner_and_group", 0440, 0440},
};

// Under the usual umask 022 an answer would be created 0644: readable by all, though it holds
// patient data. It takes its request's permission bits, at most 0640, whether answered or refused.
class AnswerMode : public SubmissionFiles, public ::testing::WithParamInterface<ModeCase> {
protected:
    void SetUp() override
    {
        SubmissionFiles::SetUp();
        m_savedMask = ::umask(022);
    }
    void TearDown() override { ::umask(m_savedMask); }

    mode_t modeOf(const std::string& name) const
    {
        struct stat status {};
        return ::stat(path(name).c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
    }

    mode_t m_savedMask = 0;
};

TEST_P(AnswerMode, FollowsTheRequestAtMost0640)
{
    const ModeCase& c = GetParam();
    TestVivaz& vivaz = start("[Main]\nMaxInputFileSize=1000\n");
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2());
    drop("input.002", std::string(1001, 'x')); // refused: too large
    ASSERT_EQ(::chmod(path("input.001").c_str(), c.request), 0);
    ASSERT_EQ(::chmod(path("input.002").c_str(), c.request), 0);

    vivaz.runPass(*std::make_unique<FakePool>(insurer, log->logger(), &vivaz.getConfig()));

    ASSERT_EQ(read("output.001").substr(0, 10), "123,0,001,");
    EXPECT_EQ(modeOf("output.001"), c.answer);
    ASSERT_EQ(read("output.002"), "0,1001,002,");
    EXPECT_EQ(modeOf("output.002"), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerMode, ::testing::ValuesIn(kModeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A request file's session writing its answer onto a full device: the short write is an error
// whatever the stream buffers, and the office's status becomes 1001.
TEST_F(SubmissionFiles, ShortAnswerWriteIsAnError)
{
    start();
    drop("input.001", "x");
    CSubmissionEntry entry("ins1", "001");
    entry.inputPath = path("input.001");
    entry.outputPath = path("output.001");
    entry.inputFile.reset(std::fopen(entry.inputPath.c_str(), "rb"));
    entry.tempOutputFile.reset(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(entry.tempOutputFile);
    std::setvbuf(entry.tempOutputFile.get(), nullptr, _IONBF, 0);
    CVivazFileClientSession session(entry, 1, log->logger(), &app->getConfig(), "Main", nullptr);
    session.createMsgBuffers();
    session.getOutputMsg()->str("0,1001,001,");

    EXPECT_EQ(session.sendResponseMsg(), static_cast<unsigned long>(ENOSPC));
    EXPECT_EQ(session.getPropertyStr("submissionStatus"), "1001");
    EXPECT_EQ(log->countFresh("Failure writing to output file " + entry.outputPath), 1);
}

} // namespace
} // namespace batchtest
