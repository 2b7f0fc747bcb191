// driver/soapsession/soapretrypolicy.cpp -- the retry and status decision of a SOAP attempt.
#include "driver/soapsession/soapretrypolicy.h"

#include "driver/vivazerr.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

// gSOAP's error numbers (stdsoap2.h) that the decision tells apart.
constexpr int kSoapEof = -1;             // SOAP_EOF: the connection ended without a complete answer
constexpr int kSoapClientFault = 1;      // SOAP_CLI_FAULT: a fault of class Client was read
constexpr int kSoapServerFault = 2;      // SOAP_SVR_FAULT: a fault of class Server was read
constexpr int kSoapMustUnderstand = 8;   // SOAP_MUSTUNDERSTAND: a fault of that code was read
constexpr int kSoapFault = 12;           // SOAP_FAULT: a fault of another code, or one a check of the
                                         // daemon's own (the WS-Security plug-in's) raised
constexpr int kSoapTcpError = 28;        // SOAP_TCP_ERROR: the connection could not be made
constexpr int kSoapVersionMismatch = 39; // SOAP_VERSIONMISMATCH: no SOAP message, or a fault of that code
constexpr int kDefaultMaxRetries = 1;

// An HTTP status whose body gSOAP reads, if at all, as the error's text: every one from 300 to 599
// (a 400 or 500 with a body is parsed, and gives the error of its fault or of its reading instead).
bool isHttpErrorStatus(int error)
{
    return error >= 300 && error <= 599;
}

// The errors gSOAP gives a fault it read.
bool isFaultError(int error)
{
    return error == kSoapClientFault || error == kSoapServerFault || error == kSoapFault ||
           error == kSoapMustUnderstand || error == kSoapVersionMismatch;
}

SoapAttemptDecision classified(int errorNumber, bool retry)
{
    SoapAttemptDecision decision;
    decision.retry = retry;
    decision.errorNumber = errorNumber;
    decision.logErrorText = true;
    decision.status = errorNumberToStatus(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(errorNumber));
    return decision;
}

// 1001 with no error of gSOAP's to log: an answer refused (its refusal says why), or the daemon's stop.
SoapAttemptDecision generalFailure(SoapAnswerVerdict verdict)
{
    SoapAttemptDecision decision;
    decision.verdict = verdict;
    decision.status = VIVAZ_GENERAL_ERROR;
    return decision;
}

// The answer, judged on its own: refused for its bytes, or by the daemon's own checks of the message
// read. A fault the WS-Security plug-in raised while it read a message holding no Fault is such a
// check's.
SoapAnswerVerdict judgedAnswer(const SoapAttemptOutcome& outcome)
{
    if (outcome.answerFaulty) return SoapAnswerVerdict::Faulty;
    if (!outcome.messageRead) return SoapAnswerVerdict::None;
    if (outcome.securityRefused) return SoapAnswerVerdict::OwnCheck;
    if (outcome.ended == CAttemptDeadline::End::None && outcome.contextError == kSoapFault && !outcome.insurerFault)
        return SoapAnswerVerdict::OwnCheck;
    return SoapAnswerVerdict::None;
}

// The error of an attempt that ran its course.
SoapAttemptDecision classifyError(const SoapAttemptOutcome& outcome)
{
    const int e = outcome.contextError;
    if (e >= 200 && e <= 299) {
        // Recorded as a message that is no SOAP answer.
        SoapAttemptDecision decision = classified(VIVAZ_SOAP_VERSIONMISMATCH, true);
        decision.storeError = true;
        return decision;
    }
    if (!soapFaultClassMatters(e)) return classified(e, e != 401 && e != 403);
    if (e == kSoapEof)
        return outcome.deadlinePassed ? classified(VIVAZ_SOAP_READ_TIMEOUT, true)
                                      : classified(VIVAZ_SOAP_DISCONNECT, outcome.serverFault);
    return classified(e, outcome.serverFault || e == kSoapTcpError);
}

SoapAttemptDecision classify(const SoapAttemptOutcome& outcome)
{
    const SoapAnswerVerdict judged = judgedAnswer(outcome);
    if (judged != SoapAnswerVerdict::None) return generalFailure(judged);
    if (outcome.ended == CAttemptDeadline::End::Stop) return generalFailure(SoapAnswerVerdict::None);
    if (outcome.ended == CAttemptDeadline::End::Deadline) {
        SoapAttemptDecision decision = classified(VIVAZ_SOAP_READ_TIMEOUT, true);
        decision.storeError = true;
        return decision;
    }
    const int e = outcome.contextError;
    if (e == 0) return SoapAttemptDecision{};
    // What gSOAP made of an answer the connection did not give whole is no account of it.
    if (outcome.receiveTimedOut) {
        SoapAttemptDecision decision = classified(VIVAZ_SOAP_READ_TIMEOUT, true);
        decision.storeError = true;
        return decision;
    }
    // The page of an HTTP error status is no SOAP message: cut or whole, its status decides.
    if (outcome.cutShort && !isHttpErrorStatus(e)) {
        // An end of the connection, as gSOAP gives it when it sees one, whatever its fault's class.
        SoapAttemptOutcome ended = outcome;
        ended.contextError = kSoapEof;
        ended.serverFault = e == kSoapEof && outcome.serverFault;
        SoapAttemptDecision decision = classifyError(ended);
        decision.cutShort = true;
        decision.storeError = e != kSoapEof;
        return decision;
    }
    SoapAttemptDecision decision = classifyError(outcome);
    // A message the parser read whole (the connection did not end it) that is neither an answer nor
    // a fault of the insurer's.
    if (outcome.messageRead && e != kSoapEof && !(isFaultError(e) && outcome.insurerFault))
        decision.verdict = SoapAnswerVerdict::Unread;
    return decision;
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
