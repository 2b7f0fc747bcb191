// tests/e2e/vivaz_spool_e2e_test.cpp -- the built vivaz program against hostile request files and
// forged sequences: a FIFO named input.* is answered and moved aside without hanging the batch loop,
// SIGTERM still stops the daemon, a request file with a second name (a hard link) is answered as
// failed without being read and only its own name is moved, and a claim whose A02 holds commas is
// answered as failed with sequence 0 both as a request file and over REST, a claim whose answer can
// have no place fails once and is never sent again, a request replaced, rewritten or cut in place
// (its modification time set back or not, or made again on its inode number), or removed while the
// insurer holds its answer leaves no guard and what is then under its name is a request of its own, a
// request rewritten in place while it waits in a pass, or while it is read, goes whole or not at all,
// and a directory named as a request never holds back the claims of its suffix, while sound claims go
// on being answered.
#include "e2e_claims.h"
#include "support/daemon_under_test.h"
#include "support/eventually.h"
#include "support/insurer_pki.h"
#include "support/log_dump.h"
#include "support/loopback.h"
#include "support/office_edit.h"
#include "support/read_gate.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using daemontest::CDaemonUnderTest;

// A version 2 claim with this sequence (A02) whose patient lives in city (six characters): the
// sequence lies in the first half of the claim, the city in the second.
std::string claimIn(const char* sequence, const char* city)
{
    std::string claim = e2e::claimV2(sequence);
    claim.replace(claim.find("Ottawa"), 6, city);
    return claim;
}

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
enum class OfficeChange {
    ReplaceByRename,       // claim B renamed over it
    Remove,                // claim B dropped once claim A is answered
    RewriteInPlace,        // claim B written into the same file, cut to nothing first
    RewriteKeepingTime,    // claim B written over A in the same file, A's modification time then set back
    RecreateKeepingStamps, // removed, and made again holding B on A's inode number with A's modification time
    TruncateInPlace,       // the same file cut to nothing; claim B dropped once the empty request is answered
};

struct OfficeChangeCase {
    const char* name;
    OfficeChange change;
    const char* line;         // the level-2 line, followed by the request's path
    const char* answerBefore; // how output.r01 begins when claim B reaches the insurer
};

