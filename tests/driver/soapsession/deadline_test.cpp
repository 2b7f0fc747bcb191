// tests/driver/soapsession/deadline_test.cpp -- the SOAP exchange against an insurer that is slow on
// purpose: the overall deadline of an attempt, an answer held beyond the receive time-out, the
// daemon's stop during a call, and where the time-outs the context gets come from.
#include "soap_session_env.h"
#include "support/fixture_dir.h"
#include "support/loopback.h"

#include "driver/soap/binding.h"
#include "driver/soapstop.h"
#include "relay/sighandle/sighandle.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <ostream>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

namespace {

using soapenv::OfficeSession;
using soapenv::sharedLog;
using soaptest::ScriptedReply;
using Clock = std::chrono::steady_clock;

constexpr const char* kRequest = "v4/01_shortest.txt";

// --- the attempt's deadline ----------------------------------------------------------------------------

struct DripCase {
    const char* name;
    int dripMs;           // the insurer sends its answer one byte per dripMs
    int readWriteTimeout; // destination's; each single wait
    int connectTimeout;   // destination's
    int attempts;
    unsigned long status;
    const char* answer; // input message after the call
    int atMostSeconds;  // the whole call
};

void PrintTo(const DripCase& c, std::ostream* os)
{
    *os << c.name;
}

const DripCase kDrips[] = {
    // Every byte comes well within the read time-out, so only the attempt's budget of 1 + 2 x 1 s
    // ends each attempt: handled as a read time-out, retried once, then the time-out's status.
    {"dripping_answer_ends_at_the_deadline_and_is_retried", 150, 1, 1, 2, 1042, "", 9},
    // A slow but steady answer that is whole within the budget is taken.
    {"steady_answer_within_the_deadline_is_taken", 1, 3, 3, 1, 0, "ANSWER", 8},
};

class Deadline : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<DripCase> {};

TEST_P(Deadline, EndsTheAttemptOrTakesTheAnswer)
{
    const DripCase& c = GetParam();
    cfg.setValue(soapenv::kSection, "ReadWriteTimeout", c.readWriteTimeout);
    cfg.setValue(soapenv::kSection, "ConnectTimeout", c.connectTimeout);
    startInsurer();
    insurer->pushReply(ScriptedReply::dripped(ScriptedReply::response("CDANET4", "ANSWER"), c.dripMs));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(submit(*session), c.status);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(c.atMostSeconds));
    EXPECT_EQ(static_cast<int>(insurer->received().size()), c.attempts);
    EXPECT_EQ(session->getInputMsg()->str(), c.answer);
    const int budget = c.connectTimeout + 2 * c.readWriteTimeout;
    EXPECT_EQ(sharedLog().countFresh("no complete answer within " + std::to_string(budget) + " s"),
              c.status == 0 ? 0 : c.attempts);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, Deadline, ::testing::ValuesIn(kDrips),
                         [](const auto& i) { return std::string(i.param.name); });

using MainTimeouts = soapenv::SoapSessionTest;

// A destination without time-outs of its own: [Main]'s, as the session read them, bound its attempt
// (read-write 1 s and connect 2 s give a budget of 4 s; swapped they would give 5).
TEST_F(MainTimeouts, BoundTheAttemptOfADestinationWithoutItsOwn)
{
    cfg.setValue("Main", "ReadWriteTimeout", 1);
    cfg.setValue("Main", "ConnectTimeout", 2);
    cfg.setValue(soapenv::kSection, "MaxRetries", "0");
    startInsurer();
    insurer->pushReply(ScriptedReply::dripped(ScriptedReply::response("CDANET4", "ANSWER"), 150));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_EQ(submit(*session), 1042u);
    EXPECT_EQ(sharedLog().countFresh("no complete answer within 4 s"), 1) << sharedLog().fresh();
}

// --- an answer held back: each attempt ends at the receive time-out -------------------------------------

struct HeldCase {
    const char* name;
    bool tls;
    std::string sentFirst; // written on the socket (under TLS, below it) before the insurer holds
    unsigned long status;
    const char* why; // the error line of a failed attempt, before another or the session's own
    int whyLines;    // how many attempts write it
};

void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.name;
}

// The head of a TLS application-data record of 64 bytes, and 3 of them: the client's TLS layer waits
// inside the record.
const std::string kRecordCutShort = std::string("\x17\x03\x03\x00\x40", 5) + "abc";
const char* const kReadTimeout = "Error (7098): SOAP: Read timeout";

const HeldCase kHeld[] = {
    {"tls", true, "", 1042, kReadTimeout, 2},
    {"plain_http", false, "", 1042, kReadTimeout, 2},
    {"tls_record_cut_short", true, kRecordCutShort, 1042, kReadTimeout, 2},
    // gSOAP takes what it got for a head without a message, or a body without its last chunk, and
    // reads on after the time-out: the time-out that cut the answer is what the attempt says.
    {"plain_http_head_cut_short", false, "HTTP/1.1 200 OK\r\n", 1042, kReadTimeout, 2},
    {"plain_http_chunked_body_cut_short", false,
     "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n<?xml version", 1042,
     kReadTimeout, 2},
};

