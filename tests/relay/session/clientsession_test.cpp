// tests/relay/session/clientsession_test.cpp -- the client session's request cycle over a real
// connection on 127.0.0.1, with the line product's pool and destination: the outcome of each kind
// of request (answer, error code, roll-back, whether the connection goes on), reuse and release of
// the held server session, IdleTime, echo mode, the client-host allow-list, the client certificate
// check over TLS and the self-deleting thread.
#include "line_product.h"
#include "support/test_certs.h"

#include "relay/xsocket/xsocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace lineproduct;

namespace {

// Section name under which every client session in these tests reads its listener settings
// (ReadWriteTimeout, IdleTime, EchoMode, AllowedClientHosts, the Ssl keys).
const char* const kListener = "Listener";

// Each test gets a fresh listener, peer, pool and config; only the logger is process-wide, so
// SetUp clears it and TearDown waits for server sessions that end on other threads.
class ClientSessionTest : public ::testing::Test {
protected:
    // Runs once for the suite; ClientCertificate below hides this with initialize(1) before it
    // enables SSL on the listener.
    static void SetUpTestSuite() { CXSocket::initialize(0); }

    void SetUp() override
    {
        // The log is shared by every test, so clearing it here lets count() see only lines written
        // during this test.
        m_log.clear();
        ASSERT_TRUE(m_listener.ok());
        m_cfg.setValue(kListener, "ReadWriteTimeout", "5");
        // D1 and D2 both lead to the same LinePeer, so moving from one destination to the other
        // opens a second connection to that peer; IdleTime 30 lets each server session stay idle
        // in the pool.
        for (const char* section : {"Destination D1", "Destination D2"}) {
            m_cfg.setValue(section, "Address", "127.0.0.1");
            m_cfg.setValue(section, "Port", std::to_string(m_peer.port()));
            m_cfg.setValue(section, "ReadWriteTimeout", "5");
            m_cfg.setValue(section, "IdleTime", "30");
        }
        // A destination on a port nothing listens on, so connecting to it fails; the
        // destination_refuses case expects ERR 111 from it.
        m_cfg.setValue("Destination Down", "Address", "127.0.0.1");
        m_cfg.setValue("Destination Down", "Port", std::to_string(loopback::closedPort()));
        // The server session count is global, so TearDown compares against this value rather than
        // zero.
        m_baseline = CServerSession::getActiveSessionCount();
    }
    void TearDown() override
    {
        // The session thread is joined first, so no client session is still running when the
        // office fd is closed and the pool's sessions are terminated.
        if (m_session) {
            m_session->join();
            m_session.reset();
        }
        if (m_office >= 0) ::close(m_office);
        m_pool.terminateSessions();
        // Server sessions can end on other threads after terminateSessions returns, so the count
        // is polled for up to five seconds.
        EXPECT_TRUE(
            eventually([&] { return CServerSession::getActiveSessionCount() == m_baseline; }, std::chrono::seconds(5)));
    }

    // A session on the accepted end of a fresh connection, running on its own (joinable) thread.
    void start(CServerSessions* pool)
    {
        // Connecting before accepting pairs the office end with the accepted fd that the session
        // serves.
        m_office = loopback::connectFd(m_listener.port());
        ASSERT_GE(m_office, 0);
        const int accepted = m_listener.acceptFd();
        ASSERT_GE(accepted, 0);
        // Id 21 shows up in log lines such as "Found idle server session from session 21"; pool
        // may be null, which the no_pool case uses.
        m_session = std::make_unique<LineClientSession>(accepted, 21, &m_log, &m_cfg, kListener, pool);
        ASSERT_EQ(m_session->start(), 0);
    }
    void start() { start(&m_pool); }
    // One request line with its '\n' framing, then one answer line, or "<eof>" or "<timeout>" when
    // none comes.
    std::string ask(const std::string& line)
    {
        loopback::writeAll(m_office, line + "\n");
        return readLine(m_office);
    }
    // Waits for the cycle to end; the session stays for inspection.
    void finish() { m_session->join(); }
    int count(const std::string& needle) { return m_log.count(needle); }

