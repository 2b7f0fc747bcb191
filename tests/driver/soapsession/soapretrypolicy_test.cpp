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

struct DecisionCase {
    const char* name;
    int contextError;
    bool serverFault;
    bool deadlinePassed;
    End ended;
    // expected
    bool retry;
    int errorNumber;
    bool storeError;
    bool logErrorText;
    unsigned long status;
};

const DecisionCase kDecisionCases[] = {
    {"success", 0, false, false, End::None, false, 0, false, false, 0},
    {"success_with_server_class_ignored", 0, true, true, End::None, false, 0, false, false, 0},
    {"daemon_stopping", 28, true, false, End::Stop, false, 0, false, false, 1001},
    {"daemon_stopping_after_a_good_answer", 0, false, false, End::Stop, false, 0, false, false, 1001},
    {"attempt_budget_spent", 0, false, false, End::Deadline, true, 98, true, true, 1042},
    {"attempt_budget_spent_on_a_refused_status", 401, false, false, End::Deadline, true, 98, true, true, 1042},
    {"http_200_without_answer", 200, false, false, End::None, true, 39, true, false, 1043},
    {"http_204_without_answer", 204, false, false, End::None, true, 39, true, false, 1043},
    {"http_299_without_answer", 299, true, false, End::None, true, 39, true, false, 1043},
    {"server_fault", 2, true, false, End::None, true, 2, false, true, 1001},
    {"client_fault", 1, false, false, End::None, false, 1, false, true, 1001},
    {"closed_before_the_deadline", -1, false, false, End::None, false, 99, false, true, 1045},
    {"closed_before_the_deadline_server_class", -1, true, false, End::None, true, 99, false, true, 1045},
    {"closed_at_the_deadline", -1, false, true, End::None, true, 98, false, true, 1042},
    {"connection_error", 28, false, false, End::None, true, 28, false, true, 1026},
    {"no_data", 14, false, false, End::None, false, 14, false, true, 1043},
    {"no_soap_message", 39, false, false, End::None, false, 39, false, true, 1043},
    {"no_soap_message_server_class", 39, true, false, End::None, true, 39, false, true, 1043},
    {"tls_error", 30, false, false, End::None, false, 30, false, true, 1045},
    {"other_gsoap_error", 20, false, false, End::None, false, 20, false, true, 1001},
    {"error_just_below_http", 199, true, false, End::None, true, 199, false, true, 1001},
    {"error_just_above_http", 600, false, false, End::None, false, 600, false, true, 1001},
    {"http_300", 300, false, false, End::None, true, 300, false, true, 1001},
    {"http_401_refused", 401, true, false, End::None, false, 401, false, true, 1001},
    {"http_403_refused", 403, false, false, End::None, false, 403, false, true, 1001},
    {"http_503", 503, false, false, End::None, true, 503, false, true, 1001},
    {"http_599", 599, false, true, End::None, true, 599, false, true, 1001},
};

void PrintTo(const DecisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class AttemptDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(AttemptDecision, ClassifiesTheOutcome)
{
    const DecisionCase& c = GetParam();
    SoapAttemptOutcome outcome;
    outcome.contextError = c.contextError;
    outcome.serverFault = c.serverFault;
    outcome.deadlinePassed = c.deadlinePassed;
    outcome.ended = c.ended;
    outcome.attempt = 0;
    outcome.maxRetries = 1;
    const SoapAttemptDecision d = decideSoapAttempt(outcome);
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