class HeldAnswer : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<HeldCase> {};

// The insurer reads each request and holds its answer (or the rest of it) far beyond
// ReadWriteTimeout, its end of the connection open and silent. Each attempt ends once the setting has
// passed, and no later: reading ends with the time-out, and closing the connection waits for nothing
// from the insurer (with TLS, no acknowledgement of the end of the session).
TEST_P(HeldAnswer, EachAttemptEndsAtTheReadWriteTimeout)
{
    const HeldCase& c = GetParam();
    constexpr long long kReadWriteTimeoutMs = 1000;
    constexpr long long kMarginMs = 1500; // per attempt: connect, handshake and a loaded machine
    constexpr int kAttempts = 2;
    cfg.setValue(soapenv::kSection, "ReadWriteTimeout", kReadWriteTimeoutMs / 1000);
    cfg.setValue(soapenv::kSection, "MaxRetries", kAttempts - 1);
    soaptest::InsurerHooks hooks;
    hooks.onRequest = [&c](struct soap* connection, const soaptest::ReceivedRequest&) {
        if (!c.sentFirst.empty()) {
            EXPECT_TRUE(loopback::writeAll(connection->socket, c.sentFirst));
        }
        return 0;
    };
    if (c.tls)
        startInsurer({}, hooks);
    else
        startPlainInsurer(hooks);
    insurer->pushReply(ScriptedReply::delayed(ScriptedReply::response("CDANET4", "LATE"), 60000));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(submit(*session), c.status);
    const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(tookMs, kAttempts * kReadWriteTimeoutMs);
    EXPECT_LT(tookMs, kAttempts * (kReadWriteTimeoutMs + kMarginMs)) << "the setting plus a margin per attempt";
    EXPECT_EQ(static_cast<int>(insurer->received().size()), kAttempts);
    EXPECT_EQ(sharedLog().countFresh(std::string("[3] ") + c.why), c.whyLines) << sharedLog().fresh();
    EXPECT_EQ(session->getInputMsg()->str(), "");
}

INSTANTIATE_TEST_SUITE_P(SoapSession, HeldAnswer, ::testing::ValuesIn(kHeld),
                         [](const auto& i) { return std::string(i.param.name); });

// --- the daemon's stop during a call ----------------------------------------------------------------

struct StopCase {
    const char* name;
    ScriptedReply reply;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

const StopCase kStops[] = {
    {"silent_insurer", ScriptedReply::delayed(ScriptedReply::response("CDANET4", "LATE"), 60000)},
    {"dripping_insurer", ScriptedReply::dripped(ScriptedReply::response("CDANET4", "LATE"), 200)},
};

// The stop is the process's terminating signal; each test takes it back so later tests run normally.
class StopDuringACall : public soapenv::SoapSessionTest {
protected:
    void TearDown() override
    {
        if (signaller.joinable()) signaller.join();
        signal_number = 0;
        CSoapStop::process().cutOff(); // forgets the stop
        if (insurer) insurer->stop();
    }

