// tests/e2e/vivaz_insurer_e2e_test.cpp -- the built vivaz program against the test insurer over TLS
// with a client certificate and signed SOAP bodies: claims over REST and as request files, version
// translation both ways, code pages, retries after a fault, an error page and an empty answer.
#include "e2e_claims.h"
#include "support/daemon_under_test.h"
#include "support/loopback.h"
#include "support/insurer_pki.h"
#include "support/test_certs.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace {

using daemontest::CDaemonUnderTest;

using e2e::answerV4Utf8;
using e2e::claimV2;
using e2e::outputOf;

std::string postClaim(unsigned short port, const std::string& destination, const std::string& claim)
{
    return e2e::postClaim("http", port, destination, claim);
}

// The daemon and the test insurer over TLS with client certificates; with signing, WS-Security
// signed bodies both ways (signAnswerBody false: the insurer's signature leaves its Body out). Each
// test starts both.
class VivazAndInsurer : public ::testing::Test {
protected:
    void start(bool signing, bool signAnswerBody = true)
    {
        const testcerts::InsurerPki& pki = testcerts::InsurerPki::get();
        soaptest::InsurerOptions options = pki.tlsInsurer();
        options.security.enabled = signing;
        options.security.signAnswerBody = signAnswerBody;
        options.security.caFile = pki.caFile;
        options.security.certFile = pki.insurer.certFile;
        options.security.keyFile = pki.insurer.keyFile;
        insurer = std::make_unique<soaptest::TestInsurer>(options);
        ASSERT_TRUE(insurer->start()) << insurer->error();

        daemon.writeConfig("LogDir=" + daemon.root() + "\nLogLevel=5\nReadWriteTimeout=10\nConnectTimeout=5\n" +
                           "[Main]\nForeground=1\nRootDir=" + daemon.root() + "\nSleepSeconds=1\nMaxRetries=1\n" +
                           "[Listener]\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\nsslEnabled=0\n" +
                           "[Destination ins1]\nendPoint=" + insurer->endpoint() +
                           "\nPayload=cdanet4\nPrefix=AB%V\nIdleTime=30\n" + "CACertificateFile=" + pki.caFile +
                           "\nCertificateFile=" + pki.provider + "\n" +
                           (signing ? "WS-Security=1\nAuthentication=BinarySecurityToken\nSignMessageBody=1\n" : ""));
        ASSERT_EQ(::mkdir(daemon.file("ins1").c_str(), 0777), 0);
        e2e::startDaemon(daemon, port);
    }

    void TearDown() override
    {
        if (insurer) e2e::stopBoth(daemon, *insurer, HasFailure());
    }

    CDaemonUnderTest daemon{VIVAZ_BINARY};
    unsigned short port = loopback::closedPort();
    std::unique_ptr<soaptest::TestInsurer> insurer;
};

TEST_F(VivazAndInsurer, Version2ClaimOverRestIsAnsweredInVersion2)
{
    start(false);
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000123")));

    const std::string output = outputOf(postClaim(port, "ins1", claimV2("000123")));

    ASSERT_EQ(output.substr(0, 7), "123,0,,") << output;
    EXPECT_EQ(output.substr(7 + 18, 2), "02") << "the answer speaks the office's version";
    EXPECT_NE(output.find("R\xC3\x89SEAU"), std::string::npos) << "É arrives intact: " << output;
    ASSERT_EQ(insurer->received().size(), 1u);
    const soaptest::ReceivedRequest got = insurer->received()[0];
    EXPECT_EQ(got.format, "CDANET4");
    EXPECT_EQ(got.value.substr(0, 3), "AB4") << "the prefix, expanded for version 4";
}

TEST_F(VivazAndInsurer, RequestFileIsAnsweredInCodePage850)
{
    start(false);
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000045")));
    std::ofstream(daemon.file("ins1/input.001"), std::ios::binary) << claimV2("000045") << "\r\n";

    ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/output.001"), 20000));
    const std::string answer = CDaemonUnderTest::read(daemon.file("ins1/output.001"));
    EXPECT_EQ(answer.substr(0, 9), "45,0,001,") << answer;
    EXPECT_NE(answer.find("R\x90SEAU"), std::string::npos) << "code page 850 in the answer file";
    ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/_nput.001"))); // moved just after the answer
    EXPECT_EQ(CDaemonUnderTest::read(daemon.file("ins1/_nput.001")), claimV2("000045") + "\r\n");
    struct stat st;
    EXPECT_NE(::stat(daemon.file("ins1/_utput.001").c_str(), &st), 0);
}

