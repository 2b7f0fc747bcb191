// driver/soapsession/soapretrypolicy.cpp -- the retry and status decision of a SOAP attempt.
#include "driver/soapsession/soapretrypolicy.h"

#include "driver/vivazerr.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

constexpr int kSoapEof = -1;      // gSOAP's SOAP_EOF: the connection ended without a complete answer
constexpr int kSoapTcpError = 28; // gSOAP's SOAP_TCP_ERROR: the connection could not be made
constexpr int kDefaultMaxRetries = 1;

SoapAttemptDecision classified(int errorNumber, bool retry)
{
    SoapAttemptDecision decision;
    decision.retry = retry;
    decision.errorNumber = errorNumber;
    decision.logErrorText = true;
    decision.status = errorNumberToStatus(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(errorNumber));
    return decision;
}

SoapAttemptDecision classify(const SoapAttemptOutcome& outcome)
{
    const int e = outcome.contextError;
    if (outcome.ended == CAttemptDeadline::End::Stop) {
        SoapAttemptDecision decision;
        decision.status = VIVAZ_GENERAL_ERROR;
        return decision;
    }
    if (outcome.ended == CAttemptDeadline::End::Deadline) {
        SoapAttemptDecision decision = classified(VIVAZ_SOAP_READ_TIMEOUT, true);
        decision.storeError = true;
        return decision;
    }
    if (e == 0) return SoapAttemptDecision{};
    if (e >= 200 && e <= 299) {
        // Recorded as a message that is no SOAP answer; its text is not logged.
        SoapAttemptDecision decision = classified(VIVAZ_SOAP_VERSIONMISMATCH, true);
        decision.storeError = true;
        decision.logErrorText = false;
        return decision;
    }
    if (soapFaultClassMatters(e)) {
        if (e == kSoapEof)
            return outcome.deadlinePassed ? classified(VIVAZ_SOAP_READ_TIMEOUT, true)
                                          : classified(VIVAZ_SOAP_DISCONNECT, outcome.serverFault);
        return classified(e, outcome.serverFault || e == kSoapTcpError);
    }
    return classified(e, e != 401 && e != 403);
}

} // namespace

bool soapFaultClassMatters(int contextError)
{
    return contextError < 200 || contextError > 599;
}

SoapAttemptDecision decideSoapAttempt(const SoapAttemptOutcome& outcome)
{
    SoapAttemptDecision decision = classify(outcome);
    decision.tryAgain = decision.retry && outcome.attempt < outcome.maxRetries;
    return decision;
}

bool isValidRetryLimit(long value)
{
    return value >= 0 && value <= kMaxRetriesLimit;
}

std::optional<long> retryLimitNumber(std::string_view text)
{
    long number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number, 10);
    if (error != std::errc() || stop != end) return std::nullopt;
    return number;
}

int soapRetryLimit(std::optional<long> destination, std::optional<long> main)
{
    const long configured = destination ? *destination : main ? *main : kDefaultMaxRetries;
    return static_cast<int>(std::clamp(configured, 0L, kMaxRetriesLimit));
}