void PrintTo(const OfficeChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kChangedAfterReadLine = "Input file changed after it was read; what it holds now was not read and "
                                          "is taken in a later pass as a request of its own: ";

const OfficeChangeCase kOfficeChanges[] = {
    {"replaced_by_rename", OfficeChange::ReplaceByRename,
     "Input file replaced before it was moved aside; the file now there was not read and is taken in a later pass "
     "as a request of its own: ",
     "417,0,r01,"},
    {"removed", OfficeChange::Remove, "Input file gone before it was moved aside: ", "417,0,r01,"},
    {"rewritten_in_place", OfficeChange::RewriteInPlace, kChangedAfterReadLine, "417,0,r01,"},
    {"rewritten_in_place_with_its_time_set_back", OfficeChange::RewriteKeepingTime, kChangedAfterReadLine,
     "417,0,r01,"},
    {"recreated_on_its_inode_with_its_time_set_back", OfficeChange::RecreateKeepingStamps, kChangedAfterReadLine,
     "417,0,r01,"},
    {"truncated_in_place", OfficeChange::TruncateInPlace, kChangedAfterReadLine, "0,1001,r01,"},
};

// The insurer makes the change while it holds its first answer, and notes what the office finds as
// output.r01 when claim B reaches it.
class RequestChangedWhileOut : public SpoolDaemon, public ::testing::WithParamInterface<OfficeChangeCase> {
protected:
    RequestChangedWhileOut()
    {
        insurerHooks.onRequest = [this](struct soap*, const soaptest::ReceivedRequest&) {
            const int seen = m_requests++;
            if (seen == 0) {
                changeRequest();
                m_changed = true;
            }
            if (seen == 1) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_answerBeforeB = CDaemonUnderTest::read(dir("output.r01"));
            }
            return 0;
        };
    }

    // The line the change gives, once it is made: a file made again on another inode number (where
    // the file system gave another) is another file.
    std::string expectedLine() const
    {
        const OfficeChangeCase& c = GetParam();
        EXPECT_TRUE(eventually([&] { return m_changed.load(); }, std::chrono::seconds(20))) << "the claim went out";
        if (c.change == OfficeChange::RecreateKeepingStamps && !m_inodeReused)
            return "Input file replaced before it was moved aside; the file now there was not read and is taken in a "
                   "later pass as a request of its own: ";
        return c.line;
    }

    void changeRequest()
    {
        const std::string request = dir("input.r01");
        switch (GetParam().change) {
        case OfficeChange::ReplaceByRename:
            ::rename(dir("claimB.tmp").c_str(), request.c_str());
            break;
        case OfficeChange::Remove:
            ::unlink(request.c_str());
            break;
        case OfficeChange::RewriteInPlace:
            std::ofstream(request, std::ios::binary | std::ios::trunc) << e2e::claimV2("000528");
            break;
        case OfficeChange::RewriteKeepingTime:
            EXPECT_TRUE(officeedit::rewriteKeepingTime(request, e2e::claimV2("000528")));
            break;
        case OfficeChange::RecreateKeepingStamps:
            m_inodeReused = officeedit::recreateKeepingInodeAndTime(request, e2e::claimV2("000528"));
            break;
        case OfficeChange::TruncateInPlace:
            ::truncate(request.c_str(), 0);
            break;
        }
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
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_inodeReused{false};
    std::mutex m_mutex; // guards m_answerBeforeB
    std::string m_answerBeforeB;
};

// Claim A is answered into output.r01 and leaves no guard; what is under the request's name then (claim
// B put in its place or written into it, an emptied file, or nothing until B is dropped) is submitted
// as a request of its own and answered in turn.
TEST_P(RequestChangedWhileOut, TheFilePutInItsPlaceIsARequestOfItsOwn)
{
    const OfficeChangeCase& c = GetParam();
    const std::string claimB = e2e::claimV2("000528");
    scriptAnswer("000417");
    scriptAnswer("000528");
    std::ofstream(dir("claimB.tmp"), std::ios::binary) << claimB;
    dropWhole("input.r01", e2e::claimV2("000417"));

    const std::string logFile = daemon.file("vivaz.log");
    ASSERT_TRUE(daemon.waitForText(logFile, expectedLine() + dir("input.r01")));
    if (c.change == OfficeChange::Remove || c.change == OfficeChange::TruncateInPlace) {
        ASSERT_TRUE(daemon.waitForFile(dir("output.r01"), 20000));
        EXPECT_EQ(CDaemonUnderTest::read(dir("output.r01")).substr(0, 10), "417,0,r01,");
        EXPECT_FALSE(exists(dir("_utput.r01"))) << "no guard for a request that is not there as it was read";
    }
    if (c.change == OfficeChange::TruncateInPlace) {
        // The emptied file is a request of its own: answered as failed, never sent, and set aside.
        ASSERT_TRUE(daemon.waitForText(dir("output.r01"), "0,1001,r01,", 20000));
        EXPECT_EQ(CDaemonUnderTest::read(dir("_nput.r01")), "");
        EXPECT_EQ(insurer->requestCount(), 1u);
    }
    if (c.change == OfficeChange::Remove || c.change == OfficeChange::TruncateInPlace) dropWhole("input.r01", claimB);

    EXPECT_TRUE(daemon.waitForText(dir("output.r01"), "528,0,r01,", 20000)) << "claim B is answered";
    EXPECT_EQ(answerBeforeB().substr(0, std::string(c.answerBefore).size()), c.answerBefore)
        << "claim A's answer came first";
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

// Two claims found in one pass. While the insurer holds the first one's answer, the office rewrites
// the other in place with a claim of the same size, in two writes 0.9 s apart (less than
// SleepSeconds): the first half, then the second. The claim that goes out for that file is the one it
// holds whole, never the first half of one claim with the second half of the other.
class RequestRewrittenWhileItWaits : public SpoolDaemon {
protected:
    RequestRewrittenWhileItWaits()
    {
        insurerHooks.onRequest = [this](struct soap*, const soaptest::ReceivedRequest& got) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_waiting.empty()) return 0;
            m_waiting = got.value.find("Ottawa") != std::string::npos ? "w02" : "w01";
            writeHalf(0);
            m_firstHalfWritten.notify_all();
            return 0;
        };
    }
    ~RequestRewrittenWhileItWaits() override
    {
        if (m_writer.joinable()) m_writer.join();
    }

    // Writes the second half 0.9 s after the first.
    void startWriter()
    {
        m_writer = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_firstHalfWritten.wait_for(lock, std::chrono::seconds(30), [this] { return !m_waiting.empty(); }))
                return;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(900)); // the office's pause between its writes
            lock.lock();
            writeHalf(1);
        });
    }
    std::string waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }
    std::string dir(const std::string& name) const { return daemon.file("ins1/" + name); }

    // The claims found first differ by their city only, so that the insurer's answers, each for its
    // sequence, come in the order scripted; the rewritten one differs by both.
    static std::string rewrittenClaim() { return claimIn("000633", "Laval "); }
    static size_t half() { return rewrittenClaim().size() / 2; }