TEST_F(VivazAndInsurer, SignedRequestFileIsAnsweredAndMoved)
{
    start(true);
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000046")));
    std::ofstream(daemon.file("ins1/input.002"), std::ios::binary) << claimV2("000046");

    ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/output.002"), 20000));
    const std::string answer = CDaemonUnderTest::read(daemon.file("ins1/output.002"));
    EXPECT_EQ(answer.substr(0, 9), "46,0,002,") << answer;
    EXPECT_NE(answer.find("R\x90SEAU"), std::string::npos) << "the signed answer's É arrives intact";
    EXPECT_TRUE(daemon.waitForFile(daemon.file("ins1/_nput.002"), 1000));
    ASSERT_EQ(insurer->received().size(), 1u);
    EXPECT_TRUE(insurer->received()[0].bodySigned) << "the insurer verified the signed body";
}

TEST_F(VivazAndInsurer, ServerFaultIsRetriedOnce)
{
    start(true);
    insurer->pushReply(soaptest::ScriptedReply::fault("SOAP-ENV:Server", "Busy"));
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000007")));

    const std::string output = outputOf(postClaim(port, "ins1", claimV2("000007")));

    EXPECT_EQ(output.substr(0, 5), "7,0,,") << output;
    EXPECT_EQ(insurer->received().size(), 2u);
}

// The insurer's signature covers its Timestamp alone, and its Body says anything: the office gets
// the failure, the claim is not sent again, and the answer is kept whole in the listener's log.
TEST_F(VivazAndInsurer, AnswerSignedBesideItsBodyIsRefusedOnce)
{
    start(true, false);
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000013")));

    EXPECT_EQ(outputOf(postClaim(port, "ins1", claimV2("000013"))), "13,1001,,");
    EXPECT_EQ(insurer->received().size(), 1u);
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"),
                                   "refused (the insurer's signature does not cover the SOAP Body)"));
}

// How many times text stands in the daemon's log file name.
int occurrences(const CDaemonUnderTest& daemon, const char* name, const std::string& text)
{
    const std::string log = CDaemonUnderTest::read(daemon.file(name));
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

// An answer with a second Body after its own: an Envelope holds one Body, so the office gets the
// failure, the claim is not sent again, and the answer is kept whole in the log.
TEST_F(VivazAndInsurer, AnswerHoldingASecondBodyIsRefusedOnce)
{
    start(false);
    insurer->pushReply(soaptest::ScriptedReply::raw(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:zuv=\"urn:rara:v1\"><SOAP-ENV:Body>"
        "<zuv:response><zuv:Format>CDANET4</zuv:Format><zuv:Value>" +
        answerV4Utf8("000014") +
        "</zuv:Value></zuv:response></SOAP-ENV:Body><SOAP-ENV:Body><zuv:response><zuv:Format>CDANET4</zuv:Format>"
        "<zuv:Value>FORGED</zuv:Value></zuv:response></SOAP-ENV:Body></SOAP-ENV:Envelope>"));

    EXPECT_EQ(outputOf(postClaim(port, "ins1", claimV2("000014"))), "14,1001,,");
    EXPECT_EQ(insurer->received().size(), 1u);
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"),
                                   "Answer to request 14 refused (the Envelope holds more than one Body); it is not "
                                   "passed on"));
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), "Refused answer"));
}

// An answer the daemon cannot read is tried again, but every copy is kept whole in the log, after the
// line that says why the attempt failed, the last one's too.
TEST_F(VivazAndInsurer, UnreadableAnswerIsTriedAgainAndLoggedWholeEachTime)
{
    start(false);
    const soaptest::ScriptedReply unreadable = soaptest::ScriptedReply::raw(
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:zuv=\"urn:rara:v1\"><SOAP-ENV:Body><zuv:other>Montant refuse</zuv:other></SOAP-ENV:Body>"
        "</SOAP-ENV:Envelope>");
    insurer->pushReply(unreadable);
    insurer->pushReply(unreadable);

    EXPECT_EQ(outputOf(postClaim(port, "ins1", claimV2("000016"))), "16,1001,,");
    EXPECT_EQ(insurer->received().size(), 2u);
    ASSERT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), "Error (1043): Invalid characters"));
    EXPECT_EQ(occurrences(daemon, "vivaz_rest.log", "Error (7039): SOAP: SOAP version mismatch or no SOAP message"), 2);
    EXPECT_EQ(occurrences(daemon, "vivaz_rest.log",
                          "Answer to request 16 refused (the daemon cannot read it: SOAP: SOAP version mismatch or no "
                          "SOAP message); it is not passed on"),
              2);
    EXPECT_EQ(occurrences(daemon, "vivaz_rest.log", "Refused answer"), 2);
}