    std::thread signaller;
};

class StopDuringTheCall : public StopDuringACall, public ::testing::WithParamInterface<StopCase> {};

// Neither time-out would end the call for a long while; the stop ends it within its grace, as a
// failure that is not tried again, and never as a success.
TEST_P(StopDuringTheCall, EndsTheAttemptWithoutRetry)
{
    cfg.setValue(soapenv::kSection, "ReadWriteTimeout", 30);
    cfg.setValue(soapenv::kSection, "MaxRetries", 3);
    startInsurer();
    insurer->pushReply(GetParam().reply);
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    Clock::time_point stopAt{};
    signaller = std::thread([&] {
        if (!insurer->waitForRequests(1, 10000)) return;
        stopAt = Clock::now();
        signal_number = SIGTERM;
    });

    EXPECT_EQ(submit(*session), 1001u);
    const Clock::time_point ended = Clock::now();
    signaller.join();
    ASSERT_NE(stopAt, Clock::time_point{}) << "the insurer never got the request";
    EXPECT_LT(ended - stopAt, CSoapStop::kGrace + std::chrono::seconds(1));
    EXPECT_EQ(insurer->received().size(), 1u) << "a stopped attempt is not tried again";
    EXPECT_EQ(session->getInputMsg()->str(), "");
    EXPECT_EQ(sharedLog().countFresh("SOAP call ended: the daemon is stopping"), 1);
    if (HasFailure()) std::cerr << sharedLog().fresh();
}

INSTANTIATE_TEST_SUITE_P(SoapSession, StopDuringTheCall, ::testing::ValuesIn(kStops),
                         [](const auto& i) { return std::string(i.param.name); });

// An insurer that answers within the stop's grace still answers the office.
TEST_F(StopDuringACall, AnswerWithinTheStopsGraceIsTaken)
{
    startInsurer();
    insurer->pushReply(ScriptedReply::delayed(ScriptedReply::response("CDANET4", "ANSWER"), 1000));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    signaller = std::thread([&] {
        if (insurer->waitForRequests(1, 10000)) signal_number = SIGTERM;
    });

    EXPECT_EQ(submit(*session), 0u);
    EXPECT_EQ(session->getInputMsg()->str(), "ANSWER");
}

// --- where the time-outs come from ------------------------------------------------------------------

// Where a row gives the setting: nullptr for nowhere. The daemon writes its built-in defaults into
// the global section; a value at the top of the configuration file replaces them there.
struct SourceCase {
    const char* name;
    const char* file;        // global section, from the file
    const char* main;        // [Main]
    const char* base;        // [Destination base], which the destination inherits
    const char* destination; // [Destination ins1]
    const char* winner;      // "file", "main", "base", "destination" or "default"
};

void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

const SourceCase kSources[] = {
    {"built_in_default", nullptr, nullptr, nullptr, nullptr, "default"},
    {"main_over_the_built_in_default", nullptr, "12", nullptr, nullptr, "main"},
    {"main_over_the_files_global_value", "11", "12", nullptr, nullptr, "main"},
    {"files_global_value_when_main_has_none", "11", nullptr, nullptr, nullptr, "file"},
    {"inherited_section_over_main", nullptr, "12", "13", nullptr, "base"},
    {"destination_over_its_inherited_section", nullptr, "12", "13", "14", "destination"},
    {"destination_below_one_falls_back_on_main", nullptr, "12", nullptr, "0", "main"},
    {"main_below_one_falls_back_on_the_built_in_default", nullptr, "0", nullptr, nullptr, "default"},
};

struct TimeoutKey {
    const char* key;
    int builtIn; // the daemon's default
    int offset;  // added to a row's value, so the two keys differ
};

void PrintTo(const TimeoutKey& k, std::ostream* os)
{
    *os << k.key;
}

const TimeoutKey kKeys[] = {{"ReadWriteTimeout", 60, 0}, {"ConnectTimeout", 20, 100}};

// A configuration of its own, as the daemon has it: the built-in defaults in the global section and a
// [Main] without the keys unless the row gives them (the fixture's configuration sets [Main]'s).
class TimeoutSource : public soapenv::SoapSessionTest,
                      public ::testing::WithParamInterface<std::tuple<SourceCase, TimeoutKey>> {
protected:
    CConfig daemonCfg;
};

// The lookup every attempt's set-up makes, with [Main]'s values as a session reads them from the
// daemon's configuration; that the context's waits follow the result is shown by the deadline cases
// above.
TEST_P(TimeoutSource, WinsTheLookup)
{
    const SourceCase& c = std::get<0>(GetParam());
    const TimeoutKey& k = std::get<1>(GetParam());
    auto value = [&](const char* v) { return std::to_string(std::atoi(v) >= 1 ? std::atoi(v) + k.offset : 0); };
    daemonCfg.setValue("", "ReadWriteTimeout", 60);
    daemonCfg.setValue("", "ConnectTimeout", 20);
    if (c.file) daemonCfg.setValue("", k.key, value(c.file));
    if (c.main) daemonCfg.setValue("Main", k.key, value(c.main));
    if (c.base) {
        daemonCfg.setValue("Destination base", k.key, value(c.base));
        daemonCfg.setValue(soapenv::kSection, "InheritSection", "Destination base");
    }
    if (c.destination) daemonCfg.setValue(soapenv::kSection, k.key, value(c.destination));

    const CSoapTimeouts timeouts = CSoapTimeouts::forDestination(daemonCfg, soapenv::kSection,
                                                                 daemonCfg.getValueInt("Main", "ReadWriteTimeout"),
                                                                 daemonCfg.getValueInt("Main", "ConnectTimeout"));

    const std::string winner = c.winner;
    const char* given = winner == "file"          ? c.file
                        : winner == "main"        ? c.main
                        : winner == "base"        ? c.base
                        : winner == "destination" ? c.destination
                                                  : nullptr;
    const int expected = given != nullptr ? std::stoi(value(given)) : k.builtIn;
    if (k.key == std::string("ReadWriteTimeout"))
        EXPECT_EQ(timeouts.readWriteSeconds, expected);
    else
        EXPECT_EQ(timeouts.connectSeconds, expected);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, TimeoutSource,
                         ::testing::Combine(::testing::ValuesIn(kSources), ::testing::ValuesIn(kKeys)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).key;
                         });

} // namespace
