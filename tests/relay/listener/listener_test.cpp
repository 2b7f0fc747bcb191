// tests/relay/listener/listener_test.cpp -- the listener thread on 127.0.0.1 with the line product:
// one client session per connection (plain and TLS), cancellation within a bounded time, a port
// in use stopping the process, ports outside 1-65535 refused, and its own session numbering.
#include "../session/line_product.h"
#include "support/test_certs.h"

#include "relay/listener/listener.h"
#include "relay/relay/relay.h"
#include "relay/sighandle/sighandle.h"
#include "relay/xsocket/xsocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace lineproduct;

namespace {

// Counts LineListener objects still alive; each listener deletes itself on its own thread after a
// cancel, so TearDown waits for this to reach zero before the next test starts.
std::atomic<int> liveListeners{0};

// Destroyed after the CListener part (bases go in reverse order), so the count drops only once
// the listener's own destructor, pause included, has finished.
struct LiveCount {
    LiveCount() { ++liveListeners; }
    ~LiveCount() { --liveListeners; }
};

// Listener of the line product: each accepted connection becomes a LineClientSession, and the
// server sessions come from a LinePool. It also records the last session id it was given and lets
// a test shorten the stop's wait.
class LineListener : public LiveCount, public CListener {
public:
    using CListener::CListener;
    // Called by CListener for each accepted connection, with the id it drew; every client session
    // gets the listener's m_pool, so all of them share one pool of server sessions.
    CClientSession* createClientSession(int fd, int sessionId) override
    {
        lastSessionId = sessionId;
        return new LineClientSession(fd, sessionId, getLog(), getCfg(), getSection().c_str(), m_pool);
    }
    CServerSessions* createServerSessions() override { return new LinePool(getLog(), getCfg()); }
    // The time the listener waits for its sessions at stop; the outliving-session test lowers it
    // to 200 ms so that a session is still running when the wait ends.
    unsigned long sessionEndLimitMs() override { return endLimitMs; }
    std::atomic<int> lastSessionId{0};
    unsigned long endLimitMs = 5000; // set before the thread starts
};

// Application that records what it saw when a listener reported its end (live session counts and
// how many reports) and then passes the report on to CRelay.
class TestRelay : public CRelay {
public:
    std::string copyrightMessage() override { return "Relay test"; }
    void onListenerFinal(CListener* listener) override
    {
        // The active counts are process-wide statics, so tests compare them with the baselines
        // taken in SetUp rather than with zero.
        clientsAtFinal = CClientSession::getActiveSessionCount();
        serversAtFinal = CServerSession::getActiveSessionCount();
        ++finals;
        CRelay::onListenerFinal(listener);
    }
    // Sets the bounds that getNextSessionId works with, so the numbering cases can choose between
    // the application's ids and the listener's own count.
    void setSessionRange(int min, int max)
    {
        m_minSessionId = min;
        m_maxSessionId = max;
    }
    std::atomic<int> finals{0};
    // Sessions alive when the listener reported its end.
    std::atomic<int> clientsAtFinal{-1};
    std::atomic<int> serversAtFinal{-1};
};

class ListenerTest : public ::testing::Test {
protected:
    // Resets signal_number because a failed bind sets it to -1. logThreadMode 0 gives the
    // "unthreaded mode" line that one test checks. The log goes into m_dir so that logText can
    // read it.
    void SetUp() override
    {
        CXSocket::initialize(1);
        signal_number = 0;
        m_cfg.setValue("", "logLevel", "6");
        m_cfg.setValue("", "logThreadMode", "0");
        m_cfg.setValue("", "logDirectory", m_dir.path());
        m_cfg.setValue("", "logFile", "listener.log");
        m_cfg.setValue("", "listenQueueLength", 100);
        m_cfg.setValue("", "StopPause", "0"); // the stop's pacing pauses, which these tests wait out
        m_cfg.setValue("", "ReleasePause", "0");
        m_cfg.setValue("Listener", "Address", "127.0.0.1");
        m_cfg.setValue("Listener", "ReadWriteTimeout", "5");
        // Destination D1 points at m_peer; a request line "D1|text" is routed there and answered
        // "ECHO:text".
        m_cfg.setValue("Destination D1", "Address", "127.0.0.1");
        m_cfg.setValue("Destination D1", "Port", std::to_string(m_peer.port()));
        m_cfg.setValue("Destination D1", "ReadWriteTimeout", "5");
        m_cfg.setValue("Destination D1", "IdleTime", "30");
        // Baselines of the process-wide session counts, taken before any listener of this test
        // exists.
        m_clients = CClientSession::getActiveSessionCount();
        m_servers = CServerSession::getActiveSessionCount();
    }
    void TearDown() override
    {
        // Stops a listener that the test left running, so that no thread outlives the fixture.
        if (m_listener != nullptr) stop();
        EXPECT_TRUE(eventually([] { return liveListeners.load() == 0; }, std::chrono::seconds(5)));
        signal_number = 0;
    }

