// driver/soapsession/soapretrypolicy.h -- what a SOAP attempt's outcome means: whether its answer is
// taken, refused or failed, whether to try again and which driver status it gives, decided from plain
// values alone; and the retry limit.
#pragma once

#include "driver/attemptdeadline.h"

#include <optional>
#include <string_view>

// What is known of one attempt once the call returned.
struct SoapAttemptOutcome {
    int contextError = 0; // the gSOAP context's error after the call (0: the call succeeded)
    // The fault class of the context is "Server". Only looked at for a gSOAP error (see
    // soapFaultClassMatters); the caller reads the fault for those only.
    bool serverFault = false;
    bool deadlinePassed = false; // the attempt's receive time-out (from its start) has passed
    CAttemptDeadline::End ended = CAttemptDeadline::End::None; // how the hooks ended the attempt, if they did
    int attempt = 0;                                           // 0 for the first attempt
    int maxRetries = 0;                                        // further attempts permitted after the first

    // How the connection gave the answer: the receive time-out cut it (the insurer sent nothing for
    // that long), or it ended before the end of the body that the answer's head announces.
    bool receiveTimedOut = false;
    bool cutShort = false;

    // What the answer's own bytes hold. Only a body that gSOAP's XML parser read is a SOAP message:
    // the page of an HTTP error status is read, if at all, as the error's text, and is none.
    bool messageRead = false; // the parser read a SOAP message of the attempt
    // Its bytes hold a NUL, ill-formed UTF-8 or a second Body, or the answer's head holds a line
    // longer than gSOAP reads (so that no part of it is read as the insurer sent it).
    bool answerFaulty = false;
    bool insurerFault = false; // the message holds a Fault element: a fault the insurer sent
    // The daemon's own signature, signer, decryption or coverage check refused the message.
    bool securityRefused = false;
};

// What becomes of the answer of an attempt.
enum class SoapAnswerVerdict {
    None,     // no SOAP message was read, or it is taken: the context's error (if any) decides
    Faulty,   // refused for its bytes (the session names what they hold)
    OwnCheck, // refused by a check of the daemon's own (the session names which)
    Unread,   // a message the parser read but made neither an answer nor the insurer's fault of:
              // refused, and the context's error decides whether to try again
};

struct SoapAttemptDecision {
    SoapAnswerVerdict verdict = SoapAnswerVerdict::None;
    bool retry = false;        // the failure asks for another attempt: the attempt's state is released
    bool tryAgain = false;     // retry, and the retry limit still permits an attempt
    int errorNumber = 0;       // the error as classified; status and log text are those of 7000 + it
    bool storeError = false;   // the context's error becomes errorNumber
    bool logErrorText = false; // the text of 7000 + errorNumber is logged
    bool cutShort = false;     // decided as the end of a connection that cut the answer short
    unsigned long status = 0;  // the attempt's driver status (0: success)
};

// Whether the fault class of the context decides anything for this error: true for gSOAP's own
// errors (faults among them), false for HTTP statuses 200-599.
bool soapFaultClassMatters(int contextError);

// The decision for an attempt, in this order:
// - the answer is judged on its own bytes first, whatever else the attempt gave: refused for them,
//   then (a SOAP message that was read) by the daemon's own checks, which also fail with a fault of
//   their own, SOAP_FAULT, on a message that holds no Fault; 1001 and never again: the insurer did
//   answer;
// - ended by the daemon's stop (1001, never again); ended by its overall deadline (as an answer that
//   came too late: 98, again);
// - a success;
// - a failure once the receive time-out cut the connection, whatever gSOAP made of the part it got
//   (98, again); once the connection ended before the end of the body its head announced, as the end
//   of the connection that it is (below), unless the body is the page of an HTTP error status;
// - an HTTP success status without a SOAP answer (39, again);
// - a gSOAP error (again on a Server fault; -1 becomes 99 before the deadline, 98 and again after it;
//   28, a connection error, again), its message refused as unread when the parser read one whole
//   that is no fault of the insurer's;
// - an HTTP error status, whose page is no SOAP message (again unless 401 or 403).
SoapAttemptDecision decideSoapAttempt(const SoapAttemptOutcome& outcome);

// The most further attempts a MaxRetries value may ask for: an insurer that keeps failing must not
// hold a claim for hours. The daemon refuses a configuration with a value outside 0..this at start-up.
constexpr long kMaxRetriesLimit = 100;

// Whether a MaxRetries value lies within 0..kMaxRetriesLimit.
bool isValidRetryLimit(long value);

// A MaxRetries text as the start-up check and the session both read it: its number when the whole
// text is a decimal number within the range of long ("007", "-1"), nothing for anything else
// ("", " 7", "+7", "1.5", "1e2", "5x", beyond long). The configuration has already trimmed the blanks
// around a value in the file.
std::optional<long> retryLimitNumber(std::string_view text);

// Further attempts after the first: the destination's MaxRetries when set, else [Main]'s, else 1;
// brought within 0..kMaxRetriesLimit, so that every call makes at least one attempt.
int soapRetryLimit(std::optional<long> destination, std::optional<long> main);
