// tests/driver/soapsession/soapretrypolicy_test.cpp -- what a SOAP attempt's outcome means: every branch
// of the retry and status decision, the retry limit against the attempt number, and where the retry
// limit comes from.
#include "driver/soapsession/soapretrypolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using End = CAttemptDeadline::End;
using Verdict = SoapAnswerVerdict;

// What the attempt's SOAP message holds, as the session found it.
enum class Message {
    None,          // the parser read none (no body, or the page of an HTTP error status)
    Read,          // one was read, whole and well-formed, and no check of the daemon's refused it
    InsurerFault,  // one holding a Fault element was read
    Faulty,        // one holding a NUL, ill-formed UTF-8 or a second Body
    HeadFaulty,    // none: the answer's head holds a line longer than gSOAP reads
    Refused,       // one that the daemon's own signature, signer or decryption check refused
    FaultyRefused, // both of the last two
    PageRefused,   // none was read, yet the WS-Security plug-in's check of an empty message failed
};

// How the connection gave the answer.
enum class Connection {
    Whole,    // as far as its head announced, or with no head at all
    TimedOut, // the receive time-out cut it
    CutShort, // it ended before the end of the body its head announced
};

struct DecisionCase {
    const char* name;
    int contextError;
    bool serverFault;
    bool deadlinePassed;
    End ended;
    Connection connection;
    Message message;
    // expected
    Verdict verdict;
    bool retry;
    int errorNumber;
    bool storeError;
    bool logErrorText;
    unsigned long status;
};

