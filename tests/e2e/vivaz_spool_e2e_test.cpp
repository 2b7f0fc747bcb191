// tests/e2e/vivaz_spool_e2e_test.cpp -- the built vivaz program against hostile request files and
// forged sequences: a FIFO named input.* is answered and moved aside without hanging the batch loop,
// SIGTERM still stops the daemon, a request file with a second name (a hard link) is answered as
// failed without being read and only its own name is moved, and a claim whose A02 holds commas is
// answered as failed with sequence 0 both as a request file and over REST, a claim whose answer can
// have no place fails once and is never sent again, a request replaced or removed while the insurer
// holds its answer leaves no guard and the file put in its place is a request of its own, while sound
// claims go on being answered.
#include "e2e_claims.h"
#include "support/daemon_under_test.h"
#include "support/eventually.h"
#include "support/insurer_pki.h"
#include "support/log_dump.h"
#include "support/loopback.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using daemontest::CDaemonUnderTest;

// The daemon (REST over plain HTTP) and the test insurer over TLS with a client certificate.
class SpoolDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        const testcerts::InsurerPki& pki = testcerts::InsurerPki::get();
        insurer = std::make_unique<soaptest::TestInsurer>(pki.tlsInsurer(), insurerHooks);
        ASSERT_TRUE(insurer->start()) << insurer->error();
        daemon.writeConfig("LogDir=" + daemon.root() + "\nLogLevel=5\nReadWriteTimeout=10\nConnectTimeout=5\n" +
                           "[Main]\nForeground=1\nRootDir=" + daemon.root() + "\nSleepSeconds=1\n" +
                           "[Listener]\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\nsslEnabled=0\n" +
                           "[Destination ins1]\nendPoint=" + insurer->endpoint() + "\nPayload=cdanet4\nIdleTime=0\n" +
                           "CACertificateFile=" + pki.caFile + "\nCertificateFile=" + pki.provider + "\n");
        ASSERT_EQ(::mkdir(daemon.file("ins1").c_str(), 0777), 0);
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));
    }

    void TearDown() override
    {
        if (daemon.running()) {
            daemon.signal(SIGTERM);
            EXPECT_EQ(daemon.waitForExit(10000), 0);
        }
        if (insurer) insurer->stop();
        if (HasFailure())
            for (const char* log : {"vivaz.log", "vivaz_rest.log"})
                std::cerr << "--- " << log << "\n" << CDaemonUnderTest::read(daemon.file(log));
    }

    void scriptAnswer(const char* sequence) const
    {
        insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", e2e::answerV4Utf8(sequence)));
    }
    // The answer file of a request file dropped now; "" when none came. The request is moved
    // before its answer is published, so the answer's final name is what shows the end.
    std::string answerTo(const std::string& suffix, const std::string& claim)
    {
        std::ofstream(daemon.file("ins1/input." + suffix), std::ios::binary) << claim;
        if (!daemon.waitForFile(daemon.file("ins1/output." + suffix), 20000)) return "";
        return CDaemonUnderTest::read(daemon.file("ins1/output." + suffix));
    }
    static int linesHolding(const std::string& text, const std::string& needle)
    {
        int count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    }
    static bool isFifo(const std::string& path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    }

    CDaemonUnderTest daemon{VIVAZ_BINARY};
    unsigned short port = loopback::closedPort();
    soaptest::InsurerHooks insurerHooks; // set before SetUp by a fixture that needs them
    std::unique_ptr<soaptest::TestInsurer> insurer;
};

TEST_F(SpoolDaemon, FifoNeitherHangsTheBatchLoopNorKeepsSigtermOut)
{
    ASSERT_EQ(::mkfifo(daemon.file("ins1/input.f01").c_str(), 0666), 0);

    ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/_nput.f01"), 20000)) << "the batch loop hangs on the FIFO";
    EXPECT_TRUE(isFifo(daemon.file("ins1/_nput.f01")));
    ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/output.f01"), 20000)) << "published right after the move";
    EXPECT_EQ(CDaemonUnderTest::read(daemon.file("ins1/output.f01")), "0,1001,f01,");
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz.log"), "input.f01 refused: it is a FIFO"));

    scriptAnswer("000045");
    EXPECT_EQ(answerTo("002", e2e::claimV2("000045")).substr(0, 9), "45,0,002,") << "still serving";

    // Another FIFO, and the stop request right behind it.
    ASSERT_EQ(::mkfifo(daemon.file("ins1/input.f02").c_str(), 0666), 0);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(10000), 0) << "SIGTERM is honoured";
    EXPECT_TRUE(insurer->received().size() == 1u) << "only the sound claim went out";
}