// A web server in front of the insurer answers the first attempt with 503 and its page: on a
// destination whose answers must be signed, the status decides (the claim is tried again), not the
// signature a page that is no SOAP message cannot carry; the signed answer to the second attempt
// reaches the office.
TEST_F(VivazAndInsurer, ErrorPageOfASignedDestinationIsRetriedByItsStatus)
{
    start(true);
    insurer->pushReply(
        soaptest::ScriptedReply::status(503, "<html><body>Service Unavailable</body></html>", "text/html"));
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000017")));

    const std::string output = outputOf(postClaim(port, "ins1", claimV2("000017")));

    EXPECT_EQ(output.substr(0, 6), "17,0,,") << output;
    EXPECT_NE(output.find("R\xC3\x89SEAU"), std::string::npos) << "the signed answer: " << output;
    EXPECT_EQ(insurer->requestCount(), 2u);
    const char* const named = "Error (7503): HTTP: 503 Service Unavailable";
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), named));
    // Each attempt starts by naming its endpoint: the status stands before the second one's. (The
    // logs are shown whole when the test fails.)
    const std::string log = CDaemonUnderTest::read(daemon.file("vivaz_rest.log"));
    const size_t firstAttempt = log.find("SOAP Endpoint=");
    const size_t retry = firstAttempt == std::string::npos ? firstAttempt
                                                           : log.find("SOAP Endpoint=", firstAttempt + 1);
    EXPECT_EQ(occurrences(daemon, "vivaz_rest.log", "SOAP Endpoint="), 2);
    EXPECT_EQ(occurrences(daemon, "vivaz_rest.log", named), 1);
    EXPECT_LT(log.find(named), retry) << "the status is named before the retry";
    EXPECT_EQ(occurrences(daemon, "vivaz_rest.log", "refused"), 0);
}

// The same for a request file, whose session logs into the daemon's own log.
TEST_F(VivazAndInsurer, ErrorPageOfASignedDestinationIsRetriedByItsStatusForARequestFile)
{
    start(true);
    insurer->pushReply(
        soaptest::ScriptedReply::status(503, "<html><body>Service Unavailable</body></html>", "text/html"));
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000047")));
    std::ofstream(daemon.file("ins1/input.003"), std::ios::binary) << claimV2("000047");

    ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/output.003"), 20000));
    const std::string answer = CDaemonUnderTest::read(daemon.file("ins1/output.003"));
    EXPECT_EQ(answer.substr(0, 9), "47,0,003,") << answer;
    EXPECT_EQ(insurer->requestCount(), 2u);
    EXPECT_EQ(occurrences(daemon, "vivaz.log", "Error (7503): HTTP: 503 Service Unavailable"), 1);
    EXPECT_EQ(occurrences(daemon, "vivaz.log", "refused"), 0);
}

TEST_F(VivazAndInsurer, EmptyAnswerFailsAndNeverRepeatsThePreviousOne)
{
    start(false);
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000001")));
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", ""));

    EXPECT_EQ(outputOf(postClaim(port, "ins1", claimV2("000001"))).substr(0, 5), "1,0,,");
    EXPECT_EQ(outputOf(postClaim(port, "ins1", claimV2("000002"))), "2,1001,,");
}

// An answer nested as deep as the SOAP reader allows is read on the session's own (small) stack:
// the office gets the failure, and the daemon goes on serving.
TEST_F(VivazAndInsurer, AnswerNestedToTheReadersLimitFailsAndServingGoesOn)
{
    start(true);
    const int levels = 9990;
    std::string nested;
    for (int i = 0; i < levels; ++i) nested += "<a>";
    for (int i = 0; i < levels; ++i) nested += "</a>";
    const soaptest::ScriptedReply deep = soaptest::ScriptedReply::raw(
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Header>" +
        nested + "</SOAP-ENV:Header><SOAP-ENV:Body>" + nested + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
    // Unsigned, it fails the daemon's signature check: refused, and the claim not sent again.
    insurer->pushReply(deep);
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000012")));

    EXPECT_NE(outputOf(postClaim(port, "ins1", claimV2("000011"))).substr(0, 5), "11,0,");
    EXPECT_EQ(outputOf(postClaim(port, "ins1", claimV2("000012"))).substr(0, 5), "12,0,");
    EXPECT_EQ(insurer->requestCount(), 2u);
}

} // namespace

