// tests/driver/rest/vivazlistener_test.cpp -- the REST listener's own behaviour on 127.0.0.1: one
// port per listener section with the REST settings of [Listener], a second listener on a port in
// use stopping the process, its bounds on connections (in all and per client address), HTTPS with
// the key-store certificate, a TLS set-up that fails stopping the process, and the key-store loader.
#include "rest_harness.h"
#include "support/fixture_dir.h"

#include "driver/codepage.h"

#include "support/keystore_maker.h"
#include "support/test_insurer.h"
#include "support/loopback.h"
#include "support/required_tool.h"
#include "support/test_certs.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

using namespace resttest;

namespace {

std::string claimBody(const std::string& destination)
{
    nlohmann::json request;
    request["destination"] = destination;
    request["input"] = fixtures::readCdanet("v4/01_shortest.txt");
    return request.dump();
}

// Listeners started by a test; TearDown stops the ones still running and waits for their end.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (pinsTheDay()) m_day.emplace(fixtureDay());
        signal_number = 0;
        m_cfg.setValue("", "logLevel", "6");
        m_cfg.setValue("", "logThreadMode", "0");
        m_cfg.setValue("", "logDirectory", m_dir.path());
        m_cfg.setValue("", "logFile", "rest.log");
        m_cfg.setValue("", "listenQueueLength", "100");
        m_cfg.setValue("", "StopPause", "0"); // the stop's pacing pauses, which these tests wait out
        m_cfg.setValue("", "ReleasePause", "0");
        m_cfg.setValue("Main", "PayloadType", "CDAnet");
        m_cfg.setValue("Listener", "sslEnabled", "0");
        m_cfg.setValue("Listener", "ReadWriteTimeout", "5");
        m_cfg.setValue("Destination ins1", "Payload", "cdanet4");
        m_insurer->setAnswer(fixtures::readCdanet("v4/11_shortest.txt"));
    }
    void TearDown() override
    {
        EXPECT_TRUE(eventually([] { return CClientSession::getActiveSessionCount() == 0; }, std::chrono::seconds(20)));
        for (CListener* listener : m_running) listener->cancel();
        const int expected = static_cast<int>(m_running.size());
        EXPECT_TRUE(eventually([&] { return m_relay.finals.load() == expected; }, std::chrono::seconds(20)));
        m_running.clear();
        // Each listener's destructor pauses after reporting; the configuration must outlive it.
        EXPECT_TRUE(eventually([] { return liveListeners.load() == 0; }, std::chrono::seconds(20)));
        signal_number = 0;
    }

    virtual bool pinsTheDay() const { return true; }

    // Configures listener n and starts it; null when configure refused it.
    TestListener* start(int n) { return launch(new TestListener(&m_relay, m_insurer), n); }
    template <class Listener>
    Listener* launch(Listener* listener, int n)
    {
        if (listener->configure(&m_cfg, n) != 1) {
            delete listener;
            return nullptr;
        }
        if (listener->detach() != 0) {
            delete listener;
            return nullptr;
        }
        m_running.push_back(listener);
        return listener;
    }
    HttpReply post(unsigned short port, const std::string& body)
    {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/dentalClaim";
        request.body = body;
        return exchange(request);
    }
    std::string logText()
    {
        std::ifstream in(m_dir.file("rest.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The fixtures' dates hold on a pinned day; certificates are checked against the real clock.
    std::optional<relayclock::ScopedNow> m_day;
    testcerts::TempDir m_dir;
    CConfig m_cfg;
    TestRelay m_relay;
    std::shared_ptr<Insurer> m_insurer = std::make_shared<Insurer>();
    std::vector<CListener*> m_running; // each deletes itself after cancel()
};

TEST_F(ListenerTest, TwoSectionsServeOnTheirOwnPortsWithThePathOfListener)
{
    const unsigned short first = loopback::closedPort();
    unsigned short second = loopback::closedPort();
    while (second == first) second = loopback::closedPort();
    m_cfg.setValue("Listener 1", "Port", std::to_string(first));
    m_cfg.setValue("Listener 2", "Port", std::to_string(second));
    m_cfg.setValue("Listener", "Path", "/claims");
    m_cfg.setValue("Listener 2", "Path", "/ignored");
    TestListener* one = start(1);
    TestListener* two = start(2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_TRUE(eventually([&] { return one->isServing() && two->isServing(); }, std::chrono::seconds(20)));
    for (unsigned short port : {first, second}) {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/claims";
        request.body = claimBody("ins1");
        const HttpReply reply = exchange(request);
        EXPECT_EQ(reply.status, 200) << "port " << port << ": " << reply.body;
        EXPECT_NE(reply.body.find("17,0,,"), std::string::npos) << reply.body;
    }
}

TEST_F(ListenerTest, SecondListenerOnAPortInUseStopsTheProcess)
{
    const unsigned short port = loopback::closedPort();
    m_cfg.setValue("Listener", "Port", std::to_string(port));
    m_cfg.setValue("Listener 2", "Port", std::to_string(port));
    TestListener* first = start(1);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(eventually([&] { return first->isServing(); }, std::chrono::seconds(20)));
    ::testing::internal::CaptureStderr();
    ASSERT_NE(start(2), nullptr);
    const bool stopped = eventually([&] { return m_relay.lastSignal.load() == -1; }, std::chrono::seconds(20));
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped) << "the process must be told to stop";
    EXPECT_EQ(signal_number.load(), -1);
    EXPECT_NE(logText().find("Address already in use"), std::string::npos) << logText();
    // Which listener could not listen where, in its log and to the operator who started the process
    // (not started in the background here: on standard error).
    const std::string where =
        "The REST listener of [Listener 2] cannot listen on 0.0.0.0:" + std::to_string(port) + ": Address already in use";
    EXPECT_NE(logText().find("> " + where), std::string::npos) << logText();
    EXPECT_EQ(console, where + "\n");
    // The first keeps serving until the application stops it.
    EXPECT_EQ(post(port, claimBody("ins1")).status, 200);
}

struct AddressCase {
    const char* name;
    const char* address;  // [Listener] Address; "" when not set
    bool servesLoopback2; // a client of 127.0.0.2 (another loopback address) is served
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

const AddressCase kAddressCases[] = {
    {"every_interface_by_default", "", true},
    {"only_the_address_given", "127.0.0.1", false},
};

class BindAddress : public ListenerTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(BindAddress, DecidesWhichAddressesAreServed)
{
    const AddressCase& c = GetParam();
    const unsigned short port = loopback::closedPort();
    m_cfg.setValue("Listener", "Port", std::to_string(port));
    if (*c.address != '\0') m_cfg.setValue("Listener", "Address", c.address);
    TestListener* listener = start(1);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(eventually([&] { return listener->isServing(); }, std::chrono::seconds(20))) << logText();
    EXPECT_EQ(post(port, claimBody("ins1")).status, 200);
    HttpRequest other;
    other.url = "http://127.0.0.2:" + std::to_string(port) + "/dentalClaim";
    other.body = claimBody("ins1");
    EXPECT_EQ(exchange(other).status == 200, c.servesLoopback2);
}

INSTANTIATE_TEST_SUITE_P(Cases, BindAddress, ::testing::ValuesIn(kAddressCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ListenerTest, AddressThatIsNotDottedStopsTheProcess)
{
    m_cfg.setValue("Listener", "Port", std::to_string(loopback::closedPort()));
    m_cfg.setValue("Listener", "Address", "localhost");
    ASSERT_NE(start(1), nullptr);
    ASSERT_TRUE(eventually([&] { return m_relay.lastSignal.load() == -1; }, std::chrono::seconds(20)));
    EXPECT_NE(logText().find("localhost is not a dotted IPv4 address"), std::string::npos) << logText();
}

// A listener whose hand-over of one connection throws.
class ThrowingListener : public TestListener {
public:
    using TestListener::TestListener;
    using TestListener::createClientSession;
    CClientSession* createClientSession(struct soap* connection, int sessionId) override
    {
        if (throwNext.exchange(false)) throw std::runtime_error("hand-over failed");
        return TestListener::createClientSession(connection, sessionId);
    }
    std::atomic<bool> throwNext{true};
};

TEST_F(ListenerTest, ExceptionInTheHandOverDropsThatConnectionOnly)
{
    const unsigned short port = loopback::closedPort();
    m_cfg.setValue("Listener", "Port", std::to_string(port));
    ThrowingListener* listener = launch(new ThrowingListener(&m_relay, m_insurer), 1);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(eventually([&] { return listener->isServing(); }, std::chrono::seconds(20)));
    const HttpReply dropped = post(port, claimBody("ins1"));
    EXPECT_NE(dropped.rc, CURLE_OK) << "the connection is closed without an answer: " << dropped.body;
    EXPECT_TRUE(eventually(
        [&] {
            return logText().find("REST connection dropped after an exception: hand-over failed") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << logText();
    EXPECT_EQ(post(port, claimBody("ins1")).status, 200);
}

// 1,000 connections that send nothing: at most MaxConnections (default 256) hold a thread at once,
// the rest wait in the backlog, and a real claim sent behind them all is answered once they go.
// The connections come from 127.0.0.1 alone, so its share is lifted to show the listener's own
// bound; that one client cannot hold them all is OneClientHoldsItsShareAndAnotherIsServed. (That a silent connection is
// cut off after the header's time is RestSession's test.)
TEST_F(ListenerTest, ThousandIdleConnectionsDoNotStopARealClaim)
{
    struct rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 1400) GTEST_SKIP() << "needs 1,400 descriptors";
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 1400);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    const unsigned short port = loopback::closedPort();
    m_cfg.setValue("Listener", "Port", std::to_string(port));
    // Longer than starting 256 sessions takes, under a sanitizer too.
    m_cfg.setValue("Listener", "ReadWriteTimeout", "30");
    m_cfg.setValue("Listener", "HeaderTimeout", "30");
    m_cfg.setValue("Listener", "MaxConnectionsPerClient", "1024");
    m_cfg.setValue("Listener", "listenQueueLength", "1024");
    m_cfg.setValue("", "logLevel", "3");
    TestListener* listener = start(1);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(eventually([&] { return listener->isServing(); }, std::chrono::seconds(20)));
    const long threadsBefore = processStatus("Threads:");
    const long memoryBefore = processStatus("VmRSS:");

    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = loopback::connectFd(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    std::atomic<bool> answered{false};
    std::string answer;
    std::thread office([&] {
        const std::string request = claimBody("ins1");
        const int fd = loopback::connectFd(port);
        loopback::writeAll(fd, "POST /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   std::to_string(request.size()) + "\r\n\r\n" + request);
        answer = loopback::readUpTo(fd, 1 << 16, 90000);
        ::close(fd);
        answered = true;
    });
    long mostThreads = 0;
    long mostMemory = 0;
    const bool limitReached = eventually(
        [&] {
            mostThreads = std::max(mostThreads, processStatus("Threads:"));
            mostMemory = std::max(mostMemory, processStatus("VmRSS:"));
            return logText().find("Serving 256 connections at once, the most allowed: new connections wait") !=
                   std::string::npos;
        },
        std::chrono::seconds(60));
    // Held a while at the limit: the count must stay there.
    const auto hold = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < hold) {
        mostThreads = std::max(mostThreads, processStatus("Threads:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(answered) << "the claim waits behind the idle connections";
    for (int fd : idle) ::close(fd);
    office.join();
    EXPECT_TRUE(limitReached) << "the limit was never reached";
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"output\":\"17,0,,"), std::string::npos) << answer;
    EXPECT_LE(mostThreads - threadsBefore, 256 + 8) << "threads beyond the listener's bound";
    EXPECT_LT(mostMemory - memoryBefore, kMemoryScale * 100 * 1024) << "kB more while the connections waited";
}

// Holds count connections from source to port that the server has not closed yet.
class HeldConnections {
public:
    HeldConnections() = default;
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;
    ~HeldConnections()
    {
        for (int fd : m_fds) ::close(fd);
    }
    bool open(const char* source, unsigned short port, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = loopback::connectFdFrom(source, port);
            if (fd < 0) return false;
            m_fds.push_back(fd);
            m_open.push_back(true);
        }
        return true;
    }
    // One byte of a request header on each connection still open; false once the server closed it.
    void drip()
    {
        for (size_t i = 0; i < m_fds.size(); ++i)
            m_open[i] = m_open[i] &&
                        ::send(m_fds[i], &kHead[m_sent % kHead.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
        ++m_sent;
    }
    // The connections the server has closed (end of file or reset), looked at without waiting.
    int closedByServer()
    {
        int closed = 0;
        for (size_t i = 0; i < m_fds.size(); ++i) {
            char buffer[256];
            const ssize_t got = ::recv(m_fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) m_open[i] = false;
            closed += m_open[i] ? 0 : 1;
        }
        return closed;
    }

private:
    inline static const std::string kHead = "POST /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: xxxxxxxxxxxxxxxx";
    std::vector<int> m_fds;
    std::vector<bool> m_open; // not yet seen closed by the server
    size_t m_sent = 0;
};

// One client (127.0.0.1) with 300 idle connections and 300 that drip their header a byte at a time
// holds its share (32) of the listener's connections, no more: the rest are closed at once, the
// refusals are logged once, and a claim from another client (127.0.0.2) is answered at once.
TEST_F(ListenerTest, OneClientHoldsItsShareAndAnotherIsServed)
{
    struct rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 1400)
        GTEST_SKIP() << "needs 1,400 descriptors (600 client ends, up to 600 server ends)";
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 1400);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    const unsigned short port = loopback::closedPort();
    m_cfg.setValue("Listener", "Port", std::to_string(port)); // every interface: 127.0.0.2 too
    m_cfg.setValue("Listener", "ReadWriteTimeout", "30");
    m_cfg.setValue("Listener", "HeaderTimeout", "30"); // the share alone must do it
    m_cfg.setValue("Listener", "listenQueueLength", "1024");
    m_cfg.setValue("", "logLevel", "3");
    TestListener* listener = start(1);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(eventually([&] { return listener->isServing(); }, std::chrono::seconds(20)));

    HeldConnections idle;
    HeldConnections dripping;
    ASSERT_TRUE(idle.open("127.0.0.1", port, 300));
    ASSERT_TRUE(dripping.open("127.0.0.1", port, 300));
    dripping.drip();
    const int closedAtOnce = 600 - 32;
    ASSERT_TRUE(eventually([&] { return idle.closedByServer() + dripping.closedByServer() >= closedAtOnce; },
                           std::chrono::seconds(15)))
        << idle.closedByServer() + dripping.closedByServer() << " closed";
    dripping.drip();

    const std::string request = claimBody("ins1");
    const auto begin = std::chrono::steady_clock::now();
    const int office = loopback::connectFdFrom("127.0.0.2", port);
    ASSERT_GE(office, 0);
    loopback::writeAll(office, "POST /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   std::to_string(request.size()) + "\r\n\r\n" + request);
    const std::string answer = loopback::readUpTo(office, 1 << 16, 30000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    ::close(office);
    RecordProperty("claim_ms_while_held", static_cast<int>(took.count()));
    std::cout << "[ figure   ] the claim from 127.0.0.2 took " << took.count() << " ms while 127.0.0.1 held "
              << 600 - idle.closedByServer() - dripping.closedByServer() << " of its 600 connections\n";
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"output\":\"17,0,,"), std::string::npos) << answer;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(idle.closedByServer() + dripping.closedByServer(), closedAtOnce) << "its share stays held";
    const std::string log = logText();
    const std::string refusal = "Client 127.0.0.1 holds 32 connections, its most: further ones are closed";
    EXPECT_NE(log.find(refusal), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find(refusal, log.find(refusal) + 1), std::string::npos) << "one line, not one per refusal";
}

// The share counts connections not yet answered: a session that has answered, though it lives on
// for its pause before letting its destination session go, no longer holds a place of its
// client's, so an office sending claims one after another is never refused.
TEST_F(ListenerTest, AnsweredConnectionsLeaveTheClientsShare)
{
    const unsigned short port = loopback::closedPort();
    m_cfg.setValue("Listener", "Port", std::to_string(port));
    m_cfg.setValue("Listener", "MaxConnectionsPerClient", "1");
    TestListener* listener = start(1);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(eventually([&] { return listener->isServing(); }, std::chrono::seconds(20)));

    for (int claim = 1; claim <= 5; ++claim) {
        const HttpReply reply = post(port, claimBody("ins1"));
        EXPECT_EQ(reply.status, 200) << "claim " << claim;
        EXPECT_NE(reply.body.find("\"output\":\"17,0,,"), std::string::npos) << "claim " << claim << ": " << reply.body;
    }
    EXPECT_EQ(logText().find("its most: further ones are closed"), std::string::npos);
}

// The driver's own listener, its pool making SOAP sessions.
class SoapListener : public LiveCount, public CVivazListener {
public:
    using CVivazListener::CVivazListener;
};

TEST_F(ListenerTest, ClaimTravelsThroughTheSoapSessionToTheInsurerAndBack)
{
    testcerts::TestCA ca("Insurer Test CA");
    const std::string caFile = ca.writeCaFile(m_dir.path(), "ca");
    const testcerts::IssuedFiles insurerFiles = ca.issue(m_dir.path(), "insurer", testcerts::CertRequest{});
    testcerts::CertRequest providerRequest;
    providerRequest.commonName = "Provider A";
    const testcerts::IssuedFiles provider = ca.issue(m_dir.path(), "provider", providerRequest);
    {
        std::ofstream out(m_dir.file("provider.pem"));
        std::ifstream cert(provider.certFile);
        std::ifstream key(provider.keyFile);
        out << cert.rdbuf() << key.rdbuf();
    }
    soaptest::InsurerOptions options;
    options.certFile = insurerFiles.certFile;
    options.keyFile = insurerFiles.keyFile;
    options.clientCaFile = caFile;
    soaptest::TestInsurer insurer(options);
    ASSERT_TRUE(insurer.start()) << insurer.error();
    insurer.pushReply(
        soaptest::ScriptedReply::response("CDANET4", cp850ToUtf8(fixtures::readCdanet("v4/11_shortest.txt"))));

    const unsigned short port = loopback::closedPort();
    m_cfg.setValue("Listener", "Port", std::to_string(port));
    m_cfg.setValue("Main", "RootDir", m_dir.path());
    m_cfg.setValue("Main", "ReadWriteTimeout", "5");
    m_cfg.setValue("Main", "ConnectTimeout", "5");
    m_cfg.setValue("Destination ins1", "CACertificateFile", caFile);
    m_cfg.setValue("Destination ins1", "CertificateFile", m_dir.file("provider.pem"));
    m_cfg.setValue("Destination ins1", "endPoint", insurer.endpoint());
    SoapListener* listener = launch(new SoapListener(&m_relay), 1);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(eventually([&] { return listener->isServing(); }, std::chrono::seconds(20)));

    const HttpReply reply = post(port, claimBody("ins1"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::optional<std::string> envelope = StrictOutputReader::read(reply.body);
    ASSERT_TRUE(envelope.has_value()) << reply.body;
    EXPECT_EQ(envelope->rfind("17,0,,", 0), 0u) << *envelope << "\n" << logText();
    EXPECT_NE(envelope->find("R\xC3\x89SEAU"), std::string::npos) << *envelope;
    ASSERT_TRUE(insurer.waitForRequests(1));
    EXPECT_EQ(insurer.received()[0].format, "CDANET4");
    insurer.stop();
}

const char* const kStorePassword = "store-pass";

// Made once for all test processes of this program: a provider key store holding the REST server
// identity (CN rest.example.test, for 127.0.0.1, by "REST Test CA"), an expired one of that CA
// whose CN contains the same text (expired.rest.example.test), and a decoy (CN decoy.example.test) by "Other Test CA"; the CA file ca.pem of the
// first CA; and files that are no usable store: empty, the store cut short in its first entry, text.
std::string buildStores(const std::string& dir)
{
    testcerts::TestCA restCa("REST Test CA");
    testcerts::TestCA otherCa("Other Test CA");
    testcerts::CertRequest rest;
    rest.commonName = "rest.example.test";
    testcerts::CertRequest expired = rest;
    expired.commonName = "expired.rest.example.test";
    expired.validFromDays = -20;
    expired.validToDays = -10;
    testcerts::CertRequest decoy;
    decoy.commonName = "decoy.example.test";
    if (restCa.issue(dir, "rest", rest).certFile.empty() || restCa.issue(dir, "expired", expired).certFile.empty() ||
        otherCa.issue(dir, "decoy", decoy).certFile.empty() || restCa.writeCaFile(dir, "ca").empty())
        return "cannot make the certificates";
    keystoretest::KeyStoreMaker store;
    for (const char* stem : {"decoy", "expired", "rest"}) {
        keystoretest::TestIdentity identity = keystoretest::readIdentity(dir, stem);
        if (!identity.cert) return std::string("cannot read back ") + stem;
        store.addPrivateKey(stem, identity, {});
    }
    const std::string error = store.writeStore(dir + "/providerkeys", kStorePassword);
    if (!error.empty()) return error;
    return keystoretest::writeUnusableStores(dir);
}

// HTTPS: the listener's identity comes from the provider key store.
class TlsListener : public ListenerTest {
protected:
    void SetUp() override
    {
        ListenerTest::SetUp();
        REQUIRE_TOOL("keytool");
        std::string error;
        m_stores = keystoretest::sharedFixtureDir("rest_tls", buildStores, error);
        ASSERT_FALSE(m_stores.empty()) << error;
        m_cfg.setValue("Main", "RootDir", m_stores);
        m_cfg.setValue("Main", "KeyStoreFile", "providerkeys");
        m_cfg.setValue("Main", "KeyStorePassword", kStorePassword);
        m_cfg.setValue("Listener", "sslEnabled", "1");
        m_cfg.setValue("Listener", "CertificateCN", "rest.example.test");
        m_port = loopback::closedPort();
        m_cfg.setValue("Listener", "Port", std::to_string(m_port));
    }
    bool pinsTheDay() const override { return false; }

    HttpReply postTls()
    {
        HttpRequest request;
        request.url = "https://127.0.0.1:" + std::to_string(m_port) + "/dentalClaim";
        request.body = claimBody("ins1");
        request.caFile = m_stores + "/ca.pem";
        return exchange(request);
    }
    TestListener* startServing()
    {
        TestListener* listener = start(1);
        if (listener != nullptr && !eventually([&] { return listener->isServing(); }, std::chrono::seconds(20)))
            return nullptr;
        return listener;
    }

    std::string m_stores;
    unsigned short m_port = 0;
};

TEST_F(TlsListener, ServesHttpsWithTheKeyStoreCertificate)
{
    ASSERT_NE(startServing(), nullptr) << logText();
    const HttpReply reply = postTls();
    ASSERT_EQ(reply.rc, CURLE_OK) << curl_easy_strerror(reply.rc);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind("{\"output\":\"17,", 0), 0u) << reply.body;
}

TEST_F(TlsListener, PlainRequestToTheTlsPortIsDroppedAndServingGoesOn)
{
    ASSERT_NE(startServing(), nullptr) << logText();
    const int plain = loopback::connectFd(m_port);
    ASSERT_GE(plain, 0);
    ASSERT_TRUE(loopback::writeAll(plain, "POST /dentalClaim HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"));
    const auto begin = std::chrono::steady_clock::now();
    const std::string answer = loopback::readUpTo(plain, 1 << 20, 10000);
    const auto took = std::chrono::steady_clock::now() - begin;
    ::close(plain);
    EXPECT_EQ(answer.find("HTTP/1.1"), std::string::npos) << "no plain answer on the TLS port";
    EXPECT_LT(took, std::chrono::seconds(4)) << "the failed handshake must close the connection";
    EXPECT_TRUE(eventually([&] { return logText().find("Error (70") != std::string::npos; }, std::chrono::seconds(20)))
        << logText();
    EXPECT_EQ(postTls().status, 200);
}

TEST_F(TlsListener, SilentClientDoesNotStallOthers)
{
    // A silent client holds its handshake for the whole time-out: far longer than the bound below.
    m_cfg.setValue("Listener", "ReadWriteTimeout", "30");
    ASSERT_NE(startServing(), nullptr) << logText();
    const int silent = loopback::connectFd(m_port); // connects, never says hello
    ASSERT_GE(silent, 0);
    const auto begin = std::chrono::steady_clock::now();
    const HttpReply reply = postTls();
    const auto took = std::chrono::steady_clock::now() - begin;
    ::close(silent);
    EXPECT_EQ(reply.status, 200) << curl_easy_strerror(reply.rc);
    EXPECT_LT(took, std::chrono::seconds(10)) << "the next office waited for the silent one";
}

// A key store whose REST identity (CN chained.rest.example.test) is signed by an intermediate CA
// under "REST Root CA"; the chain in the store runs up to the root, ca.pem holds the root alone.
std::string buildChainStore(const std::string& dir)
{
    testcerts::TestCA root("REST Root CA");
    testcerts::TestCA intermediate("REST Intermediate CA", root);
    testcerts::CertRequest request;
    request.commonName = "chained.rest.example.test";
    if (intermediate.issue(dir, "chained", request).certFile.empty() || root.writeCaFile(dir, "ca").empty())
        return "cannot make the certificates";
    keystoretest::TestIdentity identity = keystoretest::readIdentity(dir, "chained");
    if (!identity.cert) return "cannot read back the identity";
    keystoretest::KeyStoreMaker store;
    store.addPrivateKey("chained", identity, {intermediate.certificate(), root.certificate()});
    const std::string error = store.writeStore(dir + "/providerkeys", kStorePassword);
    if (!error.empty()) return error;
    return keystoretest::writeUnusableStores(dir);
}

class ChainedTlsListener : public TlsListener {
protected:
    void SetUp() override
    {
        TlsListener::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        m_stores = keystoretest::sharedFixtureDir("rest_tls_chain", buildChainStore, error);
        ASSERT_FALSE(m_stores.empty()) << error;
        m_cfg.setValue("Main", "RootDir", m_stores);
        m_cfg.setValue("Listener", "CertificateCN", "chained.rest.example.test");
    }
};

TEST_F(ChainedTlsListener, ClientThatTrustsOnlyTheRootVerifiesTheServer)
{
    ASSERT_NE(startServing(), nullptr) << logText();
    const HttpReply reply = postTls();
    ASSERT_EQ(reply.rc, CURLE_OK) << curl_easy_strerror(reply.rc);
    EXPECT_EQ(reply.status, 200);
}

// A silent client is dropped once the header's time (HeaderTimeout) has passed in its handshake,
// long before the read time-out.
TEST_F(TlsListener, SilentClientIsDroppedAfterTheHeaderTimeout)
{
    m_cfg.setValue("Listener", "ReadWriteTimeout", "30");
    m_cfg.setValue("Listener", "HeaderTimeout", "1");
    ASSERT_NE(startServing(), nullptr) << logText();
    const int silent = loopback::connectFd(m_port);
    ASSERT_GE(silent, 0);
    const auto begin = std::chrono::steady_clock::now();
    loopback::readUpTo(silent, 1, 10000); // returns when the server closes
    const auto took = std::chrono::steady_clock::now() - begin;
    ::close(silent);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4));
}

struct TlsFailureCase {
    const char* name;
    const char* keyStoreFile;
    const char* password;
    const char* cn;
    const char* reason; // on standard error; "<path>" stands for the key store's full name
    bool foreground;    // [Main] Foreground
};

void PrintTo(const TlsFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

const TlsFailureCase kTlsFailureCases[] = {
    {"missing_key_store", "nothere", kStorePassword, "rest.example.test", "Error 2 accessing Java keystore <path>",
     true},
    {"wrong_password", "providerkeys", "wrong", "rest.example.test", "Incorrect password for Java keystore <path>",
     true},
    {"no_certificate_named_by_CertificateCN", "providerkeys", kStorePassword, "nobody.example.test",
     "Could not find certificate with CN = nobody.example.test", true},
    {"empty_key_store", "providerkeys.empty", kStorePassword, "rest.example.test", "Java keystore <path> is empty",
     true},
    {"text_file_for_a_key_store", "providerkeys.txt", kStorePassword, "rest.example.test",
     "Java keystore <path> is not a Java key store (unknown magic number)", true},
    // The listener hands its reason to the application whatever the setting: the application sends it
    // to the command that started a daemon in the background, and, never detached here, writes it to
    // standard error.
    {"wrong_password_with_Foreground_0", "providerkeys", "wrong", "rest.example.test",
     "Incorrect password for Java keystore <path>", false},
};

class TlsSetUpFailure : public TlsListener, public ::testing::WithParamInterface<TlsFailureCase> {};

// A listener without its TLS identity never accepts a connection (nobody connects to a listener
// that would never answer) and stops the process as a failed bind does, with a line at level 1 and
// the reason to the operator who started the process.
TEST_P(TlsSetUpFailure, NeverAcceptsAndStopsTheProcess)
{
    const TlsFailureCase& c = GetParam();
    m_cfg.setValue("Main", "KeyStoreFile", c.keyStoreFile);
    m_cfg.setValue("Main", "KeyStorePassword", c.password);
    m_cfg.setValue("Listener", "CertificateCN", c.cn);
    m_cfg.setValue("", "logLevel", "1");
    m_relay.getConfig().setValue("Main", "Foreground", c.foreground ? "1" : "0");
    ::testing::internal::CaptureStderr();
    TestListener* listener = start(1);
    const int accepted = listener == nullptr ? 0
                                             : loopback::connectionsUntil(
                                                   m_port, [&] { return m_relay.lastSignal.load() == -1; }, 20000);
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(m_relay.lastSignal.load(), -1) << "the process must be told to stop";
    EXPECT_EQ(signal_number.load(), -1);
    EXPECT_FALSE(listener->isServing());
    EXPECT_EQ(accepted, 0) << "the port accepted connections";
    const int fd = loopback::connectFd(m_port);
    EXPECT_LT(fd, 0) << "the port must stay closed";
    if (fd >= 0) ::close(fd);
    EXPECT_NE(logText().find("The REST listener cannot set up TLS: its port is never opened and the daemon stops"),
              std::string::npos)
        << logText();
    std::string reason = c.reason;
    const size_t path = reason.find("<path>");
    if (path != std::string::npos) reason.replace(path, 6, m_stores + "/" + c.keyStoreFile);
    EXPECT_NE(console.find("The REST listener of [Listener] cannot set up TLS: " + reason + "\n"), std::string::npos)
        << console;
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsSetUpFailure, ::testing::ValuesIn(kTlsFailureCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct LoaderCase {
    const char* name;
    const char* keyStoreFile;
    const char* password;
    const char* cn;
    const char* issuer;
    const char* sslVerify;
    unsigned long result;
    const char* logged; // "<path>" stands for the key store's full name
};

void PrintTo(const LoaderCase& c, std::ostream* os)
{
    *os << c.name;
}

const LoaderCase kLoaderCases[] = {
    {"found", "providerkeys", kStorePassword, "rest.example.test", "", "1", 0, "REST certificate serial number: "},
    {"found_by_issuer", "providerkeys", kStorePassword, "example.test", "Other Test", "1", 0,
     "Found certificate with CN = example.test and Issuer = Other Test"},
    {"no_key_store_entry", "", kStorePassword, "rest.example.test", "", "1", 1001,
     "No KeyStoreFile entry found in configuration file."},
    {"missing_store", "nothere", kStorePassword, "rest.example.test", "", "1", 1013,
     "Error 2 accessing Java keystore <path>"},
    {"wrong_password", "providerkeys", "wrong", "rest.example.test", "", "1", 1013,
     "Incorrect password for Java keystore <path>"},
    {"empty_store", "providerkeys.empty", kStorePassword, "rest.example.test", "", "1", 1013,
     "Java keystore <path> is empty"},
    {"store_cut_short", "providerkeys.cut", kStorePassword, "rest.example.test", "", "1", 1013,
     "Java keystore <path> is cut short in entry 1"},
    {"text_file_for_a_store", "providerkeys.txt", kStorePassword, "rest.example.test", "", "1", 1013,
     "Java keystore <path> is not a Java key store (unknown magic number)"},
    {"not_found_verify_on", "providerkeys", kStorePassword, "nobody", "", "1", 1013,
     "Could not find certificate with CN = nobody"},
    {"not_found_verify_off", "providerkeys", kStorePassword, "nobody", "", "0", 0,
     "Could not find certificate with CN = nobody"},
    {"expired_passed_over_when_verifying", "providerkeys", kStorePassword, "expired.rest", "", "1", 1013,
     "Certificate is expired."},
    {"expired_taken_without_verifying", "providerkeys", kStorePassword, "expired.rest", "", "0", 0,
     "REST certificate serial number: "},
    {"issuer_mismatch", "providerkeys", kStorePassword, "rest.example.test", "Other Test", "1", 1013,
     "Could not find certificate with CN = rest.example.test and Issuer = Other Test"},
};

class KeyStoreLoader : public TlsListener, public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(KeyStoreLoader, ResultAndMessage)
{
    const LoaderCase& c = GetParam();
    m_cfg.setValue("Main", "KeyStoreFile", c.keyStoreFile);
    m_cfg.setValue("Main", "KeyStorePassword", c.password);
    m_cfg.setValue("Listener", "CertificateCN", c.cn);
    m_cfg.setValue("Listener", "CertificateIssuer", c.issuer);
    m_cfg.setValue("Listener", "SslVerify", c.sslVerify);
    TestListener listener(&m_relay, m_insurer); // configured, never started: nothing is installed
    ASSERT_EQ(listener.configure(&m_cfg, 1), 1);
    EXPECT_EQ(listener.loadCertKeyFromCertStore("ignored"), c.result);
    std::string logged = c.logged;
    const size_t path = logged.find("<path>");
    if (path != std::string::npos) logged.replace(path, 6, m_stores + "/" + c.keyStoreFile);
    EXPECT_NE(logText().find(logged), std::string::npos) << logText();
    // The password is blamed only where it is the reason.
    if (logged.find("Incorrect password") == std::string::npos) {
        EXPECT_EQ(logText().find("Incorrect password"), std::string::npos) << logText();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyStoreLoader, ::testing::ValuesIn(kLoaderCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