// A request file that is one of two names of a file: the other name outside the root directory (a
// claim the office may read, or a private file that is no claim), or a second request beside it.
struct LinkedRequestCase {
    const char* name;
    bool soundClaim;    // the file holds a claim the insurer would answer, else a marker text
    mode_t mode;        // the file's permissions
    bool secondRequest; // the other name is input.l02 in the same directory, else a file outside
};

void PrintTo(const LinkedRequestCase& c, std::ostream* os)
{
    *os << c.name;
}

const LinkedRequestCase kLinkedRequests[] = {
    {"claim_out_of_the_root", true, 0644, false},
    {"private_file_out_of_the_root", false, 0600, false},
    {"two_requests_in_one_directory", false, 0600, true},
};

const char* const kMarker = "MARKER-OF-A-PRIVATE-FILE-THAT-IS-NO-CLAIM";

class LinkedRequest : public SpoolDaemon, public ::testing::WithParamInterface<LinkedRequestCase> {
protected:
    static bool exists(const std::string& path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0;
    }
    // True when path names the file of status, whose content is still content.
    static bool isFile(const std::string& path, const struct stat& status, const std::string& content)
    {
        struct stat now {};
        return ::stat(path.c_str(), &now) == 0 && now.st_dev == status.st_dev && now.st_ino == status.st_ino &&
               CDaemonUnderTest::read(path) == content;
    }

    testcerts::TempDir outside; // not under the root directory
};

// Written whole under a name the scans pass over, then linked in: the daemon's completeness watch
// sees a file that does not change.
TEST_P(LinkedRequest, IsAnsweredAsFailedUnreadAndOnlyItsNameIsMoved)
{
    const LinkedRequestCase& c = GetParam();
    const std::string content = c.soundClaim ? e2e::claimV2("000777") : kMarker;
    const std::string original = c.secondRequest ? daemon.file("ins1/linked.tmp") : outside.file("original");
    std::ofstream(original, std::ios::binary) << content;
    ASSERT_EQ(::chmod(original.c_str(), c.mode), 0);
    struct stat made {};
    ASSERT_EQ(::stat(original.c_str(), &made), 0);
    if (::link(original.c_str(), daemon.file("ins1/input.l01").c_str()) != 0)
        GTEST_SKIP() << "cannot link " << original << " into the root here: " << std::strerror(errno);
    std::vector<std::string> suffixes{"l01"};
    if (c.secondRequest) {
        ASSERT_EQ(::rename(original.c_str(), daemon.file("ins1/input.l02").c_str()), 0);
        suffixes.emplace_back("l02");
    }

    for (const std::string& suffix : suffixes) {
        SCOPED_TRACE("input." + suffix);
        EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz.log"),
                                       "input." + suffix + " refused: it has 2 links, more than the 1 allowed"));
        ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/output." + suffix), 20000));
        EXPECT_EQ(CDaemonUnderTest::read(daemon.file("ins1/output." + suffix)), "0,1001," + suffix + ",");
        EXPECT_FALSE(exists(daemon.file("ins1/input." + suffix))) << "moved aside";
        EXPECT_TRUE(isFile(daemon.file("ins1/_nput." + suffix), made, content)) << "only the name moved";
    }
    EXPECT_TRUE(c.secondRequest || isFile(original, made, content)) << "the file outside is untouched";

    scriptAnswer("000045");
    EXPECT_EQ(answerTo("003", e2e::claimV2("000045")).substr(0, 9), "45,0,003,") << "still serving";
    EXPECT_EQ(insurer->received().size(), 1u) << "only the sound claim went out";
    const std::string log = CDaemonUnderTest::read(daemon.file("vivaz.log"));
    EXPECT_EQ(log.find(content), std::string::npos) << "the file was never read";
    EXPECT_EQ(logdump::everything(log).find(content), std::string::npos) << "nor dumped in hex";
}

INSTANTIATE_TEST_SUITE_P(SpoolDaemon, LinkedRequest, ::testing::ValuesIn(kLinkedRequests),
                         [](const auto& i) { return std::string(i.param.name); });