const DecisionCase kDecisionCases[] = {
    {"success", 0, false, false, End::None, Connection::Whole, Message::Read, Verdict::None, false, 0, false, false, 0},
    {"success_with_server_class_ignored", 0, true, true, End::None, Connection::Whole, Message::Read, Verdict::None,
     false, 0, false, false, 0},
    {"daemon_stopping", 28, true, false, End::Stop, Connection::Whole, Message::None, Verdict::None, false, 0, false,
     false, 1001},
    {"daemon_stopping_after_a_good_answer", 0, false, false, End::Stop, Connection::Whole, Message::Read, Verdict::None,
     false, 0, false, false, 1001},
    {"attempt_budget_spent", 0, false, false, End::Deadline, Connection::Whole, Message::None, Verdict::None, true, 98,
     true, true, 1042},
    {"attempt_budget_spent_on_a_refused_status", 401, false, false, End::Deadline, Connection::Whole, Message::None,
     Verdict::None, true, 98, true, true, 1042},
    // A 2xx without a SOAP message says so at every attempt, the last one too.
    {"http_200_without_answer", 200, false, false, End::None, Connection::Whole, Message::None, Verdict::None, true, 39,
     true, true, 1043},
    {"http_204_without_answer", 204, false, false, End::None, Connection::Whole, Message::None, Verdict::None, true, 39,
     true, true, 1043},
    {"http_299_without_answer", 299, true, false, End::None, Connection::Whole, Message::None, Verdict::None, true, 39,
     true, true, 1043},
    {"server_fault", 2, true, false, End::None, Connection::Whole, Message::InsurerFault, Verdict::None, true, 2, false,
     true, 1001},
    {"client_fault", 1, false, false, End::None, Connection::Whole, Message::InsurerFault, Verdict::None, false, 1,
     false, true, 1001},
    {"closed_before_the_deadline", -1, false, false, End::None, Connection::Whole, Message::None, Verdict::None, false,
     99, false, true, 1045},
    {"closed_before_the_deadline_server_class", -1, true, false, End::None, Connection::Whole, Message::None,
     Verdict::None, true, 99, false, true, 1045},
    {"closed_at_the_deadline", -1, false, true, End::None, Connection::Whole, Message::None, Verdict::None, true, 98,
     false, true, 1042},
    // What arrived before the connection ended is no message read whole.
    {"closed_in_the_middle_of_a_message", -1, false, false, End::None, Connection::Whole, Message::Read, Verdict::None,
     false, 99, false, true, 1045},
    {"connection_error", 28, false, false, End::None, Connection::Whole, Message::None, Verdict::None, true, 28, false,
     true, 1026},
    {"no_data", 14, false, false, End::None, Connection::Whole, Message::None, Verdict::None, false, 14, false, true,
     1043},
    {"no_soap_message", 39, false, false, End::None, Connection::Whole, Message::None, Verdict::None, false, 39, false,
     true, 1043},
    {"no_soap_message_server_class", 39, true, false, End::None, Connection::Whole, Message::None, Verdict::None, true,
     39, false, true, 1043},
    {"tls_error", 30, false, false, End::None, Connection::Whole, Message::None, Verdict::None, false, 30, false, true,
     1045},
    {"other_gsoap_error", 20, false, false, End::None, Connection::Whole, Message::None, Verdict::None, false, 20,
     false, true, 1001},
    {"error_just_below_http", 199, true, false, End::None, Connection::Whole, Message::None, Verdict::None, true, 199,
     false, true, 1001},
    {"error_just_above_http", 600, false, false, End::None, Connection::Whole, Message::None, Verdict::None, false, 600,
     false, true, 1001},
    {"http_300", 300, false, false, End::None, Connection::Whole, Message::None, Verdict::None, true, 300, false, true,
     1001},
    {"http_401_refused", 401, true, false, End::None, Connection::Whole, Message::None, Verdict::None, false, 401,
     false, true, 1001},
    {"http_403_refused", 403, false, false, End::None, Connection::Whole, Message::None, Verdict::None, false, 403,
     false, true, 1001},
    {"http_503", 503, false, false, End::None, Connection::Whole, Message::None, Verdict::None, true, 503, false, true,
     1001},
    {"http_599", 599, false, true, End::None, Connection::Whole, Message::None, Verdict::None, true, 599, false, true,
     1001},
    // The page of an error status is never read as a SOAP message: its status decides, whatever
    // the daemon's checks made of the message they did not get.
    {"http_503_page_under_ws_security", 503, false, false, End::None, Connection::Whole, Message::PageRefused,
     Verdict::None, true, 503, false, true, 1001},
    {"http_502_page_under_ws_security", 502, false, false, End::None, Connection::Whole, Message::PageRefused,
     Verdict::None, true, 502, false, true, 1001},
    {"http_403_page_under_ws_security", 403, false, false, End::None, Connection::Whole, Message::PageRefused,
     Verdict::None, false, 403, false, true, 1001},
    {"http_200_empty_under_ws_security", 200, false, false, End::None, Connection::Whole, Message::PageRefused,
     Verdict::None, true, 39, true, true, 1043},
    {"closed_under_ws_security", -1, false, false, End::None, Connection::Whole, Message::PageRefused, Verdict::None,
     false, 99, false, true, 1045},
    // A message read is judged on its own before anything else: refused once, never tried again.
    {"faulty_message", 0, false, false, End::None, Connection::Whole, Message::Faulty, Verdict::Faulty, false, 0, false,
     false, 1001},
    {"faulty_server_fault", 2, true, false, End::None, Connection::Whole, Message::Faulty, Verdict::Faulty, false, 0,
     false, false, 1001},
    {"faulty_message_at_the_daemons_stop", 0, false, false, End::Stop, Connection::Whole, Message::Faulty,
     Verdict::Faulty, false, 0, false, false, 1001},
    {"faulty_message_past_the_budget", 0, false, false, End::Deadline, Connection::Whole, Message::Faulty,
     Verdict::Faulty, false, 0, false, false, 1001},
    {"faulty_message_before_the_daemons_checks", 12, false, false, End::None, Connection::Whole, Message::FaultyRefused,
     Verdict::Faulty, false, 0, false, false, 1001},
    {"refused_by_the_daemons_checks", 12, false, false, End::None, Connection::Whole, Message::Refused,
     Verdict::OwnCheck, false, 0, false, false, 1001},
    {"refused_by_the_daemons_checks_under_a_500", 12, true, false, End::None, Connection::Whole, Message::Refused,
     Verdict::OwnCheck, false, 0, false, false, 1001},
    {"refused_by_the_daemons_checks_past_the_budget", 0, false, false, End::Deadline, Connection::Whole,
     Message::Refused, Verdict::OwnCheck, false, 0, false, false, 1001},
    // A fault the plug-in raised while it read a message holding none is a check of the daemon's.
    {"plugin_fault_on_a_message_without_fault", 12, false, false, End::None, Connection::Whole, Message::Read,
     Verdict::OwnCheck, false, 0, false, false, 1001},
    {"plugin_fault_when_the_budget_ended_the_reading", 12, false, false, End::Deadline, Connection::Whole,
     Message::Read, Verdict::None, true, 98, true, true, 1042},
    {"fault_of_another_code_from_the_insurer", 12, false, false, End::None, Connection::Whole, Message::InsurerFault,
     Verdict::None, false, 12, false, true, 1001},
    // A message read whole but neither an answer nor the insurer's fault is refused as unread; its
    // error decides on another attempt.
    {"unread_message", 3, false, false, End::None, Connection::Whole, Message::Read, Verdict::Unread, false, 3, false,
     true, 1001},
    {"unread_message_server_class", 39, true, false, End::None, Connection::Whole, Message::Read, Verdict::Unread, true,
     39, false, true, 1043},
    {"unread_message_holding_a_fault_tag_of_no_fault", 3, false, false, End::None, Connection::Whole,
     Message::InsurerFault, Verdict::Unread, false, 3, false, true, 1001},
    // A head gSOAP cannot read leaves no part of the answer read as the insurer sent it.
    {"head_line_too_long", 200, false, false, End::None, Connection::Whole, Message::HeadFaulty, Verdict::Faulty, false,
     0, false, false, 1001},
    {"head_line_too_long_under_503", 503, false, false, End::None, Connection::Whole, Message::HeadFaulty,
     Verdict::Faulty, false, 0, false, false, 1001},
    // An answer the connection did not give whole is no answer of gSOAP's making, whatever it made of it.
    {"timed_out_in_a_begun_head", 200, false, false, End::None, Connection::TimedOut, Message::None, Verdict::None,
     true, 98, true, true, 1042},
    {"timed_out_in_a_chunked_body", 39, true, false, End::None, Connection::TimedOut, Message::Read, Verdict::None,
     true, 98, true, true, 1042},
    {"timed_out_without_a_byte", -1, false, false, End::None, Connection::TimedOut, Message::None, Verdict::None, true,
     98, true, true, 1042},
    {"timed_out_after_a_whole_answer", 0, false, false, End::None, Connection::TimedOut, Message::Read, Verdict::None,
     false, 0, false, false, 0},
    {"cut_short", -1, false, false, End::None, Connection::CutShort, Message::Read, Verdict::None, false, 99, false,
     true, 1045},
    {"cut_short_after_the_deadline", -1, false, true, End::None, Connection::CutShort, Message::Read, Verdict::None,
     true, 98, false, true, 1042},
    {"cut_short_gzip_body_no_soap_message", 39, true, false, End::None, Connection::CutShort, Message::Read,
     Verdict::None, false, 99, true, true, 1045},
    {"cut_short_holding_a_nul", -1, false, false, End::None, Connection::CutShort, Message::Faulty, Verdict::Faulty,
     false, 0, false, false, 1001},
    // The page of an error status is no SOAP message: cut or whole, its status decides.
    {"http_503_page_cut_short", 503, false, false, End::None, Connection::CutShort, Message::None, Verdict::None, true,
     503, false, true, 1001},
    {"http_403_page_cut_short", 403, false, false, End::None, Connection::CutShort, Message::None, Verdict::None, false,
     403, false, true, 1001},
    // gSOAP read the envelope whole before the last chunk: the answer is the insurer's.
    {"cut_short_after_a_whole_envelope", 0, false, false, End::None, Connection::CutShort, Message::Read, Verdict::None,
     false, 0, false, false, 0},
};

