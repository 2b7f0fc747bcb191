// tests/relay/session/serversession_test.cpp -- a server session against a real destination on
// 127.0.0.1: where it connects (URL, address and port, routes), connection tries, forwarding and
// answer, response errors handed to the client, echo mode, and what idle() does.
#include "line_product.h"
#include "support/test_certs.h"

#include "relay/xsocket/xsocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

using namespace lineproduct;

namespace {

// Every test in this file writes its destination keys under this section, and makeSession hands
// the same name to each session it builds.
const char* const kSection = "Destination D1";

// Each test gets a fresh CConfig, a temporary directory, a LinePeer listening on loopback and a
// client session; the client is configured but never run.
class ServerSessionTest : public ::testing::Test {
protected:
    // The socket layer is initialised once per suite, before any session in it is made.
    static void SetUpTestSuite() { CXSocket::initialize(0); }

    void SetUp() override
    {
        // The logger is shared across tests, so it is cleared here; count() then sees only the
        // lines written by the current test.
        m_log.clear();
        // Short connect and read/write timeouts keep a failed connect or read from blocking a test
        // for long.
        m_cfg.setValue(kSection, "ConnectTimeout", "5");
        m_cfg.setValue(kSection, "ReadWriteTimeout", "5");
        // The requesting office: configured for its buffers, never run.
        m_client = std::make_unique<LineClientSession>(-1, 3, &m_log, &m_cfg, "Listener", nullptr);
        // configure gives the client its payload buffers. request() writes into them, and the
        // server session reports its response errors to this client.
        m_client->configure();
    }

    // The client is attached before configure and connect, so any error from connect also reaches
    // m_client->getResponseError(). Shared ownership is the form in which idle() can keep a
    // session; the not-shared test below shows a plain object being disconnected instead.
    std::shared_ptr<LineServerSession> makeSession(int sessionId = 7)
    {
        auto session = std::make_shared<LineServerSession>("D1", sessionId, &m_log, &m_cfg, kSection);
        session->setClient(m_client.get());
        return session;
    }
    // Sets the text of the client's input payload, which the session's sendRequest forwards to the
    // destination.
    void request(const std::string& line) { m_client->getInputPayload()->str(line); }
    // The file is written in binary so that "\r\n" survives unchanged. The full path is returned,
    // ready to be used as a configuration value.
    std::string file(const std::string& name, const std::string& text)
    {
        std::ofstream(m_dir.file(name), std::ios::binary) << text;
        return m_dir.file(name);
    }
    // Counts the occurrences of needle in the shared log since SetUp cleared it.
    int count(const std::string& needle) { return m_log.count(needle); }

