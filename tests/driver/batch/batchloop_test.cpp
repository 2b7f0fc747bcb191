// tests/driver/batch/batchloop_test.cpp -- whole passes of the batch loop over a real submission
// directory: request files through file sessions and the destination pool to a fake insurer, the
// answers and handled names, the counters, the log lines, the failure envelope and the pauses.
#include "support/test_vivaz.h"
#include "support/fixture_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace batchtest {
namespace {

using BatchLoop = BatchTest;

// A version 2 claim goes out to the insurer in the CDANET4 format, and its answer comes back
// converted to version 2. The request file takes the handled name, the answer takes the output
// name, and no temporary answer is left.
TEST_F(BatchLoop, Version2ClaimToVersion4InsurerIsAnsweredAndMoved)
{
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2("000123") + "\r\n");

    vivaz.run();

    ASSERT_EQ(insurer.requests.size(), 1u);
    EXPECT_EQ(insurer.formats[0], "CDANET4");
    EXPECT_FALSE(exists("input.001"));
    EXPECT_FALSE(exists("_utput.001")) << "no temporary answer left";
    EXPECT_EQ(read("_nput.001"), claimV2("000123") + "\r\n") << "the request is kept as handled";
    const std::string answer = read("output.001");
    // The envelope in front of the message holds three values, each followed by a comma: the
    // claim's number without its leading zeros, 0 for success, and the input's extension. "123," +
    // "0," + "001," makes the 10 bytes cut off below.
    ASSERT_EQ(answer.substr(0, 10), "123,0,001,");
    // The rest of the answer is parsed as a response, with MessageDirection set to RESPONSE before
    // parse, so that its version field can be read.
    CPayloadCDAnet cdanet(1, nullptr, &vivaz.getConfig(), "answer");
    cdanet.setProperty("MessageDirection", "RESPONSE", 0);
    ASSERT_EQ(cdanet.parse(answer.substr(10)), 0u);
    EXPECT_EQ(cdanet.getPropertyInt("Version", 0), 2) << "answered in the office's version";
    EXPECT_EQ(cdanet.getPropertyInt("A04", 0), 11);

    EXPECT_EQ(vivaz.getFoundCount(), 0) << "the last pass (after the signal) found nothing";
    EXPECT_EQ(log->countFresh("[1] Found 1 input."), 1);
    EXPECT_EQ(log->countFresh("[1] Processed 1 transaction: 1 succeeded, 0 failed."), 1);
    EXPECT_EQ(log->countFresh("Signal 0 received."), 1);
    // pauses records each pause in milliseconds. There is 500 after the one request file, then one
    // 1000 step between passes, during which the signal arrives. The loop then runs one more pass
    // and stops without pausing again.
    EXPECT_EQ(vivaz.pauses, (std::vector<unsigned long>{500, 1000}));
}

// One pass over two files, one of which cannot be read as a claim. Both get an answer and a
// handled name, but only the readable one reaches the insurer.
TEST_F(BatchLoop, TwoRequestsInOnePassWithOneFailure)
{
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2("000001"));
    drop("input.002", "not a claim");

    // The pool is a temporary that lives until the end of this statement, so it is destroyed right
    // after the pass. runPass runs a single pass, with no signal and no pause between passes.
    vivaz.runPass(*std::make_unique<FakePool>(insurer, log->logger(), &vivaz.getConfig()));

    EXPECT_EQ(vivaz.getFoundCount(), 2);
    EXPECT_EQ(vivaz.getProcessedCount(), 2);
    EXPECT_EQ(vivaz.getSucceededCount(), 1);
    EXPECT_EQ(read("output.001").substr(0, 8), "1,0,001,");
    // The failure envelope has 0 for the number, because the text holds no claim, then 1001 as the
    // failure code and the extension 002, with nothing after it.
    EXPECT_EQ(read("output.002"), "0,1001,002,");
    EXPECT_TRUE(exists("_nput.001"));
    EXPECT_TRUE(exists("_nput.002"));
    EXPECT_EQ(insurer.requests.size(), 1u) << "a request that cannot be read never goes out";
    EXPECT_EQ(log->countFresh("Found 2 inputs."), 1);
    EXPECT_EQ(log->countFresh("Processed 2 transactions: 1 succeeded, 1 failed."), 1);
}