// A claim whose answer can have no place: a suffix that leaves no room for the answer's name within
// the file system's limit (input. and 249 characters: output. and the suffix would be 256), or a
// directory that is not empty at the answer's name.
struct UnplaceableAnswerCase {
    const char* name;
    bool nameTooLong; // else output.955 is a directory holding a file
};

void PrintTo(const UnplaceableAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

const UnplaceableAnswerCase kUnplaceableAnswers[] = {
    {"answer_name_longer_than_the_file_system_allows", true},
    {"answer_name_taken_by_a_directory_that_is_not_empty", false},
};

class UnplaceableAnswer : public SpoolDaemon, public ::testing::WithParamInterface<UnplaceableAnswerCase> {};

// The claim is never sent (no name for its answer) or sent once and answered (its answer kept in
// _utput.955 and logged in full with the reason); either way it fails once, is moved aside, and no
// line comes again in the passes that follow.
TEST_P(UnplaceableAnswer, FailsOnceMovedAsideAndIsNeverSentAgain)
{
    const UnplaceableAnswerCase& c = GetParam();
    const std::string dir = daemon.file("ins1") + "/";
    const std::string suffix = c.nameTooLong ? std::string(249, '5') : "955";
    scriptAnswer("000955"); // the answer to every claim of this test (the last reply repeats)
    if (!c.nameTooLong) {
        ASSERT_EQ(::mkdir((dir + "output.955").c_str(), 0777), 0);
        std::ofstream(dir + "output.955/keep") << "an office's file";
    }
    std::ofstream(dir + "claim.tmp", std::ios::binary) << e2e::claimV2("000955"); // a name the scans pass over
    ASSERT_EQ(::rename((dir + "claim.tmp").c_str(), (dir + "input." + suffix).c_str()), 0);

    ASSERT_TRUE(daemon.waitForFile(dir + "_nput." + suffix, 20000)) << "moved aside";
    const std::string logFile = daemon.file("vivaz.log");
    const std::string failure =
        c.nameTooLong
            ? "Input file refused (its answer's name would have 256 characters, more than the 255 the file "
              "system allows), not submitted and moved aside unanswered: " +
                  dir + "input.555"
            : "Couldn't rename output file (error 21: Is a directory) " + dir + "_utput.955 to " + dir + "output.955";
    ASSERT_TRUE(daemon.waitForText(logFile, failure));
    EXPECT_TRUE(daemon.waitForText(logFile, "Processed 1 transaction: 0 succeeded, 1 failed."));
    if (!c.nameTooLong) {
        const std::string kept = CDaemonUnderTest::read(dir + "_utput.955");
        EXPECT_EQ(kept.substr(0, 10), "955,0,955,") << "the insurer's answer is kept";
        EXPECT_EQ(logdump::after(CDaemonUnderTest::read(logFile), failure), kept) << "and logged in full";
    }

    // Two sound claims answered: the passes go on.
    EXPECT_EQ(answerTo("003", e2e::claimV2("000955")).substr(0, 10), "955,0,003,") << "still serving";
    EXPECT_EQ(answerTo("004", e2e::claimV2("000955")).substr(0, 10), "955,0,004,");
    EXPECT_EQ(insurer->received().size(), c.nameTooLong ? 2u : 3u) << "the claim went out at most once";
    const std::string log = CDaemonUnderTest::read(logFile);
    EXPECT_EQ(linesHolding(log, failure), 1) << "said once";
    EXPECT_EQ(linesHolding(log, "Couldn't create temporary output file"), 0);
    EXPECT_EQ(linesHolding(log, "0 succeeded, 1 failed."), 1);
}

INSTANTIATE_TEST_SUITE_P(SpoolDaemon, UnplaceableAnswer, ::testing::ValuesIn(kUnplaceableAnswers),
                         [](const auto& i) { return std::string(i.param.name); });

// What the office does to input.NNN while the insurer holds the answer to the claim read from it.
struct OfficeChangeCase {
    const char* name;
    bool replaced;    // claim B renamed over it; else the request is removed and B dropped later
    const char* line; // the level-2 line, followed by the request's path
};

void PrintTo(const OfficeChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

const OfficeChangeCase kOfficeChanges[] = {
    {"replaced_by_rename", true,
     "Input file replaced before it was moved aside; the file now there was not read and is taken in a later pass "
     "as a request of its own: "},
    {"removed", false, "Input file gone before it was moved aside: "},
};

// The insurer makes the change while it holds its first answer, and notes what the office finds as
// output.r01 when the second claim reaches it.
class RequestChangedWhileOut : public SpoolDaemon, public ::testing::WithParamInterface<OfficeChangeCase> {
protected:
    RequestChangedWhileOut()
    {
        insurerHooks.onRequest = [this](struct soap*, const soaptest::ReceivedRequest&) {
            const int seen = m_requests++;
            if (seen == 0 && GetParam().replaced) ::rename(dir("claimB.tmp").c_str(), dir("input.r01").c_str());
            if (seen == 0 && !GetParam().replaced) ::unlink(dir("input.r01").c_str());
            if (seen == 1) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_answerBeforeB = CDaemonUnderTest::read(dir("output.r01"));
            }
            return 0;
        };
    }

    std::string dir(const std::string& name) const { return daemon.file("ins1/" + name); }
    // Writes a claim under a name the scans pass over and renames it to name.
    void dropWhole(const std::string& name, const std::string& claim) const
    {
        std::ofstream(dir("claim.tmp"), std::ios::binary) << claim;
        ASSERT_EQ(::rename(dir("claim.tmp").c_str(), dir(name).c_str()), 0);
    }
    std::string answerBeforeB()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answerBeforeB;
    }
    static bool exists(const std::string& path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0;
    }

private:
    std::atomic<int> m_requests{0};
    std::mutex m_mutex; // guards m_answerBeforeB
    std::string m_answerBeforeB;
};