void PrintTo(const DecisionCase& c, std::ostream* os)
{
    *os << c.name;
}

SoapAttemptOutcome outcomeOf(const DecisionCase& c)
{
    SoapAttemptOutcome outcome;
    outcome.contextError = c.contextError;
    outcome.serverFault = c.serverFault;
    outcome.deadlinePassed = c.deadlinePassed;
    outcome.ended = c.ended;
    outcome.receiveTimedOut = c.connection == Connection::TimedOut;
    outcome.cutShort = c.connection == Connection::CutShort;
    outcome.messageRead = c.message != Message::None && c.message != Message::PageRefused &&
                          c.message != Message::HeadFaulty;
    outcome.answerFaulty = c.message == Message::Faulty || c.message == Message::FaultyRefused ||
                           c.message == Message::HeadFaulty;
    outcome.insurerFault = c.message == Message::InsurerFault;
    outcome.securityRefused = c.message == Message::Refused || c.message == Message::FaultyRefused ||
                              c.message == Message::PageRefused;
    outcome.attempt = 0;
    outcome.maxRetries = 1;
    return outcome;
}

class AttemptDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(AttemptDecision, ClassifiesTheOutcome)
{
    const DecisionCase& c = GetParam();
    const SoapAttemptDecision d = decideSoapAttempt(outcomeOf(c));
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(d.retry, c.retry);
    EXPECT_EQ(d.tryAgain, c.retry);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.storeError, c.storeError);
    EXPECT_EQ(d.logErrorText, c.logErrorText);
    if (c.storeError || c.logErrorText) {
        EXPECT_EQ(d.errorNumber, c.errorNumber);
    }
}