    // Configures and starts a listener on port; false when configure refused it.
    bool start(const std::string& port)
    {
        m_cfg.setValue("Listener", "Port", port);
        // configure with index 1 reads the "Listener" section. The thread starts only when detach
        // returns 0.
        m_listener = new LineListener(&m_relay);
        if (m_listener->configure(&m_cfg, 1) != 1) return false;
        return m_listener->detach() == 0;
    }
    bool startListening()
    {
        // Waits until getBoundPort is non-zero, which means the socket is bound and connections
        // can be made.
        return start(std::to_string(loopback::closedPort())) &&
               eventually([&] { return m_listener->getBoundPort() != 0; }, std::chrono::seconds(5));
    }
    // Cancels the listener and waits for its end; the time that took.
    std::chrono::milliseconds stop()
    {
        // Waits for the client sessions to return to the baseline before the clock starts, so the
        // time measured covers only the listener's own stop.
        EXPECT_TRUE(
            eventually([&] { return CClientSession::getActiveSessionCount() == m_clients; }, std::chrono::seconds(5)));
        const auto begin = std::chrono::steady_clock::now();
        m_listener->cancel();
        // onListenerFinal is the only sign that the listener has finished; exactly one report is
        // expected.
        EXPECT_TRUE(eventually([&] { return m_relay.finals.load() == 1; }, std::chrono::seconds(5)));
        m_listener = nullptr; // deletes itself
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }
    std::string logText()
    {
        std::ifstream in(m_dir.file("listener.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Sends one request line and reads the single reply line.
    std::string ask(int fd, const std::string& line)
    {
        loopback::writeAll(fd, line + "\n");
        return readLine(fd);
    }

    testcerts::TempDir m_dir;
    CConfig m_cfg;
    LinePeer m_peer;
    TestRelay m_relay;
    LineListener* m_listener = nullptr;
    int m_clients = 0;
    int m_servers = 0;
};

TEST_F(ListenerTest, EachConnectionGetsItsOwnSessionThroughThePool)
{
    ASSERT_TRUE(startListening());
    // Two connections open at the same time must each get a separate session and reply.
    const int first = loopback::connectFd(m_listener->getBoundPort());
    const int second = loopback::connectFd(m_listener->getBoundPort());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(ask(first, "D1|one"), "ECHO:one");
    EXPECT_EQ(ask(second, "D1|two"), "ECHO:two");
    ::close(first);
    ::close(second);
    const int third = loopback::connectFd(m_listener->getBoundPort());
    EXPECT_EQ(ask(third, "D1|three"), "ECHO:three");
    ::close(third);
    // Each of the three requests reached the peer exactly once.
    EXPECT_EQ(m_peer.lines(), 3);
    // Ids come from the application: the first drawn at configure, one more per connection.
    EXPECT_EQ(m_listener->lastSessionId.load(), 3);
    stop();
    const std::string log = logText();
    EXPECT_NE(log.find("Logging in unthreaded mode"), std::string::npos);
    EXPECT_NE(log.find("CListener::run()"), std::string::npos);
    EXPECT_NE(log.find("CListener::terminateSessions()"), std::string::npos);
}

TEST_F(ListenerTest, TlsListenerServesAnOfficeWithAKnownCertificate)
{
    // The CA issues both the server's certificate and the office's; with SslVerify 1 the listener
    // checks the client's certificate against the same CA file.
    testcerts::TestCA ca{"Listener CA"};
    const std::string caFile = ca.writeCaFile(m_dir.path());
    const testcerts::IssuedFiles server = ca.issue(m_dir.path(), "server", testcerts::CertRequest());
    const testcerts::IssuedFiles office = ca.issue(m_dir.path(), "office", testcerts::CertRequest());
    m_cfg.setValue("Listener", "SslEnabled", "1");
    m_cfg.setValue("Listener", "SslCertificateFile", server.certFile);
    m_cfg.setValue("Listener", "SslPrivateKeyFile", server.keyFile);
    m_cfg.setValue("Listener", "SslCaCertificateFile", caFile);
    m_cfg.setValue("Listener", "SslVerify", "1");
    ASSERT_TRUE(startListening());

    CXSocket client;
    client.sslEnable(1);
    client.sslSetCertFile(office.certFile.c_str(), caFile.c_str(), office.keyFile.c_str());
    client.setConnectTimeout(5);
    client.setReadWriteTimeout(5);
    ASSERT_EQ(client.connect("127.0.0.1", m_listener->getBoundPort()), 0);
    ASSERT_GT(client.send("D1|tls\n", 0), 0);
    std::string answer;
    char chunk[256];
    // recv can return part of a line, so reading goes on until the newline arrives.
    while (answer.find('\n') == std::string::npos) {
        const int n = client.recv(chunk, sizeof chunk);
        ASSERT_GE(n, 0);
        answer.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(answer.substr(0, answer.find('\n')), "ECHO:tls");
    client.close();
}

TEST_F(ListenerTest, CancelStopsAnIdleListenerWithinBoundedTime)
{
    ASSERT_TRUE(startListening());
    const unsigned short port = m_listener->getBoundPort();
    // select polls once a second.
    EXPECT_LT(stop().count(), 3000);
    // Once stopped, the listening socket refuses new connections.
    EXPECT_LT(loopback::connectFd(port), 0) << "the listening socket is closed";
    // A plain cancel does not mark the process as stopping; only a bind failure sets -1.
    EXPECT_EQ(signal_number.load(), 0);
}

// A client session still waiting for its next request, holding an idle-capable server session,
// when the listener is cancelled: the listener tells the application only after both sessions
// are destroyed, and its log is closed after their last lines.
TEST_F(ListenerTest, ReportsItsEndOnlyAfterItsSessionsHaveGone)
{
    m_cfg.setValue("Listener", "IdleTime", "3");
    ASSERT_TRUE(startListening());
    const int office = loopback::connectFd(m_listener->getBoundPort());
    ASSERT_GE(office, 0);
    EXPECT_EQ(ask(office, "D1|held"), "ECHO:held");
    ASSERT_EQ(CClientSession::getActiveSessionCount(), m_clients + 1);
    m_listener->cancel();
    // Nine seconds is more than the default 5000 ms end limit, leaving time for both sessions to
    // be destroyed first.
    EXPECT_TRUE(eventually([&] { return m_relay.finals.load() == 1; }, std::chrono::seconds(9)));
    EXPECT_EQ(m_relay.clientsAtFinal.load(), m_clients);
    EXPECT_EQ(m_relay.serversAtFinal.load(), m_servers);
    m_listener = nullptr; // deletes itself
    ::close(office);
    const std::string log = logText();
    // rfind takes the last close in the log; nothing from a session's destruction may come after
    // it.
    const size_t closed = log.rfind("Log closed");
    ASSERT_NE(closed, std::string::npos) << log;
    // The last line of every session's destruction.
    EXPECT_EQ(log.find("CSession::destroyMsgBuffers()", closed), std::string::npos) << log;
    EXPECT_LT(log.rfind("Client session disconnected"), closed) << log;
}

// A session that outlives the listener's wait does not hold up the application's stop; the
// listener keeps pool and logger for it and frees them once it has ended.
TEST_F(ListenerTest, SessionOutlivingTheStopLimitKeepsPoolAndLogUntilItEnds)
{
    // A 30-second read timeout keeps the idle session waiting far beyond the 200 ms end limit, so
    // it is still alive when the stop gives up waiting.
    m_cfg.setValue("Listener", "ReadWriteTimeout", "30");
    ASSERT_TRUE(start(std::to_string(loopback::closedPort())));
    m_listener->endLimitMs = 200;
    ASSERT_TRUE(eventually([&] { return m_listener->getBoundPort() != 0; }, std::chrono::seconds(5)));
    const int office = loopback::connectFd(m_listener->getBoundPort());
    ASSERT_GE(office, 0);
    ASSERT_TRUE(
        eventually([&] { return CClientSession::getActiveSessionCount() == m_clients + 1; }, std::chrono::seconds(5)));
    const auto begin = std::chrono::steady_clock::now();
    m_listener->cancel();
    EXPECT_TRUE(eventually([&] { return m_relay.finals.load() == 1; }, std::chrono::seconds(9)));
    // The stop is reported within 3 s even though a session is still running.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count(),
              3000);
    m_listener = nullptr; // deletes itself once its session is gone
    // The report counts the session that is still running: one above the baseline.
    EXPECT_EQ(m_relay.clientsAtFinal.load(), m_clients + 1);
    EXPECT_NE(logText().find("sessions still running after the stop"), std::string::npos);
    EXPECT_EQ(logText().find("Log closed"), std::string::npos) << "the session still writes to it";
    ::close(office); // the waiting session reads the end of the connection and ends
    // Closing the connection ends the session, and only after that does the listener free its pool
    // and log and delete itself.
    EXPECT_TRUE(eventually([] { return liveListeners.load() == 0; }, std::chrono::seconds(9)));
    const std::string log = logText();
    EXPECT_LT(log.rfind("Client session disconnected"), log.rfind("Log closed")) << log;
}

TEST_F(ListenerTest, PortInUseStopsTheProcessAndWaitsForCancel)
{
    // Holds the port, so the listener's bind fails.
    loopback::Listener taken;
    ASSERT_TRUE(taken.ok());
    ASSERT_TRUE(start(std::to_string(taken.port())));
    EXPECT_TRUE(eventually([] { return signal_number.load() == -1; }, std::chrono::seconds(5)));
    // After the failed bind the listener stays alive until it is cancelled; stop() then performs
    // that cancel.
    EXPECT_EQ(m_relay.finals.load(), 0) << "the listener stays until it is cancelled";
    stop();
    EXPECT_NE(logText().find("in use"), std::string::npos);
}

TEST_F(ListenerTest, AddressThatIsNotDottedIpv4FailsTheBind)
{
    // A host name instead of a dotted IPv4 address makes the bind fail in the same way as a port
    // in use.
    m_cfg.setValue("Listener", "Address", "localhost.invalid");
    ASSERT_TRUE(start(std::to_string(loopback::closedPort())));
    EXPECT_TRUE(eventually([] { return signal_number.load() == -1; }, std::chrono::seconds(5)));
    stop();
}

struct PortCase {
    const char* name;
    const char* port;
    bool accepted;
};
// 65616 is 65536 + 80, so cutting it to 16 bits would give port 80; it must be refused rather than
// wrapped.
const PortCase kPortCases[] = {
    {"zero", "0", false},
    {"negative", "-1", false},
    {"above_16_bits", "65536", false},
    {"wraps_to_80", "65616", false},
    {"lowest", "1", true},
    {"highest", "65535", true},
};

class ListenerPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(ListenerPort, OnlyPortsFrom1To65535AreAccepted)
{
    testcerts::TempDir dir;
    CConfig cfg;
    cfg.setValue("", "logLevel", "1");
    cfg.setValue("", "logDirectory", dir.path());
    cfg.setValue("", "logFile", "listener.log");
    cfg.setValue("Listener 1", "Port", GetParam().port);
    {
        TestRelay relay;
        auto* listener = new LineListener(&relay);
        // errno is cleared so that nothing left from earlier calls can affect configure.
        errno = 0;
        EXPECT_EQ(listener->configure(&cfg, 1), GetParam().accepted ? 1 : 0);
        EXPECT_EQ(listener->getSection(), "Listener 1");
        if (!GetParam().accepted) {
            EXPECT_EQ(listener->getError(), 6027UL);
        }
        // The thread was never started, so the test deletes the listener itself; the count must
        // then be back to zero.
        delete listener;
    }
    EXPECT_EQ(liveListeners.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Listener, ListenerPort, ::testing::ValuesIn(kPortCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct HeaderCase {
    const char* name;
    const char* applicationName; // global values; null: not set
    const char* version;
    const char* header; // the line before "Log opened"; null: none
};
// With a version, the header reads "<name> version <version>, <section>", and index 2 gives the
// section "Listener 2". Without an application name, no header line is written.
const HeaderCase kHeaderCases[] = {
    {"name_alone", "Line Relay", nullptr, "Line Relay"},
    {"name_version_and_section", "Line Relay", "2.1", "Line Relay version 2.1, Listener 2"},
    {"no_name_no_header", nullptr, "2.1", nullptr},
};

class ListenerHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ListenerHeader, FromTheGlobalNameAndVersion)
{
    const HeaderCase& c = GetParam();
    testcerts::TempDir dir;
    CConfig cfg;
    cfg.setValue("", "logLevel", "1");
    cfg.setValue("", "logDirectory", dir.path());
    cfg.setValue("", "logFile", "listener.log");
    cfg.setValue("", "logThreadMode", "0");
    if (c.applicationName != nullptr) cfg.setValue("", "applicationName", c.applicationName);
    if (c.version != nullptr) cfg.setValue("", "version", c.version);
    cfg.setValue("Listener 2", "Port", "9000");
    {
        TestRelay relay;
        auto* listener = new LineListener(&relay);
        ASSERT_EQ(listener->configure(&cfg, 2), 1);
        delete listener;
    }
    std::ifstream in(dir.file("listener.log"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    const size_t opened = log.find("Log opened");
    ASSERT_NE(opened, std::string::npos) << log;
    const std::string rule(78, '=');
    // The header starts just after the 78-character rule and its newline and runs up to "Log
    // opened"; an empty slice means no header was written.
    const size_t start = log.find(rule) + rule.size() + 1;
    const std::string between = log.substr(start, opened - start);
    EXPECT_EQ(between, c.header != nullptr ? std::string(c.header) + "\n" : std::string()) << log;
}

INSTANTIATE_TEST_SUITE_P(Listener, ListenerHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct NumberingCase {
    const char* name;
    int minId;
    int maxId;
    int startAt; // the listener's current next id before drawing
    int expected;
};
// With a minimum of 1 the ids come from the application: configure drew 1, so the next is 2. With
// a minimum of 0 the listener counts on its own from startAt: 5 gives 6, and 10000 wraps round to
// 1.
const NumberingCase kNumberingCases[] = {
    {"from_application", 1, 9999, 0, 2}, // configure drew 1
    {"own_count_when_minimum_is_0", 0, 9999, 5, 6},
    {"own_count_wraps_after_10000", 0, 9999, 10000, 1},
};

class ListenerNumbering : public ::testing::TestWithParam<NumberingCase> {};

class NumberingListener : public LineListener {
public:
    using LineListener::LineListener;
    int draw(int current)
    {
        // Sets the listener's counter directly so that a case can start from any value, such as
        // 10000, without drawing that many ids.
        m_nextSessionId = current;
        return getNextSessionId();
    }
};

TEST_P(ListenerNumbering, NextSessionId)
{
    const NumberingCase& c = GetParam();
    testcerts::TempDir dir;
    CConfig cfg;
    cfg.setValue("", "logLevel", "1");
    cfg.setValue("", "logDirectory", dir.path());
    cfg.setValue("", "logFile", "listener.log");
    cfg.setValue("Listener", "Port", "9000");
    TestRelay relay;
    relay.setSessionRange(c.minId, c.maxId);
    auto* listener = new NumberingListener(&relay);
    ASSERT_EQ(listener->configure(&cfg, 1), 1);
    EXPECT_EQ(listener->getSection(), "Listener");
    EXPECT_EQ(listener->draw(c.startAt), c.expected);
    delete listener;
}

INSTANTIATE_TEST_SUITE_P(Listener, ListenerNumbering, ::testing::ValuesIn(kNumberingCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