// Claim A is answered into output.r01 and leaves no guard; claim B, put in its place or dropped
// after its removal, is then submitted as a request of its own and answered in turn.
TEST_P(RequestChangedWhileOut, TheFilePutInItsPlaceIsARequestOfItsOwn)
{
    const OfficeChangeCase& c = GetParam();
    const std::string claimB = e2e::claimV2("000528");
    scriptAnswer("000417");
    scriptAnswer("000528");
    std::ofstream(dir("claimB.tmp"), std::ios::binary) << claimB;
    dropWhole("input.r01", e2e::claimV2("000417"));

    const std::string logFile = daemon.file("vivaz.log");
    ASSERT_TRUE(daemon.waitForText(logFile, c.line + dir("input.r01")));
    if (!c.replaced) {
        ASSERT_TRUE(daemon.waitForFile(dir("output.r01"), 20000));
        EXPECT_EQ(CDaemonUnderTest::read(dir("output.r01")).substr(0, 10), "417,0,r01,");
        EXPECT_FALSE(exists(dir("_utput.r01"))) << "no guard for a request that is gone";
        dropWhole("input.r01", claimB);
    }

    EXPECT_TRUE(daemon.waitForText(dir("output.r01"), "528,0,r01,", 20000)) << "claim B is answered";
    EXPECT_EQ(answerBeforeB().substr(0, 10), "417,0,r01,") << "claim A's answer came first";
    EXPECT_TRUE(eventually(
        [&] { return linesHolding(CDaemonUnderTest::read(logFile), "Processed 1 transaction: 1 succeeded") == 2; },
        std::chrono::seconds(10)))
        << "both answers were put in place";
    EXPECT_EQ(insurer->requestCount(), 2u) << "each claim went out once";
    EXPECT_EQ(CDaemonUnderTest::read(dir("_nput.r01")), claimB);
    EXPECT_FALSE(exists(dir("input.r01")));
    EXPECT_FALSE(exists(dir("_utput.r01")));
    EXPECT_EQ(CDaemonUnderTest::read(logFile).find("already exists"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SpoolDaemon, RequestChangedWhileOut, ::testing::ValuesIn(kOfficeChanges),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SpoolDaemon, SequenceWithCommasIsAnsweredAsFailedWithSequenceZeroOverRestAndAsFile)
{
    const std::string forged = e2e::claimV2("1,0,,X");

    EXPECT_EQ(e2e::outputOf(e2e::postClaim("http", port, "ins1", forged)), "0,1001,,");
    EXPECT_EQ(answerTo("003", forged), "0,1001,003,");

    scriptAnswer("000007");
    EXPECT_EQ(e2e::outputOf(e2e::postClaim("http", port, "ins1", e2e::claimV2("000007"))).substr(0, 5), "7,0,,")
        << "sound claims are still answered";
}

} // namespace