// Files left by an earlier run under the handled and output names do not stop a new request; both
// are overwritten by the new request's handling.
TEST_F(BatchLoop, LeftoverHandledRequestIsReplaced)
{
    TestVivaz& vivaz = start();
    drop("_nput.001", "an earlier claim");
    drop("output.001", "an earlier answer");
    drop("input.001", "garbage");

    vivaz.run();

    EXPECT_EQ(read("_nput.001"), "garbage");
    EXPECT_EQ(read("output.001"), "0,1001,001,");
}

// An exception from the send still ends in the failure envelope carrying the claim's number, 77.
// The request is moved to its handled name and counted as one failure.
TEST_F(BatchLoop, TransportExceptionStillWritesTheFailureEnvelope)
{
    TestVivaz& vivaz = start();
    insurer.throwOnSend = true;
    drop("input.001", claimV2("000077"));

    vivaz.run();

    EXPECT_EQ(read("output.001"), "77,1001,001,");
    EXPECT_TRUE(exists("_nput.001"));
    EXPECT_EQ(log->countFresh("ended by an exception"), 1);
    EXPECT_EQ(log->countFresh("Processed 1 transaction: 0 succeeded, 1 failed."), 1);
}

// A temporary answer left under _utput.001 keeps input.001 from being opened in both passes. Each
// pass logs the warning once, and nothing is sent, answered or counted.
TEST_F(BatchLoop, LeftoverTemporaryAnswerBlocksTheSubmissionInEveryPass)
{
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2());
    drop("_utput.001", "");
    vivaz.stopAtPause = 3; // after pass 1, its pause, and pass 2

    vivaz.run();

    EXPECT_TRUE(insurer.requests.empty());
    EXPECT_EQ(read("input.001"), claimV2()) << "the request is left untouched";
    EXPECT_FALSE(exists("output.001"));
    EXPECT_EQ(log->countFresh("Temporary output file " + path("_utput.001") +
                              " already exists. Are other VIVAZ instances running?"),
              2);
    EXPECT_EQ(log->countFresh("Processed"), 0) << "a submission that never opened is not processed";
}

// The signal arrives during the 500 ms pause after the first submission, so the pass stops there
// and the other file stays for later. Which file goes first depends on the directory's order,
// hence the check of either.
TEST_F(BatchLoop, SignalBeforeASubmissionLeavesTheRestForLater)
{
    TestVivaz& vivaz = start();
    drop("input.001", "one");
    drop("input.002", "two");
    vivaz.stopAtPause = 1; // during the pause after the first submission

    vivaz.run();

    EXPECT_EQ(vivaz.pauses, (std::vector<unsigned long>{500})) << "no pause between passes after the signal";
    const bool first = exists("output.001");
    EXPECT_NE(first, exists("output.002")) << "exactly one of the two was handled";
    EXPECT_TRUE(exists(first ? "input.002" : "input.001"));
    EXPECT_EQ(log->countFresh("Processed 1 transaction:"), 1);
}

// A pause of SleepSeconds=5 between passes is taken in steps of 1000 ms. The signal at the second
// step ends it, so only two of the five steps are taken; an empty directory logs no count.
TEST_F(BatchLoop, PauseBetweenPassesIsStepsOfOneSecondEndedBySignal)
{
    TestVivaz& vivaz = start("[Main]\nSleepSeconds=5\n");
    vivaz.stopAtPause = 2;

    vivaz.run();

    EXPECT_EQ(vivaz.pauses, (std::vector<unsigned long>{1000, 1000}));
    EXPECT_EQ(log->countFresh("Found"), 0) << "a missing or empty directory logs nothing";
    EXPECT_EQ(log->countFresh("Signal 0 received."), 1);
}

// SubmissionPause replaces the 500 ms taken after each request file; the 1000 that follows is a
// step of the pause between passes.
TEST_F(BatchLoop, PauseAfterEachRequestFileIsASetting)
{
    TestVivaz& vivaz = start("[Main]\nSubmissionPause=20\n");
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2("000123"));

    vivaz.run();

    EXPECT_TRUE(exists("output.001"));
    EXPECT_EQ(vivaz.pauses, (std::vector<unsigned long>{20, 1000}));
}