    loopback::Listener m_listener;
    int m_office = -1;
    // A reference to the process-wide logger; sessions ending on other threads can still write to
    // it after the test ends.
    RecordingLogger& m_log = sharedLog();
    CConfig m_cfg;
    // Declared before m_pool, so the peer is built first and destroyed after the pool; m_pool in
    // turn needs m_log and m_cfg already built.
    LinePeer m_peer;
    LinePool m_pool{&m_log, &m_cfg};
    std::unique_ptr<LineClientSession> m_session;
    int m_baseline = 0;
};

// None passes a null pool to the session; Terminated calls terminateSessions before the session
// starts.
enum class PoolKind { Normal, None, Terminated };

struct CycleCase {
    const char* name;
    const char* request;
    PoolKind pool;
    const char* answer;
    int rollbacks;         // roll-backs of the client session
    bool connectionGoesOn; // with IdleTime, the session waits for a further request
};

// Example: success answers ECHO:hello and the follow-up D1|next also commits, so commits = 1 + 1 =
// 2; recoverable_parse_error rolls back once, but the connection goes on and the follow-up
// commits, so commits = 0 + 1 = 1.
const CycleCase kCycleCases[] = {
    {"success", "D1|hello", PoolKind::Normal, "ECHO:hello", 0, true},
    {"no_destination", "|hello", PoolKind::Normal, "ERR 6019", 1, false},
    {"no_destination_section", "D9|hello", PoolKind::Normal, "ERR 6020", 1, false},
    {"no_pool", "D1|hello", PoolKind::None, "ERR 6002", 1, false},
    {"pool_terminating", "D1|hello", PoolKind::Terminated, "ERR 6039", 1, false},
    {"destination_refuses", "Down|hello", PoolKind::Normal, "ERR 111", 1, false},
    {"recoverable_parse_error", "D1|BAD request", PoolKind::Normal, "ERR 6012", 1, true},
    {"destination_closes", "D1|CLOSE", PoolKind::Normal, "ERR 104", 1, false},
};

class ClientCycle : public ClientSessionTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(ClientCycle, AnswersRollsBackAndDecidesWhetherToGoOn)
{
    const CycleCase& c = GetParam();
    // With IdleTime set, a session whose request succeeded or failed recoverably waits for another
    // request instead of closing.
    m_cfg.setValue(kListener, "IdleTime", "30");
    // Terminating before start means the session's lookup meets a pool that is already
    // terminating, which answers ERR 6039.
    if (c.pool == PoolKind::Terminated) m_pool.terminateSessions();
    start(c.pool == PoolKind::None ? nullptr : &m_pool);

