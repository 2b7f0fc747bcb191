// tests/relay/session/tcpsession_test.cpp -- login and logout scripts run against a real peer on
// 127.0.0.1 (SEND, WAIT, PAUSE, a WAIT that times out, bad lines, check-only runs), secrets kept out
// of the log, and the connection's properties.
#include "relay/session/tcpsession.h"
#include "capturing_logger.h"
#include "support/loopback.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Exposes what a derived session would set in its configure().
class ScriptSession : public CTcpSession {
public:
    using CTcpSession::CTcpSession;
    // Hands the test the session's own socket so that it can change the read/write timeout before
    // a script runs.
    CBufSocket& socket() { return m_socket; }
    // Fills the two members that executeLoginScript() and executeLogoutScript() read, as a derived
    // session's configure() would.
    void setScripts(const std::string& login, const std::string& logout)
    {
        m_loginScript = login;
        m_logoutScript = logout;
    }
};

// A session on the accepted end of a loopback connection (as a listener makes it), and the raw
// descriptor of its peer.
class ScriptTest : public ::testing::Test {
protected:
    // The peer connects before acceptFd() is called, so the accept finds a pending connection; the
    // session then owns the accepted descriptor and the test keeps the other end in m_peer.
    void SetUp() override
    {
        ASSERT_TRUE(m_listener.ok());
        m_peer = loopback::connectFd(m_listener.port());
        ASSERT_GE(m_peer, 0);
        const int accepted = m_listener.acceptFd();
        ASSERT_GE(accepted, 0);
        m_session = std::make_unique<ScriptSession>(accepted, 7, &m_log, &m_cfg, "Destination D");
        // Five seconds, so that a WAIT with no answer fails the test instead of hanging it; the
        // timeout test lowers it to one.
        m_session->socket().setReadWriteTimeout(5);
    }
    // The session goes first so that its own descriptor is closed before the peer's; a test that
    // has closed the peer itself sets m_peer to -1 so it is not closed twice.
    void TearDown() override
    {
        m_session.reset();
        if (m_peer >= 0) ::close(m_peer);
    }

    // Binary mode keeps each "\n" exactly as written; the temporary ofstream is flushed and closed
    // at the end of its statement, before the returned path is handed to executeScript().
    std::string script(const std::string& text, const std::string& name = "login.scr")
    {
        std::ofstream(m_dir.file(name), std::ios::binary) << text;
        return m_dir.file(name);
    }
    // Whatever the peer has received within a short wait.
    std::string peerReceived(size_t atMost = 4096) { return loopback::readUpTo(m_peer, atMost, 100); }

    loopback::Listener m_listener;
    // -1 means there is no peer descriptor left to close.
    int m_peer = -1;
    testcerts::TempDir m_dir;
    CapturingLogger m_log;
    CConfig m_cfg;
    std::unique_ptr<ScriptSession> m_session;
};

// Reads exactly the six expected bytes and then checks that nothing follows, so SEND appends no
// line end of its own.
TEST_F(ScriptTest, SendKeepsQuotedBlanksAndCommasAndConvertsCarets)
{
    EXPECT_EQ(m_session->executeScript(script("SEND \"A,B C^M\"\n"), 0), 0UL);
    EXPECT_EQ(loopback::readUpTo(m_peer, 6), "A,B C\r");
    EXPECT_EQ(peerReceived(), "");
}

// The keyword is matched in any case, and "^[" becomes the escape byte; 3 + 3 + 2 bytes give the 8
// read back.
TEST_F(ScriptTest, EachSendCarriesOnlyItsOwnBytes)
{
    EXPECT_EQ(m_session->executeScript(script("SEND \"one\"\nsend \"two\"\nSend \"^[x\"\n"), 0), 0UL);
    EXPECT_EQ(loopback::readUpTo(m_peer, 8), "onetwo\x1bx");
    EXPECT_EQ(peerReceived(), "");
}