// input.001.bak names the request input.bak: while that does not exist the name is passed over
// without a try to open it, and reported once for as long as it stays.
TEST_F(BatchLoop, StrayNameIsPassedOverAndReportedOncePerAppearance)
{
    TestVivaz& vivaz = start();
    FakePool pool(insurer, log->logger(), &vivaz.getConfig());
    const std::string report = "File " + path("input.001.bak") + " is passed over: " + path("input.bak") +
                               ", the request file it names, does not exist.";
    drop("input.001.bak", "a backup");

    // Three passes run with the stray name in place: the report appears once, and nothing is
    // opened, answered or paused after.
    for (int pass = 0; pass < 3; ++pass) vivaz.runPass(pool);

    EXPECT_EQ(log->countFresh(report), 1) << log->fresh();
    EXPECT_EQ(log->countFresh("Couldn't open input file"), 0);
    EXPECT_TRUE(vivaz.pauses.empty()) << "no tries, no pause after a request";
    EXPECT_EQ(log->countFresh("Found"), 0);
    EXPECT_FALSE(exists("_utput.bak"));
    EXPECT_EQ(read("input.001.bak"), "a backup") << "left alone";

    // Taking the name away for one pass and bringing it back makes a new appearance, which is
    // reported again.
    ASSERT_EQ(::rename(path("input.001.bak").c_str(), path("kept.bak").c_str()), 0);
    vivaz.runPass(pool);
    ASSERT_EQ(::rename(path("kept.bak").c_str(), path("input.001.bak").c_str()), 0);
    vivaz.runPass(pool);
    EXPECT_EQ(log->countFresh(report), 2) << "reported again once it came back";
}

// Two names holding the same request: the request is handled once, and the other name then names
// no request file.
TEST_F(BatchLoop, RequestNamedTwiceIsHandledOnce)
{
    TestVivaz& vivaz = start();
    FakePool pool(insurer, log->logger(), &vivaz.getConfig());
    drop("input.bak", "not a claim");
    drop("input.001.bak", "a backup");

    // Both names lead to input.bak, which is found and answered once with the failure envelope,
    // since its text is no claim. Afterwards input.001.bak names a request that is gone, so it is
    // not tried.
    vivaz.runPass(pool);

    EXPECT_EQ(log->countFresh("Found 1 input."), 1);
    EXPECT_EQ(read("output.bak"), "0,1001,bak,");
    EXPECT_EQ(log->countFresh("Couldn't open input file"), 0);
    EXPECT_EQ(vivaz.pauses, (std::vector<unsigned long>{500}));
}