    EXPECT_EQ(ask(c.request), c.answer);
    // A second request proves the connection survived; closing the office afterwards ends the idle
    // wait, so finish() can return.
    if (c.connectionGoesOn) {
        EXPECT_EQ(ask("D1|next"), "ECHO:next");
        ::close(m_office);
        m_office = -1;
    } else {
        // Every case without connectionGoesOn expects the session itself to close the connection
        // after its error answer.
        EXPECT_TRUE(peerClosed(m_office));
    }
    finish();
    EXPECT_EQ(m_session->rollbacks, c.rollbacks);
    // Commits are one per successful request: the first one only when nothing rolled back, plus
    // one for the follow-up.
    EXPECT_EQ(m_session->commits, (c.rollbacks == 0 ? 1 : 0) + (c.connectionGoesOn ? 1 : 0));
    EXPECT_EQ(m_session->getStatus(), sessionDisconnected);
    EXPECT_EQ(count("Client session disconnected"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cycle, ClientCycle, ::testing::ValuesIn(kCycleCases),
                         [](const auto& i) { return std::string(i.param.name); });

// No IdleTime is set for the listener here, so the session closes after a single answer and logs
// the wait for a new request once.
TEST_F(ClientSessionTest, OneRequestPerConnectionWithoutIdleTime)
{
    start();
    EXPECT_EQ(ask("D1|only"), "ECHO:only");
    EXPECT_TRUE(peerClosed(m_office, 2000));
    finish();
    EXPECT_EQ(count("Waiting for new client request"), 1);
}

TEST_F(ClientSessionTest, SilentClientTimesOutAfterIdleTime)
{
    // With IdleTime 1 and no second request, the session closes on its own; 4000 ms leaves room
    // beyond the one second.
    m_cfg.setValue(kListener, "IdleTime", "1");
    start();
    EXPECT_EQ(ask("D1|one"), "ECHO:one");
    EXPECT_TRUE(peerClosed(m_office, 4000));
    finish();
    EXPECT_EQ(count("Client session timed out"), 1);
}

// A second request to the same destination reuses the held server session (still one peer
// connection); switching to D2 releases the D1 session idle into the pool, and disconnecting the
// client releases the D2 one too, for two idle lines.
TEST_F(ClientSessionTest, SameDestinationKeepsTheServerSessionAndAnotherReleasesIt)
{
    m_cfg.setValue(kListener, "IdleTime", "30");
    start();
    EXPECT_EQ(ask("D1|a"), "ECHO:a");
    EXPECT_EQ(ask("D1|b"), "ECHO:b");
    EXPECT_EQ(m_peer.connections(), 1);
    EXPECT_EQ(m_pool.getSessionCount(), 1U);

    EXPECT_EQ(ask("D2|c"), "ECHO:c");
    EXPECT_EQ(m_peer.connections(), 2);
    EXPECT_EQ(m_pool.getSessionCount(), 2U);
    EXPECT_EQ(count("Server session idle"), 1);

    ::close(m_office);
    m_office = -1;
    finish();
    EXPECT_EQ(count("Server session idle"), 2);
    EXPECT_EQ(count("Client session peer disconnected"), 1);
}

TEST_F(ClientSessionTest, NextConnectionReusesTheIdleServerSession)
{
    start();
    EXPECT_EQ(ask("D1|first"), "ECHO:first");
    EXPECT_TRUE(peerClosed(m_office));
    finish();
    // The first session and office fd are released here because start() reassigns both members.
    m_session.reset();
    ::close(m_office);

    // The D1 server session left idle by the first connection is found again, so the peer still
    // counts only one connection.
    start();
    EXPECT_EQ(ask("D1|second"), "ECHO:second");
    EXPECT_EQ(m_peer.connections(), 1);
    EXPECT_EQ(count("Found idle server session from session 21"), 1);
}

// CLOSE makes the peer drop its connection without answering; the failed receive reports 104
// (ECONNRESET on Linux) and the broken server session is disconnected, never logged as idle.
TEST_F(ClientSessionTest, FailedServerSessionIsDisconnectedNotKept)
{
    start();
    EXPECT_EQ(ask("D1|CLOSE"), "ERR 104");
    finish();
    EXPECT_EQ(count("Server session idle"), 0);
    EXPECT_EQ(count("Server session disconnected"), 1);
}

TEST_F(ClientSessionTest, EchoModeAnswersFromTheEchoFileWithoutServerSession)
{
    testcerts::TempDir dir;
    // The trailing '\n' makes the file's content a complete line for readLine, which returns it
    // without the newline.
    std::ofstream(dir.file("echo.txt"), std::ios::binary) << "canned\n";
    m_cfg.setValue(kListener, "EchoMode", "1");
    m_cfg.setValue(kListener, "EchoFile", dir.file("echo.txt"));
    start();
    // In echo mode the answer comes from the file, with no peer connection and nothing in the
    // pool.
    EXPECT_EQ(ask("D1|hello"), "canned");
    finish();
    EXPECT_EQ(m_peer.connections(), 0);
    EXPECT_EQ(m_pool.getSessionCount(), 0U);
}

TEST_F(ClientSessionTest, EchoModeFailureRollsNothingBack)
{
    m_cfg.setValue(kListener, "EchoMode", "1");
    start();
    // LinePayload fails any body starting with BAD with 6012; in echo mode that answer comes
    // without any roll-back.
    EXPECT_EQ(ask("D1|BAD"), "ERR 6012");
    finish();
    EXPECT_EQ(m_session->rollbacks, 0);
}

TEST_F(ClientSessionTest, EchoModeWithoutFileEchoesTheRequest)
{
    m_cfg.setValue(kListener, "EchoMode", "1");
    start();
    // With no EchoFile, generateResponseMsg's echoing branch sends the output payload, which here
    // carries the request body itself.
    EXPECT_EQ(ask("D1|mirror"), "mirror");
    finish();
    EXPECT_EQ(m_peer.connections(), 0);
}

struct HostCase {
    const char* name;
    const char* allowed;
    bool served;
};

const HostCase kHostCases[] = {
    {"no_list_admits_all", nullptr, true},
    {"listed", "10.0.0.1, 127.0.0.1", true},
    {"listed_alone", "127.0.0.1", true},
    {"not_listed", "10.0.0.1 10.0.0.2", false},
    {"prefix_is_not_a_match", "127.0.0.10", false},
};

class ClientHost : public ClientSessionTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(ClientHost, OnlyListedHostsAreServed)
{
    // A null entry leaves AllowedClientHosts unset.
    if (GetParam().allowed != nullptr) m_cfg.setValue(kListener, "AllowedClientHosts", GetParam().allowed);
    start();
    if (GetParam().served) {
        EXPECT_EQ(ask("D1|hi"), "ECHO:hi");
        finish();
        EXPECT_EQ(m_session->finalError(), 0UL);
    } else {
        // The request is written without waiting for an answer, since a refused host gets none and
        // sees only the close.
        loopback::writeAll(m_office, "D1|hi\n");
        EXPECT_TRUE(peerClosed(m_office));
        finish();
        // The refusal is kept as the session's final error, 6024, and the request never reaches
        // the peer.
        EXPECT_EQ(m_session->finalError(), 6024UL);
        EXPECT_EQ(m_peer.lines(), 0);
        EXPECT_EQ(count("Unauthorized client host 127.0.0.1"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Authenticate, ClientHost, ::testing::ValuesIn(kHostCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ClientSessionTest, EmptySectionNameIsRefused)
{
    // An fd of -1 is enough here, since only configure() runs; an empty section name makes it
    // return 6027.
    LineClientSession session(-1, 5, &m_log, &m_cfg, "", &m_pool);
    EXPECT_EQ(session.configure(), 6027UL);
}

TEST_F(ClientSessionTest, SessionWithoutConnectionServesNothing)
{
    // Run on the calling thread with no connection, the session only ends up disconnected and
    // never contacts the destination.
    auto* session = new LineClientSession(-1, 5, &m_log, &m_cfg, kListener, &m_pool);
    session->run();
    EXPECT_EQ(session->getStatus(), sessionDisconnected);
    EXPECT_EQ(m_peer.connections(), 0);
    delete session;
}

TEST_F(ClientSessionTest, DetachedSessionDeletesItselfAndLeavesTheCounts)
{
    // Taken before the detached session exists, so the wait below sees its own session go away.
    const int clients = CClientSession::getActiveSessionCount();
    // Stored in m_office so TearDown closes it; m_session stays empty, so TearDown joins nothing
    // for this self-deleting session.
    m_office = loopback::connectFd(m_listener.port());
    const int accepted = m_listener.acceptFd();
    ASSERT_GE(accepted, 0);
    auto* session = new LineClientSession(accepted, 22, &m_log, &m_cfg, kListener, &m_pool);
    // After detach the session belongs to its own thread and deletes itself; the test never
    // touches the pointer again.
    ASSERT_EQ(session->detach(), 0);
    EXPECT_EQ(ask("D1|detached"), "ECHO:detached");
    EXPECT_TRUE(peerClosed(m_office));
    EXPECT_TRUE(
        eventually([&] { return CClientSession::getActiveSessionCount() == clients; }, std::chrono::seconds(5)));
    // The destructor's log line proves the self-deletion actually happened, not merely that the
    // count dropped.
    EXPECT_TRUE(eventually([&] { return count("CClientSession::~CClientSession()") == 1; }, std::chrono::seconds(5)));
}

TEST_F(ClientSessionTest, RecoverableErrorsAreExactlyTheListedOnes)
{
    LineClientSession session(-1, 5, &m_log, &m_cfg, kListener, &m_pool);
    // Tested edges: 0, both ends of 5000..5999, and listed 6xxx codes such as 6003 and 6012; 4999
    // and 6000 just outside, plus 6002, 6019, 6020, 6039, 104 and 19005, are not recoverable.
    for (unsigned long code : {0UL, 5000UL, 5999UL, 6003UL, 6012UL, 6014UL, 6034UL, 6036UL, 6037UL})
        EXPECT_TRUE(session.isRecoverableError(code)) << code;
    for (unsigned long code : {4999UL, 6000UL, 6002UL, 6019UL, 6020UL, 6039UL, 104UL, 19005UL})
        EXPECT_FALSE(session.isRecoverableError(code)) << code;
}

} // namespace

namespace {

// Checks the client's certificate against checkCa instead of the CA the hand-shake used, so that
// the session's own check can be seen refusing a certificate the hand-shake let through.
class CheckedClientSession : public LineClientSession {
public:
    using LineClientSession::LineClientSession;
    // Runs the base configuration first, then swaps in checkCa for the session's own certificate
    // check; an empty checkCa keeps whatever the base set.
    unsigned long configure() override
    {
        const unsigned long rc = LineClientSession::configure();
        if (!checkCa.empty()) m_sslCaFile = checkCa;
        return rc;
    }
    std::string checkCa;
};

struct CertificateCase {
    const char* name;
    bool officeFromOtherCa; // the office's certificate comes from a CA the listener does not trust
    bool checkWithOtherCa;  // the session's own check trusts only that other CA
    bool served;
    unsigned long error; // 0: some hand-shake failure
};

// The first case is served; the second is stopped by the hand-shake itself with an unpinned error;
// the third passes the hand-shake, since the office chains to the listener CA, but fails the
// session's check with 6025.
const CertificateCase kCertificateCases[] = {
    {"trusted_chain", false, false, true, 0},
    {"untrusted_chain_refused_by_handshake", true, false, false, 0},
    {"chain_to_another_ca_refused_by_the_check", false, true, false, 6025},
};

class ClientCertificate : public ClientSessionTest, public ::testing::WithParamInterface<CertificateCase> {
protected:
    // Hides the base suite's initialize(0) for this suite only.
    static void SetUpTestSuite() { CXSocket::initialize(1); }
    void SetUp() override
    {
        // The base SetUp runs first for the destinations and baseline; the SSL settings are then
        // added to the same listener section.
        ClientSessionTest::SetUp();
        m_caFile = m_ca.writeCaFile(m_dir.path(), "ca");
        m_otherCaFile = m_otherCa.writeCaFile(m_dir.path(), "other");
        // The server certificate is issued by m_ca, which is also the CA the office trusts in
        // askOverTls.
        const testcerts::IssuedFiles server = m_ca.issue(m_dir.path(), "server", testcerts::CertRequest());
        m_cfg.setValue(kListener, "SslEnabled", "1");
        m_cfg.setValue(kListener, "SslCertificateFile", server.certFile);
        m_cfg.setValue(kListener, "SslPrivateKeyFile", server.keyFile);
        m_cfg.setValue(kListener, "SslCaCertificateFile", m_caFile);
        m_cfg.setValue(kListener, "SslVerify", "1");
    }

    testcerts::TempDir m_dir;
    testcerts::TestCA m_ca{"Listener CA"};
    testcerts::TestCA m_otherCa{"Other CA"};
    std::string m_caFile;
    std::string m_otherCaFile;
};

// One TLS request from an office presenting officeFiles; the answer line, or "<refused>".
std::string askOverTls(unsigned short port, const testcerts::IssuedFiles& officeFiles, const std::string& caFile)
{
    CXSocket office;
    office.sslEnable(1);
    office.sslSetCertFile(officeFiles.certFile.c_str(), caFile.c_str(), officeFiles.keyFile.c_str());
    office.setConnectTimeout(5);
    office.setReadWriteTimeout(5);
    // A failed connect (hand-shake included) or send reports "<refused>" instead of an answer.
    if (office.connect("127.0.0.1", port) != 0 || office.send("D1|tls\n", 0) <= 0) return "<refused>";
    std::string answer;
    char chunk[256];
    // Reads until the first newline arrives; any receive error also reports "<refused>".
    while (answer.find('\n') == std::string::npos) {
        const int n = office.recv(chunk, sizeof chunk);
        if (n < 0) return "<refused>";
        answer.append(chunk, static_cast<size_t>(n));
    }
    return answer.substr(0, answer.find('\n'));
}

TEST_P(ClientCertificate, OnlyCertificatesChainingToTheConfiguredCaAreServed)
{
    const CertificateCase& c = GetParam();
    // Only the office's issuer varies; the listener keeps trusting m_caFile in every case.
    const testcerts::TestCA& issuer = c.officeFromOtherCa ? m_otherCa : m_ca;
    const testcerts::IssuedFiles officeFiles = issuer.issue(m_dir.path(), "office", testcerts::CertRequest());
    std::string answer;
    // The office runs on its own thread, because its TLS hand-shake can only complete while the
    // session serves the accepted end on another thread.
    std::thread office([&] { answer = askOverTls(m_listener.port(), officeFiles, m_caFile); });
    const int accepted = m_listener.acceptFd();
    ASSERT_GE(accepted, 0);
    // Kept as the derived type long enough to set checkCa before m_session takes ownership.
    auto* session = new CheckedClientSession(accepted, 23, &m_log, &m_cfg, kListener, &m_pool);
    if (c.checkWithOtherCa) session->checkCa = m_otherCaFile;
    m_session.reset(session);
    ASSERT_EQ(m_session->start(), 0);
    // The office thread is joined first; it finishes when it has an answer or a refusal, and then
    // the session's cycle is awaited.
    office.join();
    finish();

    EXPECT_EQ(answer, c.served ? "ECHO:tls" : "<refused>");
    if (c.served) {
        EXPECT_EQ(m_session->finalError(), 0UL);
    } else if (c.error != 0) {
        EXPECT_EQ(m_session->finalError(), c.error);
    } else {
        // A hand-shake failure has no pinned code, only a non-zero one.
        EXPECT_NE(m_session->finalError(), 0UL);
    }
    if (!c.served) {
        // A refused office never gets a request line through to the peer.
        EXPECT_EQ(m_peer.lines(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Authenticate, ClientCertificate, ::testing::ValuesIn(kCertificateCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