private:
    // Writes half 0 or 1 of the rewritten claim in place into the waiting request, as an office's
    // writes would: without cutting the file.
    void writeHalf(int which)
    {
        const std::string claim = rewrittenClaim();
        const size_t from = which == 0 ? 0 : half();
        const size_t to = which == 0 ? half() : claim.size();
        std::fstream file(dir("input." + m_waiting), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(from));
        file.write(claim.data() + from, static_cast<std::streamsize>(to - from));
    }

    std::mutex m_mutex; // guards m_waiting and the writes
    std::condition_variable m_firstHalfWritten;
    std::string m_waiting; // the suffix of the request that waits; empty before the first claim went out
    std::thread m_writer;
};

TEST_F(RequestRewrittenWhileItWaits, IsSentWholeOrNotAtAll)
{
    const std::string rewritten = rewrittenClaim();
    ASSERT_LT(rewritten.find("000633"), half());
    ASSERT_GT(rewritten.find("Laval"), half());
    insurer->pushReply(
        soaptest::ScriptedReply::delayed(soaptest::ScriptedReply::response("CDANET4", e2e::answerV4Utf8("000611")),
                                         300));
    scriptAnswer("000633");
    // Both whole in the directory before any scan sees either: written in a directory beside it,
    // which then takes the empty submission directory's place.
    const std::string staging = daemon.file("staging");
    ASSERT_EQ(::mkdir(staging.c_str(), 0777), 0);
    std::ofstream(staging + "/input.w01", std::ios::binary) << claimIn("000611", "Ottawa");
    std::ofstream(staging + "/input.w02", std::ios::binary) << claimIn("000611", "Hull  ");
    startWriter();
    ASSERT_EQ(::rename(staging.c_str(), daemon.file("ins1").c_str()), 0);

    ASSERT_TRUE(eventually([&] { return !waiting().empty(); }, std::chrono::seconds(20)));
    const std::string suffix = waiting();
    EXPECT_TRUE(daemon.waitForText(dir("output." + suffix), "633,0," + suffix + ",", 20000))
        << "the claim the file holds now is answered";
    EXPECT_EQ(CDaemonUnderTest::read(dir("_nput." + suffix)), rewritten);
    size_t total = 0;
    const std::vector<soaptest::ReceivedRequest> got = insurer->received(total);
    EXPECT_EQ(total, 2u) << "the first claim and the rewritten one, once each";
    for (const soaptest::ReceivedRequest& request : got) {
        const bool rewrittenSequence = request.value.find("000633") != std::string::npos;
        const bool rewrittenCity = request.value.find("Laval") != std::string::npos;
        EXPECT_EQ(rewrittenSequence, rewrittenCity) << "never half of one claim and half of the other:\n"
                                                    << request.value;
    }
}

// While the daemon reads a request, the office writes the first half of another claim of the same size
// into it and sets its modification time back, as an office still writing may: the read gets B's
// sequence with A's city, which is neither claim, and it never goes out. The request is left for a
// later pass, which sends the claim whole once the office has written all of it.
TEST_F(SpoolDaemon, RequestRewrittenDuringTheReadWithItsTimeSetBackIsNeverSentTorn)
{
    const std::string dir = daemon.file("ins1/");
    const std::string request = dir + "input.t01";
    const std::string claimB = claimIn("000633", "Laval ");
    const auto half = static_cast<off_t>(claimB.size() / 2);
    scriptAnswer("000633");
    // Claim A is written under a name the scans pass over, where the gate is set on its file, and
    // renamed into place whole.
    std::ofstream(dir + "claim.tmp", std::ios::binary) << claimIn("000611", "Ottawa");
    readgate::ReadGate gate(dir + "claim.tmp", [&] {
        EXPECT_TRUE(officeedit::rewriteKeepingTime(request, claimB.substr(0, static_cast<size_t>(half))));
    });
    if (!gate.available()) GTEST_SKIP() << "no read can be held here: " << gate.error();
    ASSERT_EQ(::rename((dir + "claim.tmp").c_str(), request.c_str()), 0);

    const std::string logFile = daemon.file("vivaz.log");
    ASSERT_TRUE(daemon.waitForText(logFile, "Input file changed since the scan found it complete; it is left unread "
                                            "for a later pass, which judges it again: " +
                                                request));
    EXPECT_TRUE(gate.fired());
    ASSERT_TRUE(officeedit::rewriteKeepingTime(request, claimB.substr(static_cast<size_t>(half)), half));

    EXPECT_TRUE(daemon.waitForText(dir + "output.t01", "633,0,t01,", 20000)) << "claim B is answered";
    size_t total = 0;
    const std::vector<soaptest::ReceivedRequest> got = insurer->received(total);
    ASSERT_EQ(total, 1u) << "one claim went out";
    EXPECT_NE(got.front().value.find("Laval"), std::string::npos) << "claim B, whole:\n" << got.front().value;
    EXPECT_EQ(CDaemonUnderTest::read(dir + "_nput.t01"), claimB);
}