    testcerts::TempDir m_dir;
    RecordingLogger& m_log = sharedLog();
    CConfig m_cfg;
    // The peer answers each line with "ECHO:" plus that line and counts the connections it
    // accepts; the forwarding tests rely on both.
    LinePeer m_peer;
    std::unique_ptr<LineClientSession> m_client;
};

// Where the session connects, by what the destination's section says. "PEER" in a value stands for
// the destination's port, "CLOSED" for a port where nothing listens.
struct AddressCase {
    // This name also becomes the suffix of the parameterised test name.
    const char* name;
    const char* url;
    const char* address;
    const char* port;
    const char* routeLine; // null: no route file
    const char* routes;    // value of Routes, null for none
    unsigned long error;   // 0: connected to the peer
    int attempts;          // "connecting to" lines
};

const AddressCase kAddressCases[] = {
    {"nothing_configured", nullptr, nullptr, nullptr, nullptr, nullptr, 6021, 0},
    {"address_and_port", nullptr, "127.0.0.1", "PEER", nullptr, nullptr, 0, 1},
    {"url", "http://127.0.0.1:PEER/claims", nullptr, nullptr, nullptr, nullptr, 0, 1},
    {"port_replaces_url_port", "http://127.0.0.1:CLOSED/claims", nullptr, "PEER", nullptr, nullptr, 0, 1},
    {"address_without_port", nullptr, "127.0.0.1", nullptr, nullptr, nullptr, 6021, 0},
    {"port_out_of_range", nullptr, "127.0.0.1", "70000", nullptr, nullptr, 6021, 0},
    {"route_file", nullptr, nullptr, nullptr, "D1 127.0.0.1 PEER 1", nullptr, 0, 1},
    {"route_file_other_case", nullptr, nullptr, nullptr, "d1 127.0.0.1 PEER 1", nullptr, 0, 1},
    {"routes_switched_off", nullptr, nullptr, nullptr, "D1 127.0.0.1 PEER 1", "0", 6021, 0},
    {"route_for_other_destination", nullptr, nullptr, nullptr, "D2 127.0.0.1 PEER 1", nullptr, 6021, 0},
    {"malformed_route_line", nullptr, nullptr, nullptr, "D1 127.0.0.1 PEER", nullptr, 6018, 0},
    {"address_key_wins_over_routes", nullptr, "127.0.0.1", "PEER", "D1 127.0.0.1 CLOSED 1", nullptr, 0, 1},
};

class ServerSessionAddress : public ServerSessionTest, public ::testing::WithParamInterface<AddressCase> {
protected:
    std::string fill(std::string text)
    {
        // The closed port is worked out once and reused for every "CLOSED" in the text.
        const std::string closed = std::to_string(loopback::closedPort());
        for (size_t at; (at = text.find("PEER")) != std::string::npos;)
            text.replace(at, 4, std::to_string(m_peer.port()));
        // 6 is the length of "CLOSED".
        for (size_t at; (at = text.find("CLOSED")) != std::string::npos;) text.replace(at, 6, closed);
        return text;
    }
};

TEST_P(ServerSessionAddress, ConnectsWhereTheSectionSays)
{
    const AddressCase& c = GetParam();
    // A key is written only when the case gives it, so an absent key tests the session's default
    // for it.
    if (c.url != nullptr) m_cfg.setValue(kSection, "Url", fill(c.url));
    if (c.address != nullptr) m_cfg.setValue(kSection, "Address", c.address);
    if (c.port != nullptr) m_cfg.setValue(kSection, "Port", fill(c.port));
    // The route file starts with a "#" line, so a successful case also shows that such a line is
    // skipped when routes are read.
    if (c.routeLine != nullptr)
        m_cfg.setValue(kSection, "RouteFile", file("routes.txt", "# routes\n" + fill(c.routeLine) + "\n"));
    if (c.routes != nullptr) m_cfg.setValue(kSection, "Routes", c.routes);

    auto session = makeSession();
    // configure succeeds in every case; a bad address setup only shows at connect.
    ASSERT_EQ(session->configure(), 0UL);
    // The error that connect returns, the one stored on the session and the response error copied
    // to the client must all agree.
    EXPECT_EQ(session->connect(), c.error);
    EXPECT_EQ(session->getError(), c.error);
    EXPECT_EQ(m_client->getResponseError(), c.error);
    // The cases that fail before any connect log no "connecting to" line at all.
    EXPECT_EQ(count("Server session connecting to 127.0.0.1:"), c.attempts);
    if (c.error == 0) {
        // The peer accepts on its own thread, so its connection count is polled for up to 5 s
        // instead of being read once.
        EXPECT_TRUE(eventually([&] { return m_peer.connections() == 1; }, std::chrono::seconds(5)));
    }
    // Routes is set only in routes_switched_off; that case must log "Routes disabled" exactly
    // once.
    if (c.routes != nullptr) {
        EXPECT_EQ(count("Routes disabled"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Connect, ServerSessionAddress, ::testing::ValuesIn(kAddressCases),
                         [](const auto& i) { return std::string(i.param.name); });

// An absent route file makes connect return the system errno ENOENT itself rather than a relay
// code.
TEST_F(ServerSessionTest, MissingRouteFileGivesItsSystemError)
{
    m_cfg.setValue(kSection, "RouteFile", m_dir.file("absent.routes"));
    auto session = makeSession();
    ASSERT_EQ(session->configure(), 0UL);
    EXPECT_EQ(session->connect(), static_cast<unsigned long>(ENOENT));
}

// Turning off the check of the destination's certificate is allowed, but never silently.
TEST_F(ServerSessionTest, SwitchedOffTlsVerificationIsLoggedAsWarning)
{
    const char* const kWarning = "TLS verification of the destination is switched off";
    const struct {
        const char* verify; // null: not set
        int warnings;
    } cases[] = {{nullptr, 0}, {"1", 0}, {"0", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verify != nullptr ? c.verify : "unset");
        // The log and the CConfig are fresh for each case, so an earlier case's SslVerify cannot
        // carry over. The warning is expected at configure, with no client attached and no connect
        // made.
        m_log.clear();
        CConfig cfg;
        cfg.setValue(kSection, "SslEnabled", "1");
        if (c.verify != nullptr) cfg.setValue(kSection, "SslVerify", c.verify);
        auto session = std::make_shared<LineServerSession>("D1", 7, &m_log, &cfg, kSection);
        session->configure();
        EXPECT_EQ(count(kWarning), c.warnings);
    }
}

struct TriesCase {
    const char* name;
    const char* tries;
    int attempts;
};

// An unset, zero or negative ConnectTries all still give exactly one attempt.
const TriesCase kTriesCases[] = {
    {"unset_means_one", nullptr, 1},
    {"zero_means_one", "0", 1},
    {"negative_means_one", "-4", 1},
    {"three", "3", 3},
};

class ServerSessionTries : public ServerSessionTest, public ::testing::WithParamInterface<TriesCase> {};

TEST_P(ServerSessionTries, EachAttemptIsLoggedAndTheRefusalReported)
{
    // Pointing at a closed port makes every attempt refused, so each try logs one "connecting to"
    // line and one "connection failed" line.
    m_cfg.setValue(kSection, "Address", "127.0.0.1");
    m_cfg.setValue(kSection, "Port", std::to_string(loopback::closedPort()));
    if (GetParam().tries != nullptr) m_cfg.setValue(kSection, "ConnectTries", GetParam().tries);
    auto session = makeSession();
    ASSERT_EQ(session->configure(), 0UL);
    // After the last try, ECONNREFUSED is returned and also handed to the client as its response
    // error.
    EXPECT_EQ(session->connect(), static_cast<unsigned long>(ECONNREFUSED));
    EXPECT_EQ(count("Server session connecting to"), GetParam().attempts);
    EXPECT_EQ(count("Server session connection failed"), GetParam().attempts);
    EXPECT_EQ(m_client->getResponseError(), static_cast<unsigned long>(ECONNREFUSED));
}

INSTANTIATE_TEST_SUITE_P(Connect, ServerSessionTries, ::testing::ValuesIn(kTriesCases),
                         [](const auto& i) { return std::string(i.param.name); });

class ConnectedServerSession : public ServerSessionTest {
protected:
    void SetUp() override
    {
        ServerSessionTest::SetUp();
        m_cfg.setValue(kSection, "Address", "127.0.0.1");
        m_cfg.setValue(kSection, "Port", std::to_string(m_peer.port()));
    }
    // EXPECT is used here rather than ASSERT, because gtest's ASSERT cannot be used in a function
    // that returns a value.
    std::shared_ptr<LineServerSession> connected()
    {
        auto session = makeSession();
        EXPECT_EQ(session->configure(), 0UL);
        EXPECT_EQ(session->connect(), 0UL);
        return session;
    }
};

TEST_F(ConnectedServerSession, ForwardsTheRequestAndReadsTheAnswer)
{
    auto session = connected();
    // Two requests go over one connection; the peer's count staying at 1 shows the session does
    // not reconnect for each request.
    for (const std::string body : {"first", "second"}) {
        request(body + "\n");
        ASSERT_EQ(session->sendRequest(), 0UL);
        ASSERT_EQ(session->recvResponse(), 0UL);
        // The destination's answer is read into the session's own input payload.
        EXPECT_EQ(session->getInputPayload()->str(), "ECHO:" + body + "\n");
    }
    EXPECT_EQ(m_peer.connections(), 1);
}

TEST_F(ConnectedServerSession, FailedResponseBecomesTheClientsResponseErrorOnce)
{
    auto session = connected();
    // The "CLOSE" line makes the peer end the connection, so recvResponse fails with a nonzero
    // code.
    request("CLOSE\n");
    ASSERT_EQ(session->sendRequest(), 0UL);
    const unsigned long rc = session->recvResponse();
    EXPECT_NE(rc, 0UL);
    EXPECT_EQ(m_client->getResponseError(), rc);

    // A response error the client already holds is not replaced.
    m_client->setResponseError(6034, "");
    request("again\n");
    session->sendRequest();
    EXPECT_NE(session->recvResponse(), 0UL);
    EXPECT_EQ(m_client->getResponseError(), 6034UL);
}

TEST_F(ConnectedServerSession, WithoutClientTheResponseErrorIsOnlyReturned)
{
    auto session = connected();
    // With no client attached, setResponseError only returns the code, and nothing is recorded
    // that getResponseError would show.
    session->setClient(nullptr);
    EXPECT_EQ(session->setResponseError(6014, ""), 6014UL);
    EXPECT_EQ(session->getResponseError(), 0UL);
}

TEST_F(ConnectedServerSession, IdleTimeZeroDisconnects)
{
    auto session = connected();
    // This fixture leaves IdleTime unset; with that, idle() disconnects at once, closing the
    // socket (fd -1) and logging the disconnection once.
    session->idle();
    EXPECT_EQ(session->getStatus(), sessionDisconnected);
    EXPECT_EQ(session->socketFd(), -1);
    EXPECT_EQ(count("Server session disconnected"), 1);
}

TEST_F(ConnectedServerSession, SessionWithAnErrorIsNotKept)
{
    m_cfg.setValue(kSection, "IdleTime", "30");
    auto session = connected();
    // Even with an idle time of 30, a pending error makes idle() disconnect instead of keeping the
    // session.
    session->setError(6014, "", "");
    session->idle();
    EXPECT_EQ(session->getStatus(), sessionDisconnected);
}

TEST_F(ConnectedServerSession, SessionNotSharedCannotBeKeptIdle)
{
    m_cfg.setValue(kSection, "IdleTime", "30");
    // A plain object, not owned by a shared_ptr: idle() disconnects it even though an idle time of
    // 30 is configured.
    LineServerSession session("D1", 7, &m_log, &m_cfg, kSection);
    ASSERT_EQ(session.configure(), 0UL);
    ASSERT_EQ(session.connect(), 0UL);
    session.idle();
    EXPECT_EQ(session.getStatus(), sessionDisconnected);
}

TEST_F(ConnectedServerSession, CountsLiveSessions)
{
    // The counter covers every CServerSession in the process, so only the change relative to
    // before is checked. It rises by one for the session made here and falls again when the
    // session is destroyed at the end of the block, and each change is logged.
    const int before = CServerSession::getActiveSessionCount();
    {
        auto session = connected();
        EXPECT_EQ(CServerSession::getActiveSessionCount(), before + 1);
        EXPECT_EQ(count("CServerSession::updateSessionCount(1)"), 1);
    }
    EXPECT_EQ(CServerSession::getActiveSessionCount(), before);
    EXPECT_EQ(count("CServerSession::updateSessionCount(-1)"), 1);
}

class EchoServerSession : public ServerSessionTest {
protected:
    void SetUp() override
    {
        ServerSessionTest::SetUp();
        // EchoMode is on, but the address still points at the live peer, so a test can prove that
        // no connection was ever made.
        m_cfg.setValue(kSection, "EchoMode", "1");
        m_cfg.setValue(kSection, "Address", "127.0.0.1");
        m_cfg.setValue(kSection, "Port", std::to_string(m_peer.port()));
    }
    std::string echo(LineServerSession& session, const std::string& line)
    {
        request(line);
        EXPECT_EQ(session.sendRequest(), 0UL);
        EXPECT_EQ(session.recvResponse(), 0UL);
        return session.getInputPayload()->str();
    }
};

TEST_F(EchoServerSession, AnswersFromTheEchoFileWithoutConnecting)
{
    // The canned text has a "\r\n" and no final newline, and must come back byte for byte.
    m_cfg.setValue(kSection, "EchoFile", file("echo.txt", "canned\r\nanswer"));
    auto session = makeSession();
    ASSERT_EQ(session->configure(), 0UL);
    EXPECT_EQ(session->connect(), 0UL);
    EXPECT_EQ(echo(*session, "hello\n"), "canned\r\nanswer");
    session->disconnect();
    EXPECT_EQ(session->getStatus(), sessionDisconnected);
    // The peer never saw a connection and no "connecting to" line was logged, so echo mode
    // answered without any socket.
    EXPECT_EQ(m_peer.connections(), 0);
    EXPECT_EQ(count("Server session connecting to"), 0);
}

// With the echo file missing, each answer is the request itself. The failed open is logged once
// and not retried on later requests; running configure again makes the session try the file once
// more.
TEST_F(EchoServerSession, MissingEchoFileEchoesTheRequestAndIsNotTriedAgainUntilReconfigured)
{
    m_cfg.setValue(kSection, "EchoFile", m_dir.file("absent.txt"));
    auto session = makeSession();
    ASSERT_EQ(session->configure(), 0UL);
    EXPECT_EQ(echo(*session, "one\n"), "one\n");
    EXPECT_EQ(echo(*session, "two\n"), "two\n");
    EXPECT_EQ(count("failed to open "), 1);
    ASSERT_EQ(session->configure(), 0UL);
    EXPECT_EQ(echo(*session, "three\n"), "three\n");
    EXPECT_EQ(count("failed to open "), 2);
}

} // namespace