namespace {

// The office's whole answer to a claim posted while the daemon is told to stop.
class StopDuringAClaim : public VivazAndInsurer {
protected:
    // Posts a claim, sends SIGTERM once the insurer holds it, and waits for the answer and the end.
    void claimThenStop(soaptest::ScriptedReply reply)
    {
        start(false);
        insurer->pushReply(std::move(reply));
        std::thread office([this] { answer = postClaim(port, "ins1", claimV2("000321")); });
        ASSERT_TRUE(insurer->waitForRequests(1, 10000));
        const auto stopAt = std::chrono::steady_clock::now();
        daemon.signal(SIGTERM);
        office.join();
        exitStatus = daemon.waitForExit(30000);
        stopTook = std::chrono::steady_clock::now() - stopAt;
    }

    // The insurer's answer, sent delayMs after the request arrived.
    static soaptest::ScriptedReply answerAfter(int delayMs)
    {
        return soaptest::ScriptedReply::delayed(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000321")),
                                                delayMs);
    }

    std::string answer;
    int exitStatus = -1;
    std::chrono::steady_clock::duration stopTook{};
};

// The insurer answers within the daemon's bounded stop: the office gets that answer (or, should the
// stop end the exchange first, the failure envelope), always whole, and the daemon ends as a
// success with its logs closed.
TEST_F(StopDuringAClaim, SlowInsurerWithinTheStopStillAnswersTheOffice)
{
    claimThenStop(answerAfter(3000));
    ASSERT_FALSE(answer.empty()) << "the office got no answer";
    EXPECT_EQ(answer.back(), '}') << "a whole JSON answer: " << answer;
    const std::string output = outputOf(answer);
    EXPECT_TRUE(output.rfind("321,0,,", 0) == 0 || output == "321,1001,,") << output;
    EXPECT_EQ(exitStatus, 0);
    EXPECT_LT(stopTook, std::chrono::seconds(15));
    for (const char* log : {"vivaz.log", "vivaz_rest.log"})
        EXPECT_NE(CDaemonUnderTest::read(daemon.file(log)).find("Log closed"), std::string::npos) << log;
}

// The insurer would answer only long after the daemon's bounded stop, or drips its answer a byte at
// a time so that no read time-out expires: the stop ends the SOAP exchange, the office gets the
// failure envelope rather than a closed connection, and the daemon ends in time.
TEST_F(StopDuringAClaim, InsurerSlowerThanTheStopGivesTheFailureEnvelope)
{
    claimThenStop(answerAfter(60000));
    EXPECT_EQ(outputOf(answer), "321,1001,,") << answer;
    EXPECT_EQ(exitStatus, 0);
    EXPECT_LT(stopTook, std::chrono::seconds(15));
}

TEST_F(StopDuringAClaim, DrippingInsurerGivesTheFailureEnvelope)
{
    claimThenStop(
        soaptest::ScriptedReply::dripped(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000321")), 500));
    EXPECT_EQ(outputOf(answer), "321,1001,,") << answer;
    EXPECT_EQ(exitStatus, 0);
    EXPECT_LT(stopTook, std::chrono::seconds(15));
    EXPECT_NE(CDaemonUnderTest::read(daemon.file("vivaz_rest.log")).find("SOAP call ended: the daemon is stopping"),
              std::string::npos);
}

// A request file in flight when the stop comes is answered as failed, whole, and moved like any
// handled request; the daemon ends in time.
TEST_F(StopDuringAClaim, RequestFileInFlightIsAnsweredAsFailed)
{
    start(false);
    insurer->pushReply(
        soaptest::ScriptedReply::dripped(soaptest::ScriptedReply::response("CDANET4", answerV4Utf8("000047")), 500));
    std::ofstream(daemon.file("ins1/input.007"), std::ios::binary) << claimV2("000047");
    ASSERT_TRUE(insurer->waitForRequests(1, 20000));
    const auto stopAt = std::chrono::steady_clock::now();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(30000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(15));

    EXPECT_EQ(CDaemonUnderTest::read(daemon.file("ins1/output.007")), "47,1001,007,");
    EXPECT_EQ(CDaemonUnderTest::read(daemon.file("ins1/_nput.007")), claimV2("000047"));
    struct stat st;
    EXPECT_NE(::stat(daemon.file("ins1/_utput.007").c_str(), &st), 0) << "no guard left behind";
    EXPECT_NE(::stat(daemon.file("ins1/input.007").c_str(), &st), 0);
    EXPECT_NE(CDaemonUnderTest::read(daemon.file("vivaz.log")).find("SOAP call ended: the daemon is stopping"),
              std::string::npos);
    EXPECT_EQ(insurer->requestCount(), 1u) << "not tried again";
}

} // namespace