// A directory named input.d01, empty or holding a file, and then two claims under its suffix.
struct RefusedDirectoryCase {
    const char* name;
    bool holdsAFile;
};

void PrintTo(const RefusedDirectoryCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusedDirectoryCase kRefusedDirectories[] = {
    {"empty", false},
    {"holding_a_file", true},
};

class RefusedDirectory : public SpoolDaemon, public ::testing::WithParamInterface<RefusedDirectoryCase> {
protected:
    static bool exists(const std::string& path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0;
    }
    static bool isDirectory(const std::string& path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
};

// An empty directory is answered as failed and set aside; one holding a file stays where it is,
// unanswered, until the office removes it. Either way the two claims dropped under its suffix after
// it are answered, and nothing is left to hold back the next.
TEST_P(RefusedDirectory, NeverHoldsBackTheClaimsOfItsSuffix)
{
    const RefusedDirectoryCase& c = GetParam();
    const std::string dir = daemon.file("ins1") + "/";
    const std::string logFile = daemon.file("vivaz.log");
    // Made whole under another name, so that no scan sees it half made.
    ASSERT_EQ(::mkdir((dir + "folder").c_str(), 0777), 0);
    if (c.holdsAFile) std::ofstream(dir + "folder/claim.txt", std::ios::binary) << e2e::claimV2("000777");
    ASSERT_EQ(::rename((dir + "folder").c_str(), (dir + "input.d01").c_str()), 0);

    if (c.holdsAFile) {
        ASSERT_TRUE(daemon.waitForText(logFile, "Input file " + dir +
                                                    "input.d01 refused: it is a directory that is not empty; it is "
                                                    "left where it is, unanswered"));
        EXPECT_FALSE(exists(dir + "output.d01"));
        EXPECT_FALSE(exists(dir + "_nput.d01"));
        EXPECT_FALSE(exists(dir + "_utput.d01"));
        EXPECT_EQ(CDaemonUnderTest::read(dir + "input.d01/claim.txt"), e2e::claimV2("000777")) << "left as it is";
        // The office removes it.
        ASSERT_EQ(::unlink((dir + "input.d01/claim.txt").c_str()), 0);
        ASSERT_EQ(::rmdir((dir + "input.d01").c_str()), 0);
    } else {
        ASSERT_TRUE(daemon.waitForFile(dir + "output.d01", 20000));
        EXPECT_EQ(CDaemonUnderTest::read(dir + "output.d01"), "0,1001,d01,");
        EXPECT_TRUE(isDirectory(dir + "_nput.d01")) << "set aside";
    }

    scriptAnswer("000561"); // the insurer's answers, in the order the claims go out
    scriptAnswer("000562");
    for (const char* sequence : {"000561", "000562"}) {
        SCOPED_TRACE(sequence);
        std::ofstream(dir + "claim.tmp", std::ios::binary) << e2e::claimV2(sequence);
        ASSERT_EQ(::rename((dir + "claim.tmp").c_str(), (dir + "input.d01").c_str()), 0);
        ASSERT_TRUE(daemon.waitForText(dir + "output.d01", std::string(sequence).substr(3) + ",0,d01,", 20000))
            << "answered";
        EXPECT_TRUE(eventually([&] { return !exists(dir + "input.d01"); }, std::chrono::seconds(5)));
        EXPECT_EQ(CDaemonUnderTest::read(dir + "_nput.d01"), e2e::claimV2(sequence)) << "set aside";
        EXPECT_FALSE(exists(dir + "_utput.d01")) << "no guard";
    }
    EXPECT_EQ(insurer->requestCount(), 2u);
    EXPECT_EQ(CDaemonUnderTest::read(logFile).find("already exists"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SpoolDaemon, RefusedDirectory, ::testing::ValuesIn(kRefusedDirectories),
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
