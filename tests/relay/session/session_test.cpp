// tests/relay/session/session_test.cpp -- the session base: status rule (also under concurrent
// changes), error recording and its log levels, destination id, properties, message buffers and
// file names beside the configuration file.
#include "relay/relayerr/relayerr.h"
#include "relay/session/session.h"
#include "capturing_logger.h"
#include "relay/xsocket/errortext.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what the base hands to the response-error hook.
class RecordingSession : public CSession {
public:
    using CSession::CSession;
    // Each time the base reports a response error, the code and text are captured in order. The
    // code is returned unchanged, as the base's callers may use the return value.
    unsigned long setResponseError(unsigned long code, std::string text) override
    {
        responseErrors.push_back(code);
        responseTexts.push_back(text);
        return code;
    }
    // Writes the protected echo flag directly, so the destination test can choose echo mode
    // without any configuration.
    void setEcho(int on) { m_echoMode = on; }

    std::vector<unsigned long> responseErrors;
    std::vector<std::string> responseTexts;
};

class SessionTest : public ::testing::Test {
protected:
    CapturingLogger m_log;
    CConfig m_cfg;
};

// ---- status rule ----------------------------------------------------------------------------------

// Takes a new (active) session to status along allowed steps.
void reach(CSession& session, sessionStatus status)
{
    // A new session starts active, so sessionActive needs no step. Timed-out is only reachable
    // through idle, and disconnected only through disconnecting.
    switch (status) {
    case sessionIdle:
        session.setStatus(sessionIdle);
        break;
    case sessionActive:
        break;
    case sessionTimedOut:
        session.setStatus(sessionIdle);
        session.setStatus(sessionTimedOut);
        break;
    case sessionDisconnecting:
        session.setStatus(sessionDisconnecting);
        break;
    case sessionDisconnected:
        session.setStatus(sessionDisconnecting);
        session.setStatus(sessionDisconnected);
        break;
    }
    // This ASSERT ends only this helper on failure, not the calling test.
    ASSERT_EQ(session.getStatus(), status);
}

struct StatusCase {
    const char* name;
    sessionStatus from;
    std::vector<sessionStatus> allowed;
};

// Any target not listed leaves the status unchanged, the current status included. For example,
// from_active with a target of sessionTimedOut returns sessionActive and stays there. From
// timed-out, the session may go straight to disconnected.
const StatusCase kStatusCases[] = {
    {"from_idle", sessionIdle, {sessionActive, sessionTimedOut, sessionDisconnecting}},
    {"from_active", sessionActive, {sessionIdle, sessionDisconnecting}},
    {"from_timed_out", sessionTimedOut, {sessionDisconnecting, sessionDisconnected}},
    {"from_disconnecting", sessionDisconnecting, {sessionDisconnected}},
    {"from_disconnected", sessionDisconnected, {}},
};

// Gives gtest a readable name for the parameter in its failure output.
void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class StatusRule : public SessionTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusRule, AllowsOnlyItsStepsAndReportsTheStatusItLeaves)
{
    const StatusCase& c = GetParam();
    // Tries every status value from sessionIdle through sessionDisconnected.
    for (int to = sessionIdle; to <= sessionDisconnected; ++to) {
        // A fresh session is built for each target, because a successful step would change the
        // starting status.
        CSession session(1, nullptr, &m_cfg, "S");
        reach(session, c.from);
        bool allowed = false;
        for (sessionStatus a : c.allowed) allowed = allowed || a == to;
        // setStatus returns the status after the call: the new one when the step is allowed, the
        // old one otherwise.
        const sessionStatus expected = allowed ? static_cast<sessionStatus>(to) : c.from;
        EXPECT_EQ(session.setStatus(static_cast<sessionStatus>(to)), expected) << "to " << to;
        EXPECT_EQ(session.getStatus(), expected) << "to " << to;
        // isTerminating is 1 exactly for disconnecting and disconnected, the statuses ordered from
        // sessionDisconnecting on.
        EXPECT_EQ(session.isTerminating(), expected >= sessionDisconnecting ? 1 : 0) << "to " << to;
    }
}