INSTANTIATE_TEST_SUITE_P(SoapSession, AttemptDecision, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Whether the caller must read the fault class: for gSOAP's own errors, never for HTTP statuses.
TEST(FaultClass, MattersForGsoapErrorsOnly)
{
    for (int e : {-1, 1, 2, 28, 199, 600}) EXPECT_TRUE(soapFaultClassMatters(e)) << e;
    for (int e : {200, 204, 300, 401, 599}) EXPECT_FALSE(soapFaultClassMatters(e)) << e;
}

struct LimitCase {
    const char* name;
    int attempt;
    int maxRetries;
    bool tryAgain;
};

const LimitCase kLimitCases[] = {
    {"first_of_two", 0, 1, true},
    {"last_of_two", 1, 1, false},
    {"only_attempt", 0, 0, false},
    {"middle_of_four", 2, 3, true},
};

class AttemptLimit : public ::testing::TestWithParam<LimitCase> {};

// A retry asked for by the last permitted attempt releases its state but makes no further attempt.
TEST_P(AttemptLimit, BoundsTheAttempts)
{
    SoapAttemptOutcome outcome;
    outcome.contextError = 28;
    outcome.attempt = GetParam().attempt;
    outcome.maxRetries = GetParam().maxRetries;
    const SoapAttemptDecision d = decideSoapAttempt(outcome);
    EXPECT_TRUE(d.retry);
    EXPECT_EQ(d.tryAgain, GetParam().tryAgain);
    EXPECT_EQ(d.status, 1026u);

    outcome.contextError = 1; // a failure that asks for no retry is never tried again
    EXPECT_FALSE(decideSoapAttempt(outcome).tryAgain);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, AttemptLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct SourceCase {
    const char* name;
    std::optional<long> destination;
    std::optional<long> main;
    int limit;
};

const SourceCase kSourceCases[] = {
    {"built_in", std::nullopt, std::nullopt, 1},
    {"main", std::nullopt, 3, 3},
    {"destination_wins", 2, 3, 2},
    {"destination_zero_wins", 0, 3, 0},
    {"negative_gives_no_retry", -1, std::nullopt, 0},
    {"beyond_int_gives_no_retry", -4294967295L, std::nullopt, 0},
    {"above_the_limit_gives_the_limit", 4294967296L, std::nullopt, 100},
};

class RetryLimitSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(RetryLimitSource, DestinationThenMainThenOne)
{
    EXPECT_EQ(soapRetryLimit(GetParam().destination, GetParam().main), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, RetryLimitSource, ::testing::ValuesIn(kSourceCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