// A logon dialogue: each WAIT needs its own new prompt, and the password never reaches the log.
TEST_F(ScriptTest, WaitsForEachPromptAndKeepsSecretsOutOfTheLog)
{
    // Lines starting with ';' or '#' and the empty line are skipped without error.
    const std::string path = script("; logon\n"
                                    "WAIT \"login:\"\n"
                                    "SEND \"operator^M\"\n"
                                    "WAIT \"ok\"\n"
                                    "\n"
                                    "# the password\n"
                                    "WAIT \"password:\"\n"
                                    "SEND \"s3cr3t-pw^M\"\n"
                                    "WAIT \"ok\"\n");
    std::string peerGot;
    // The peer runs on its own thread because executeScript() blocks on each WAIT; each read takes
    // exactly the bytes the SEND before it should produce ("operator\r" is 9, "s3cr3t-pw\r" is
    // 10).
    std::thread peer([&] {
        loopback::writeAll(m_peer, "welcome\r\nlogin:");
        peerGot += loopback::readUpTo(m_peer, 9);
        loopback::writeAll(m_peer, "ok\r\npassword:");
        peerGot += loopback::readUpTo(m_peer, 10);
        loopback::writeAll(m_peer, "ok\r\n");
    });
    const unsigned long rc = m_session->executeScript(path, 0);
    // Joined before peerGot is read, since the thread writes to it.
    peer.join();

    EXPECT_EQ(rc, 0UL) << m_session->getErrorMsg();
    EXPECT_EQ(peerGot, "operator\rs3cr3t-pw\r");
    // Neither the password nor the user name may appear anywhere in the captured log, whatever its
    // level.
    EXPECT_EQ(m_log.everything().find("s3cr3t"), std::string::npos) << m_log.everything();
    EXPECT_EQ(m_log.everything().find("operator"), std::string::npos);
    // One completion message, so the script was run once and to its end.
    EXPECT_EQ(m_log.find("Completed script execution").size(), 1u);
}

// The second WAIT must not match the text the first one already consumed; it times out, and the
// line after it is never run.
TEST_F(ScriptTest, WaitThatTimesOutEndsTheScript)
{
    // One second, so the second WAIT gives up after about a second; the check against 900 ms
    // allows for clock granularity.
    m_session->socket().setReadWriteTimeout(1);
    ASSERT_TRUE(loopback::writeAll(m_peer, "ok"));
    const auto start = std::chrono::steady_clock::now();
    // The first WAIT consumes the only "ok" the peer sent; the second sees no new data and times
    // out, so SEND "after" is never reached.
    const unsigned long rc = m_session->executeScript(script("WAIT \"ok\"\nWAIT \"ok\"\nSEND \"after\"\n"), 0);
    const auto waited = std::chrono::steady_clock::now() - start;

    // The socket's timeout code comes back both as the return value and as the session's stored
    // error.
    EXPECT_EQ(rc, static_cast<unsigned long>(XSOCK_READ_TIMEOUT));
    EXPECT_EQ(m_session->getError(), static_cast<unsigned long>(XSOCK_READ_TIMEOUT));
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    // Proves the line after the failed WAIT sent nothing.
    EXPECT_EQ(peerReceived(), "");
}

TEST_F(ScriptTest, PeerClosingDuringWaitFails)
{
    ::close(m_peer);
    // Keeps TearDown from closing the already closed descriptor.
    m_peer = -1;
    // Only a nonzero code is required; the exact code for a closed peer is left open.
    EXPECT_NE(m_session->executeScript(script("WAIT \"login:\"\n"), 0), 0UL);
    EXPECT_NE(m_session->getError(), 0UL);
}

// The peer thread timestamps each byte as it arrives; PAUSE 200 takes milliseconds, and the 150 ms
// bound leaves room for scheduling.
TEST_F(ScriptTest, PauseDelaysTheNextLine)
{
    std::chrono::steady_clock::time_point first, second;
    std::thread peer([&] {
        loopback::readUpTo(m_peer, 1);
        first = std::chrono::steady_clock::now();
        loopback::readUpTo(m_peer, 1);
        second = std::chrono::steady_clock::now();
    });
    EXPECT_EQ(m_session->executeScript(script("SEND \"a\"\nPAUSE 200\nSEND \"b\"\n"), 0), 0UL);
    peer.join();
    EXPECT_GE(second - first, std::chrono::milliseconds(150));
}

// With the check-only flag set the script is only parsed: nothing is sent, WAIT does not wait and
// PAUSE 5000 does not sleep, so the run ends well under two seconds.
TEST_F(ScriptTest, CheckOnlyTouchesNothing)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_session->executeScript(script("SEND \"x\"\nWAIT \"never\"\nPAUSE 5000\n"), 1), 0UL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(peerReceived(), "");
}

// An earlier error (6012) is cleared by an empty path, and a path to a file that does not exist
// also returns 0 without sending anything.
TEST_F(ScriptTest, NoScriptIsNoFailure)
{
    m_session->setError(6012, "", "");
    EXPECT_EQ(m_session->executeScript("", 0), 0UL);
    EXPECT_EQ(m_session->getError(), 0UL);
    EXPECT_EQ(m_session->executeScript(m_dir.file("absent.scr"), 0), 0UL);
    EXPECT_EQ(peerReceived(), "");
}