INSTANTIATE_TEST_SUITE_P(Session, StatusRule, ::testing::ValuesIn(kStatusCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A pool reactivating an idle session races with its idle monitor timing it out: exactly one of
// the two changes may succeed.
TEST_F(SessionTest, IdleSessionGoesEitherActiveOrTimedOutNeverBoth)
{
    // Many rounds give the two threads many chances to collide.
    for (int round = 0; round < 200; ++round) {
        CSession session(1, nullptr, &m_cfg, "S");
        session.setStatus(sessionIdle);
        std::atomic<bool> go{false};
        sessionStatus byPool = sessionIdle, byMonitor = sessionIdle;
        // Both threads spin on go, so that their setStatus calls land as close together as
        // possible.
        std::thread pool([&] {
            while (!go) {
            }
            byPool = session.setStatus(sessionActive);
        });
        std::thread monitor([&] {
            while (!go) {
            }
            byMonitor = session.setStatus(sessionTimedOut);
        });
        go = true;
        pool.join();
        monitor.join();
        // The loser's setStatus returns the winner's status, so in a valid round both results
        // equal the winner's status.
        const bool poolWon = byPool == sessionActive && byMonitor == sessionActive;
        const bool monitorWon = byMonitor == sessionTimedOut && byPool == sessionTimedOut;
        ASSERT_TRUE(poolWon || monitorWon) << "pool saw " << byPool << ", monitor saw " << byMonitor;
    }
}

TEST_F(SessionTest, IdAndStatusMayChangeWhileTheOwnerLogs)
{
    CSession session(1, &m_log, &m_cfg, "S");
    std::atomic<bool> stop{false};
    // One thread keeps changing the session id and reading the terminating flag while the owner
    // logs and reads the status.
    std::thread other([&] {
        for (int id = 2; !stop; ++id) {
            session.setSessionId(id);
            session.isTerminating();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        session.writeLog(logDebug, "working", nullptr);
        session.getStatus();
    }
    while (session.getSessionId() == 1) std::this_thread::yield(); // on a busy machine it may start late
    stop = true;
    other.join();
    EXPECT_GT(session.getSessionId(), 1);
}

// ---- error recording ------------------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    unsigned long code;
    logLevel level;
};

// Codes below 5999 are expected at warning level and codes from 5999 up at error level. 2 stands
// as a system errno, and the TLS case is 20000 plus a library value.
const ErrorCase kErrorCases[] = {
    {"system_errno", 2, logWarning},
    {"first_warning", 5001, logWarning},
    {"last_warning_level", 5998, logWarning},
    {"first_error_level", 5999, logError},
    {"framework_error", 6018, logError},
    {"socket_timeout", 19005, logError},
    {"tls_failure", 20000 + 0x1408F10B, logError},
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ErrorRecording : public SessionTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorRecording, RecordsEveryCodeAndLogsItAtItsLevel)
{
    const ErrorCase& c = GetParam();
    CSession session(42, &m_log, &m_cfg, "S");
    // setError returns the code and stores it; its message is the text that GetRelayErrorMsg
    // builds from the code and the argument.
    EXPECT_EQ(session.setError(c.code, "arg", "detail bytes"), c.code);
    EXPECT_EQ(session.getError(), c.code);
    const std::string text = GetRelayErrorMsg(c.code, "arg", 1);
    EXPECT_EQ(session.getErrorMsg(), text);

    // Only lines at warning level or more severe are kept. Exactly one must be logged, carrying
    // the session id and the detail bytes as its dump, besides a separate
    // "CSession::setError(code)" trace line.
    std::vector<CapturedLine> logged;
    for (const CapturedLine& line : m_log.lines())
        if (line.level <= logWarning) logged.push_back(line);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, c.level);
    EXPECT_EQ(logged[0].text, text);
    EXPECT_EQ(logged[0].sessionId, 42);
    EXPECT_EQ(logged[0].dump, "detail bytes");
    EXPECT_EQ(m_log.find("CSession::setError(" + std::to_string(c.code) + ")").size(), 1u);

    const size_t linesBefore = m_log.lines().size();
    // A code of 0 clears both the error and its message and logs nothing.
    EXPECT_EQ(session.setError(0, "ignored", "ignored"), 0UL);
    EXPECT_EQ(session.getError(), 0UL);
    EXPECT_EQ(session.getErrorMsg(), "");
    EXPECT_EQ(m_log.lines().size(), linesBefore) << "clearing logs nothing";
}

INSTANTIATE_TEST_SUITE_P(Session, ErrorRecording, ::testing::ValuesIn(kErrorCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SessionTest, ErrorTextsCarryTheirPrefix)
{
    CSession session(1, nullptr, &m_cfg, "S");
    session.setError(6035, "/etc/login.scr line 3", "");
    // Error texts carry "Error (code): " and warning texts "Warning (code): ", followed by the
    // message with its argument.
    EXPECT_EQ(session.getErrorMsg(), "Error (6035): Invalid script /etc/login.scr line 3");
    session.setError(5001, "X", "");
    EXPECT_EQ(session.getErrorMsg(), "Warning (5001): No transaction protocol, using default X");
}

// ---- destination id -------------------------------------------------------------------------------

struct DestinationCase {
    const char* name;
    const char* explicitId;
    int echo;
    const char* configured; // Destination in the section; null: key absent
    const char* expected;
};

// Precedence: an explicit id first, then "Echo" in echo mode, then the Destination key of the
// session's section; if none applies, the id is empty.
const DestinationCase kDestinationCases[] = {
    {"explicit_wins", "D1", 1, "D2", "D1"},
    {"echo_without_explicit", "", 1, "D2", "Echo"},
    {"configured", "", 0, "D2", "D2"},
    {"nothing", "", 0, nullptr, ""},
};

void PrintTo(const DestinationCase& c, std::ostream* os)
{
    *os << c.name;
}

class DestinationId : public SessionTest, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(DestinationId, ExplicitThenEchoThenConfigured)
{
    const DestinationCase& c = GetParam();
    // The key goes under "Listener 1", the section that the session is built with.
    if (c.configured != nullptr) m_cfg.setValue("Listener 1", "Destination", c.configured);
    RecordingSession session(1, nullptr, &m_cfg, "Listener 1");
    session.setDestinationId(c.explicitId);
    session.setEcho(c.echo);
    EXPECT_EQ(session.getDestinationId(), c.expected);
    // Resolving an id with no error set hands nothing to the response-error hook.
    EXPECT_TRUE(session.responseErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(Session, DestinationId, ::testing::ValuesIn(kDestinationCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SessionTest, DestinationIdFallsBackOnGlobalSection)
{
    // The session's section has no Destination key, so the value is taken from the "global"
    // section.
    m_cfg.setValue("global", "Destination", "G");
    CSession session(1, nullptr, &m_cfg, "Listener 1");
    EXPECT_EQ(session.getDestinationId(), "G");
}

TEST_F(SessionTest, UnresolvedDestinationBecomesTheResponseError)
{
    RecordingSession session(1, nullptr, &m_cfg, "S");
    // No id can be resolved here, so getDestinationId passes the session's current error (6019) to
    // the response-error hook once, with empty text.
    session.setError(6019, "", "");
    session.getDestinationId();
    ASSERT_EQ(session.responseErrors.size(), 1u);
    EXPECT_EQ(session.responseErrors[0], 6019UL);
    EXPECT_EQ(session.responseTexts[0], "");
}

// A long section name must never be cut to the name of another section.
TEST_F(SessionTest, LongSectionNameIsKeptWhole)
{
    // The long name begins with the whole short one, so cutting it short would read the "wrong"
    // section.
    const std::string shortName = "Destination ABCDEFGHIJKLMNOPQRS";
    const std::string longName = shortName + "TUVWXYZ";
    m_cfg.setValue(shortName.c_str(), "Destination", "wrong");
    m_cfg.setValue(longName.c_str(), "Destination", "right");
    CSession session(1, nullptr, &m_cfg, longName.c_str());
    EXPECT_EQ(session.getDestinationId(), "right");
}

// ---- properties and buffers -----------------------------------------------------------------------

TEST_F(SessionTest, PropertiesNeedTheBuffers)
{
    CSession session(1, nullptr, &m_cfg, "S");
    session.setDestinationId("D1");
    session.setProcessorType("P1");
    // Properties read as empty until the buffers exist, even when the destination is already set.
    EXPECT_EQ(session.getPropertyStr("destinationId"), "");

    ASSERT_EQ(session.createMsgBuffers(), 0UL);
    // Property names match regardless of case; unknown names and null give "".
    EXPECT_EQ(session.getPropertyStr("DESTINATIONID"), "D1");
    EXPECT_EQ(session.getPropertyStr("processortype"), "P1");
    EXPECT_EQ(session.getPropertyStr("SomethingElse"), "");
    EXPECT_EQ(session.getPropertyStr(nullptr), "");
}

TEST_F(SessionTest, EnvelopesWrapTheirPayloadsAndClearingKeepsTexts)
{
    CSession session(1, nullptr, &m_cfg, "S");
    ASSERT_EQ(session.createMsgBuffers(), 0UL);
    ASSERT_NE(session.getInputMsg(), nullptr);
    ASSERT_NE(session.getOutputMsg(), nullptr);
    // Each envelope's payload is the very object the session's payload getters return; getPayload
    // is the input payload.
    EXPECT_EQ(session.getInputMsg()->getPayload(), session.getInputPayload());
    EXPECT_EQ(session.getOutputMsg()->getPayload(), session.getOutputPayload());
    EXPECT_EQ(session.getPayload(), session.getInputPayload());

    session.getInputPayload()->parse("request");
    session.getInputPayload()->setError(6012, "");
    session.getOutputMsg()->setError(6012, "");
    // Clearing resets the error state of payloads and envelopes but keeps their texts.
    session.clearMsgBuffers();
    EXPECT_EQ(session.getInputPayload()->getError(), 0UL);
    EXPECT_EQ(session.getOutputMsg()->getError(), 0UL);
    EXPECT_EQ(session.getInputPayload()->str(), "request");

    // Made anew: the old ones are gone, the new ones empty.
    ASSERT_EQ(session.createMsgBuffers(), 0UL);
    EXPECT_EQ(session.getInputPayload()->str(), "");
    // After destroy, the getters return null, and clearMsgBuffers accepts the missing buffers.
    session.destroyMsgBuffers();
    EXPECT_EQ(session.getInputMsg(), nullptr);
    EXPECT_EQ(session.getOutputPayload(), nullptr);
    session.clearMsgBuffers(); // nothing to clear: no crash
}

// ---- files beside the configuration file ----------------------------------------------------------

struct PathCase {
    const char* name;
    const char* configFile; // "<dir>" stands for the temporary directory
    const char* asked;
    const char* expected; // "<dir>" likewise
};

// A bare name is used from the configuration file's directory only if the file exists there;
// otherwise it comes back unchanged. Names starting with "/", "." or "\\" come back unchanged.
// With a configuration path that has no directory, or only backslashes, the bare name comes back
// too, and an empty name stays empty.
const PathCase kPathCases[] = {
    {"found_beside_config", "<dir>/vivaz.conf", "routes.txt", "<dir>/routes.txt"},
    {"missing_beside_config", "<dir>/vivaz.conf", "absent.txt", "absent.txt"},
    {"absolute", "<dir>/vivaz.conf", "/etc/routes.txt", "/etc/routes.txt"},
    {"dot_relative", "<dir>/vivaz.conf", "./routes.txt", "./routes.txt"},
    {"backslash", "<dir>/vivaz.conf", "\\routes.txt", "\\routes.txt"},
    {"config_without_directory", "vivaz.conf", "routes.txt", "routes.txt"},
    {"config_with_backslashes", "C:\\vivaz\\vivaz.conf", "routes.txt", "routes.txt"},
    {"empty_name", "<dir>/vivaz.conf", "", ""},
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigFilePath : public SessionTest, public ::testing::WithParamInterface<PathCase> {
protected:
    // Only the first "<dir>" is replaced, which is enough since each field has at most one.
    std::string expand(std::string text)
    {
        const size_t at = text.find("<dir>");
        if (at != std::string::npos) text.replace(at, 5, m_dir.path());
        return text;
    }
    testcerts::TempDir m_dir;
};

TEST_P(ConfigFilePath, ResolvesBesideTheConfigurationFile)
{
    const PathCase& c = GetParam();
    // routes.txt exists in the temporary directory for every case, so "found" resolves there while
    // "absent.txt" falls back to the bare name.
    std::ofstream(m_dir.file("routes.txt")) << "D a 1 1\n";
    m_cfg.setFileName(expand(c.configFile));
    CSession session(1, &m_log, &m_cfg, "S");
    const std::string expected = expand(c.expected);
    EXPECT_EQ(session.getConfigFilePath(c.asked), expected);
    // The resolved path is logged exactly once.
    EXPECT_EQ(m_log.find("Using filepath: " + expected).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Session, ConfigFilePath, ::testing::ValuesIn(kPathCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
