// tests/e2e/vivaz_spool_e2e_test.cpp -- the built vivaz program against hostile request files and
// forged sequences: a FIFO named input.* is answered and moved aside without hanging the batch loop,
// SIGTERM still stops the daemon, and a claim whose A02 holds commas is answered as failed with
// sequence 0 both as a request file and over REST, while sound claims go on being answered.
#include "e2e_claims.h"
#include "support/daemon_under_test.h"
#include "support/insurer_pki.h"
#include "support/loopback.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

using daemontest::CDaemonUnderTest;

// The daemon (REST over plain HTTP) and the test insurer over TLS with a client certificate.
class SpoolDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        const testcerts::InsurerPki& pki = testcerts::InsurerPki::get();
        insurer = std::make_unique<soaptest::TestInsurer>(pki.tlsInsurer());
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
    static bool isFifo(const std::string& path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    }

    CDaemonUnderTest daemon{VIVAZ_BINARY};
    unsigned short port = loopback::closedPort();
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