// Each call runs the script set for it, in the order called.
TEST_F(ScriptTest, LoginAndLogoutRunTheirOwnScripts)
{
    m_session->setScripts(script("SEND \"in\"\n", "in.scr"), script("SEND \"out\"\n", "out.scr"));
    EXPECT_EQ(m_session->executeLoginScript(), 0UL);
    EXPECT_EQ(loopback::readUpTo(m_peer, 2), "in");
    EXPECT_EQ(m_session->executeLogoutScript(), 0UL);
    EXPECT_EQ(loopback::readUpTo(m_peer, 3), "out");
}

// One malformed script, the 1-based line the error must name, and the bytes the peer should hold
// when the script is run for real.
struct BadLineCase {
    const char* name;
    const char* script;
    int badLine;
    const char* sentBefore; // what the lines before the bad one sent
};

// Comments and blank lines still count toward the line number, as the third and seventh cases
// show.
const BadLineCase kBadLineCases[] = {
    {"unknown_keyword_third_line", "SEND \"a\"\n# note\nDIAL 555\nSEND \"b\"\n", 3, "a"},
    {"send_without_text", "SEND\n", 1, ""},
    {"wait_without_text", "SEND \"a\"\nWAIT\n", 2, "a"},
    {"pause_without_number", "PAUSE\n", 1, ""},
    {"pause_not_a_number", "PAUSE soon\n", 1, ""},
    {"pause_negative", "PAUSE -5\n", 1, ""},
    {"blank_lines_count", "\n\n   \nFOO\n", 4, ""},
    // A line longer than 125 characters is read in pieces, each counted as a line: the rest of a long
    // comment is a line of its own.
    {"long_line_counts_twice",
     "; "
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxx"
     "yyyy\nFOO\n",
     2, ""},
};

// Lets gtest print a case by its name instead of dumping the structure's bytes.
void PrintTo(const BadLineCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each parameter pairs a bad-line case with a check-only flag of 0 or 1.
class BadScriptLine : public ScriptTest, public ::testing::WithParamInterface<std::tuple<BadLineCase, int>> {};

// In both modes parsing stops at the bad line with 6035 and a message naming the path and line,
// logged once at error level; a real run has already sent what the lines before it asked for, a
// check-only run has sent nothing.
TEST_P(BadScriptLine, Gives6035NamingPathAndLine)
{
    const BadLineCase& c = std::get<0>(GetParam());
    const int checkOnly = std::get<1>(GetParam());
    const std::string path = script(c.script);

    EXPECT_EQ(m_session->executeScript(path, checkOnly), 6035UL);
    const std::string text = "Error (6035): Invalid script " + path + " line " + std::to_string(c.badLine);
    EXPECT_EQ(m_session->getErrorMsg(), text);
    const std::vector<CapturedLine> lines = m_log.find(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logError);
    EXPECT_EQ(peerReceived(), checkOnly ? "" : c.sentBefore);
}

// Combine runs every case twice, once run and once check-only, and the lambda gives each a
// readable, distinct test name.
INSTANTIATE_TEST_SUITE_P(Session, BadScriptLine,
                         ::testing::Combine(::testing::ValuesIn(kBadLineCases), ::testing::Values(0, 1)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_check_only" : "_run");
                         });

// clientAddress is the connecting side's address, while LISTENPORT and listenAddress both give the
// listener's port; the peer's own port is an ephemeral one and so differs from it.
TEST_F(ScriptTest, ConnectionProperties)
{
    const std::string port = std::to_string(m_listener.port());
    EXPECT_EQ(m_session->getPropertyStr("clientAddress"), "127.0.0.1");
    EXPECT_EQ(m_session->getPropertyStr("LISTENPORT"), port);
    EXPECT_EQ(m_session->getPropertyStr("listenAddress"), port);
    EXPECT_EQ(m_session->getPeerName(), "127.0.0.1");
    EXPECT_GT(m_session->getPeerPort(), 0);
    EXPECT_NE(m_session->getPeerPort(), m_listener.port());
    // A null property name gives an empty string.
    EXPECT_EQ(m_session->getPropertyStr(nullptr), "");
    EXPECT_EQ(m_session->getPropertyStr("destinationId"), "") << "no buffers yet";
}

} // namespace