// The clock is pinned: every file session of the pass starts in the same second with the loop's
// one session id, and each still leaves dumps of its own.
TEST_F(BatchLoop, ClaimsOfOneSecondEachLeaveTheirOwnDumps)
{
    // The dumps get a directory of their own, made before start, so the listing below holds
    // nothing else; DumpMsgBuffers=1 turns dumping on.
    const std::string dumps = root.path() + "/dumps";
    ASSERT_EQ(::mkdir(dumps.c_str(), 0700), 0);
    TestVivaz& vivaz = start("[Main]\nDumpMsgBuffers=1\nDumpDir=" + dumps + "\n");
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    // The multiset of claims is compared with the dumps' contents to show each claim dumped
    // exactly once. An overwritten dump would leave one claim missing and another present twice.
    std::multiset<std::string> claims;
    for (const char* sequence : {"000001", "000002", "000003", "000004", "000005", "000006"}) {
        drop(std::string("input.") + sequence, claimV2(sequence));
        claims.insert(claimV2(sequence));
    }

    vivaz.runPass(*std::make_unique<FakePool>(insurer, log->logger(), &vivaz.getConfig()));

    ASSERT_EQ(insurer.requests.size(), 6u);
    std::multiset<std::string> requestDumps;
    int answerDumps = 0;
    DIR* dir = ::opendir(dumps.c_str());
    ASSERT_NE(dir, nullptr);
    // Request dumps are matched by a suffix in their name and read whole in binary; answer dumps
    // are only counted.
    while (const dirent* found = ::readdir(dir)) {
        const std::string name = found->d_name;
        if (name.find("_req_client_msg.dmp") != std::string::npos) {
            std::ifstream in(dumps + "/" + name, std::ios::binary);
            requestDumps.insert(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        if (name.find("_rsp_client_msg.dmp") != std::string::npos) ++answerDumps;
    }
    ::closedir(dir);
    EXPECT_EQ(requestDumps, claims) << "one request dump per claim, none overwritten";
    EXPECT_EQ(answerDumps, 6);
}

// A real logger on a file of its own, in direct mode, whose write throws once, from the first line
// holding trigger: an exception raised in the middle of a request's handling, where the batch loop
// logs.
class FaultyLog : public CLogger {
public:
    // Thread mode 0 writes each line on the calling thread, so the exception thrown by write
    // reaches the code that logged the line.
    FaultyLog(const std::string& dir, std::string trigger) : CLogger("faulty.log", dir.c_str()), m_trigger(trigger)
    {
        setThreadMode(0);
        setLevel(5);
        start();
    }
    using CLogger::write;
    // Only the first line holding the trigger throws. Every later line, including repeats of that
    // one, is written normally, so the loop's own report of the exception reaches the file.
    int write(logLevel level, const std::string& text, std::istream* stream, int sessionId) override
    {
        if (!m_thrown && text.find(m_trigger) != std::string::npos) {
            m_thrown = true;
            throw std::runtime_error("log write broke");
        }
        return CLogger::write(level, text, stream, sessionId);
    }
    bool thrown() const { return m_thrown; }

private:
    std::string m_trigger;
    bool m_thrown = false;
};

// A 1001-byte request is over MaxInputFileSize=1000, and the log line refusing it throws inside
// the handling. The loop still answers that request as failed, moves it, and goes on to input.002.
TEST_F(BatchLoop, ExceptionWhileOpeningAnswersThatRequestAsFailed)
{
    FaultyLog faulty(root.path(), "refused:");
    TestVivaz& vivaz = start("[Main]\nMaxInputFileSize=1000\n", &faulty);
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", std::string(1001, 'x')); // refused, and the log line saying so throws
    drop("input.002", claimV2("000123"));
    FakePool pool(insurer, &faulty, &vivaz.getConfig());

    EXPECT_NO_THROW(vivaz.runPass(pool));

    EXPECT_TRUE(faulty.thrown());
    EXPECT_EQ(read("output.001"), "0,1001,001,");
    EXPECT_TRUE(exists("_nput.001"));
    EXPECT_FALSE(exists("_utput.001"));
    EXPECT_EQ(read("output.002").substr(0, 10), "123,0,002,") << "the next request is still handled";
    EXPECT_EQ(vivaz.getProcessedCount(), 2);
    EXPECT_EQ(vivaz.getSucceededCount(), 1);
    // The log file is read back to show that the loop logged the exception through the same logger
    // after that logger's write had thrown.
    std::ifstream text(root.file("faulty.log"));
    const std::string logged((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("Handling of " + path("input.001") + " ended by an exception"), std::string::npos) << logged;
}

// Moving the request to its handled name fails, and the report of that failure throws. The
// temporary answer then stays as a guard, so the second pass neither resends input.001 nor
// overwrites the guard.
TEST_F(BatchLoop, ExceptionWhileClosingKeepsTheGuardAndTheLoopGoesOn)
{
    FaultyLog faulty(root.path(), "Couldn't rename input file");
    TestVivaz& vivaz = start("", &faulty);
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2("000001"));
    drop("input.002", claimV2("000002"));
    // A non-empty directory comes at the handled name while the first claim is out: the request
    // cannot be moved, and the log line saying so throws.
    insurer.onSend = [this](const std::string& request) {
        if (request.compare(12, 6, "000001") != 0) return; // A02: the first claim's
        ::mkdir(path("_nput.001").c_str(), 0777);
        drop("_nput.001/keep", "");
    };
    FakePool pool(insurer, &faulty, &vivaz.getConfig());

    EXPECT_NO_THROW(vivaz.runPass(pool));
    // The second pass shows that the guard still holds input.001 back.
    EXPECT_NO_THROW(vivaz.runPass(pool));

    EXPECT_TRUE(faulty.thrown());
    EXPECT_EQ(insurer.requests.size(), 2u) << "each claim went out once, never again";
    EXPECT_EQ(read("_utput.001").substr(0, 8), "1,0,001,") << "the answer stays as the guard";
    EXPECT_TRUE(exists("input.001"));
    EXPECT_EQ(read("output.002").substr(0, 8), "2,0,002,");
}

// A destination section whose directory does not exist is skipped without a log line, while the
// files of the other destination are still handled.
TEST_F(BatchLoop, MissingDestinationDirectoryIsSilent)
{
    TestVivaz& vivaz = start("[Destination absent]\nPayload=cdanet4\n");
    drop("input.001", "x");

    vivaz.run();

    EXPECT_TRUE(exists("output.001")) << "the other destination is still served";
    EXPECT_EQ(log->countFresh("absent"), 0);
}

} // namespace
} // namespace batchtest
