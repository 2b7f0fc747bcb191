// tests/driver/soapsession/exchange_test.cpp -- the SOAP exchange against the test insurer over TLS:
// outcomes with their attempts, statuses and the lines that say why (answers not read logged whole),
// the retry limit, answers too long, holding a NUL or not well-formed UTF-8 (and in which encoding
// gSOAP reads them), HTTP error pages (which gSOAP does not parse), what an answer's signature covers
// and what its Envelope holds (one Body), WS-Addressing headers as the insurer sees them, the provider
// identity per request, and the fault analysis.
#include "raw_answer.h"
#include "soap_session_env.h"
#include "support/fixture_dir.h"

#include "driver/soap/binding.h"
#include "driver/soapsession/soapfault.h"
#include "driver/soapsession/soapsessioncontext.h"
#include "driver/vivazerr.h"
#include "relay/string_utils/string_utils.h"
#include "support/loopback.h"
#include "support/required_tool.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <utility>
#include <vector>

namespace {

using soapenv::OfficeSession;
using soapenv::sharedLog;
using soaptest::ScriptedReply;

constexpr const char* kRequest = "v4/01_shortest.txt";

enum class Script {
    Refused,
    ServerFaultThenAnswer,
    ClientFault,
    Http401,
    Http403Page,
    Http503Page,
    Http502Text,
    Http504Page,
    Http204,
    Close,
    Timeout,
    EmptyValue,
    Unreadable,
    HtmlPage
};

struct OutcomeCase {
    const char* name;
    Script script;
    int readWriteTimeout; // destination's ReadWriteTimeout
    int attempts;         // "Making SOAP call" plus "Retrying SOAP call" lines
    unsigned long status;
    const char* answer; // input message after the call
    const char* why;    // the error line of a failed attempt, before another or the session's own; null: none
    int whyLines;       // how many attempts write it
    const char* unread; // why the answer is not read, as its level-1 refusal gives it; null: it is read
    int answersLogged;  // answers logged whole at level 1 as unread
    // Its reply is a SOAP message that comes unsigned: a destination that signs its answers has
    // its own checks refuse it, once, as unsigned, whatever else it holds.
    bool unsignedMessage;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kNoSoapMessage = "Error (7039): SOAP: SOAP version mismatch or no SOAP message";
const char* const kReadAsNoSoapMessage = "SOAP: SOAP version mismatch or no SOAP message";

// Every attempt says why, the one tried again as the last (the session's own status line follows it).
const OutcomeCase kOutcomes[] = {
    {"refused_connection_retried", Script::Refused, 5, 2, 1026, "", "Error (7028): SOAP: A connection error occurred",
     2, nullptr, 0, false},
    {"server_fault_then_answer", Script::ServerFaultThenAnswer, 5, 2, 0, "ANSWER",
     "Error (7002): SOAP: The service returned a server fault", 1, nullptr, 0, false},
    {"client_fault_not_retried", Script::ClientFault, 5, 1, 1001, "",
     "Error (7001): SOAP: The service returned a client fault", 1, nullptr, 0, false},
    {"http_401_not_retried", Script::Http401, 5, 1, 1001, "", "Error (7401): HTTP: 401 Unauthorized", 1, nullptr, 0,
     false},
    // An error page is no SOAP message, on any kind of destination: its status decides.
    {"http_403_page_not_retried", Script::Http403Page, 5, 1, 1001, "", "Error (7403): HTTP: 403 Forbidden", 1, nullptr,
     0, false},
    {"http_503_page_retried", Script::Http503Page, 5, 2, 1001, "", "Error (7503): HTTP: 503 Service Unavailable", 2,
     nullptr, 0, false},
    {"http_502_text_retried", Script::Http502Text, 5, 2, 1001, "", "Error (7502): HTTP: 502 Bad Gateway", 2, nullptr, 0,
     false},
    {"http_504_page_retried", Script::Http504Page, 5, 2, 1001, "", "Error (7504): HTTP: 504 Gateway Timeout", 2,
     nullptr, 0, false},
    {"http_204_retried", Script::Http204, 5, 2, 1043, "", kNoSoapMessage, 2, nullptr, 0, false},
    {"immediate_close_not_retried", Script::Close, 5, 1, 1045, "", "Error (7099): SOAP: Server disconnect", 1, nullptr,
     0, false},
    {"read_timeout_retried", Script::Timeout, 1, 2, 1042, "", "Error (7098): SOAP: Read timeout", 2, nullptr, 0, false},
    {"empty_value_leaves_input_empty", Script::EmptyValue, 5, 1, 0, "", nullptr, 0, nullptr, 0, false},
    // A SOAP message gSOAP reads but makes no answer of: each copy is logged whole.
    {"unreadable_answer_retried_and_logged_whole_each_time", Script::Unreadable, 5, 2, 1043, "", kNoSoapMessage, 2,
     kReadAsNoSoapMessage, 2, true},
    // What gSOAP says of its reading goes with the answer, never as a fault of the insurer's.
    {"html_page_not_retried_and_logged_whole", Script::HtmlPage, 5, 1, 1001, "",
     "Error (7003): SOAP: An XML element didn't correspond to anything expected", 1,
     "SOAP: An XML element didn't correspond to anything expected (Validation constraint violation: tag name or "
     "namespace mismatch in element 'html')",
     1, false},
};

const char* const kUnreadable =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:zuv=\"urn:rara:v1\"><SOAP-ENV:Body>"
    "<zuv:other>Montant refuse</zuv:other></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

const char* const kPage = "<html><body>Service Unavailable</body></html>";

// The insurer's replies for script, in order.
std::vector<ScriptedReply> repliesOf(Script script)
{
    switch (script) {
    case Script::ServerFaultThenAnswer:
        return {ScriptedReply::fault("SOAP-ENV:Server", "busy"), ScriptedReply::response("CDANET4", "ANSWER")};
    case Script::ClientFault:
        return {ScriptedReply::fault("SOAP-ENV:Client", "bad request")};
    case Script::Http401:
        return {ScriptedReply::status(401)};
    case Script::Http403Page:
        return {ScriptedReply::status(403, kPage, "text/html")};
    case Script::Http503Page:
        return {ScriptedReply::status(503, kPage, "text/html")};
    case Script::Http502Text:
        return {ScriptedReply::status(502, "Bad Gateway", "text/plain")};
    case Script::Http504Page:
        return {ScriptedReply::status(504, kPage, "text/html; charset=iso-8859-1")};
    case Script::Http204:
        return {ScriptedReply::status(204)};
    case Script::Close:
        return {ScriptedReply::close()};
    case Script::Timeout:
        return {ScriptedReply::delayed(ScriptedReply::response("CDANET4", "LATE"), 1500)};
    case Script::EmptyValue:
        return {ScriptedReply::response("CDANET4", "")};
    case Script::Unreadable:
        return {ScriptedReply::raw(kUnreadable)};
    case Script::HtmlPage:
        return {ScriptedReply::raw("<html><body>Service en maintenance</body></html>")};
    case Script::Refused:
        break;
    }
    return {};
}

const char* const kUnsignedRefusal = "its signature failed the daemon's check: Signature with SignedInfo required";

// Each outcome in every kind of destination: the insurer's signed (or encrypted) answers where the
// kind wants them; its faults, statuses and pages as an insurer sends them whatever it signs.
class Outcome : public soapenv::KindTableTest<OutcomeCase> {
protected:
    // An unsigned SOAP message where answers are signed: refused once by the daemon's own check, and
    // logged whole, whatever else it is.
    void expectRefusedUnsigned()
    {
        OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
        auto session = makeSession(office);
        EXPECT_EQ(submit(*session), VIVAZ_GENERAL_ERROR) << sharedLog().fresh();
        EXPECT_EQ(insurer->requestCount(), 1u);
        EXPECT_EQ(session->getInputMsg()->str(), "");
        EXPECT_EQ(sharedLog().countFresh(std::string("refused (") + kUnsignedRefusal + "); it is not passed on"), 1)
            << sharedLog().fresh();
        EXPECT_EQ(sharedLog().countFresh("[3] Refused answer"), 1);
    }
};

TEST_P(Outcome, AttemptsAndStatus)
{
    const OutcomeCase& c = row();
    cfg.setValue(soapenv::kSection, "ReadWriteTimeout", c.readWriteTimeout);
    if (c.script == Script::Refused) {
        cfg.setValue(soapenv::kSection, "endPoint",
                     "https://127.0.0.1:" + std::to_string(loopback::closedPort()) + "/rara");
    } else {
        startInsurer(kindInsurer());
        // gSOAP (the test insurer) writes an empty element it encrypts without its end tag: that
        // answer goes signed, in the clear.
        for (const ScriptedReply& reply : repliesOf(c.script))
            insurer->pushReply(c.script == Script::EmptyValue ? reply : kindReply(reply));
    }
    if (c.unsignedMessage && soapenv::signsAnswers(kind())) {
        expectRefusedUnsigned();
        return;
    }
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    EXPECT_EQ(submit(*session), c.status) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("Making SOAP call") + sharedLog().countFresh("Retrying SOAP call"), c.attempts);
    EXPECT_EQ(sharedLog().countFresh("Making SOAP call"), 1);
    if (insurer) {
        EXPECT_EQ(static_cast<int>(insurer->received().size()), c.attempts);
    }
    EXPECT_EQ(session->getInputMsg()->str(), c.answer);
    EXPECT_EQ(session->getError(), c.status);
    if (c.why != nullptr) {
        EXPECT_EQ(sharedLog().countFresh(std::string("[3] ") + c.why), c.whyLines) << sharedLog().fresh();
    }
    if (c.unread != nullptr) {
        EXPECT_EQ(sharedLog().countFresh(std::string("refused (the daemon cannot read it: ") + c.unread +
                                         "); it is not passed on"),
                  c.answersLogged)
            << sharedLog().fresh();
        EXPECT_EQ(sharedLog().countFresh("SOAP fault"), 0) << sharedLog().fresh();
    }
    EXPECT_EQ(sharedLog().countFresh("[3] Refused answer"), c.answersLogged);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, Outcome, soapenv::everyKind(kOutcomes), soapenv::RowInKindName());

struct RetryLimitCase {
    const char* name;
    const char* destination; // MaxRetries of the destination section; null: none
    const char* main;        // of [Main]; null: none
    const char* global;      // of the global section; null: none
    int attempts;
};

void PrintTo(const RetryLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

const RetryLimitCase kRetryLimits[] = {
    {"default_one_retry", nullptr, nullptr, nullptr, 2},
    {"destination_zero_wins_over_main", "0", "3", nullptr, 1},
    {"main_when_destination_has_none", nullptr, "2", nullptr, 3},
    {"global_found_through_destination_wins_over_main", nullptr, "0", "2", 3},
    // Values the daemon refuses at start-up still never leave a claim unsent or tried without end.
    {"negative_still_makes_one_attempt", "-1", nullptr, nullptr, 1},
    {"above_int_range_still_makes_one_attempt", "-4294967295", nullptr, nullptr, 1},
    {"above_the_limit_makes_101_attempts", "100000", nullptr, nullptr, 101},
    // Read as the start-up check reads it: leading digits before other text are no number.
    {"trailing_text_makes_one_attempt", "5x", "3", nullptr, 1},
};

class RetryLimit : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<RetryLimitCase> {};

TEST_P(RetryLimit, AttemptsFollowMaxRetries)
{
    const RetryLimitCase& c = GetParam();
    if (c.destination) cfg.setValue(soapenv::kSection, "MaxRetries", c.destination);
    if (c.main) cfg.setValue("Main", "MaxRetries", c.main);
    if (c.global) cfg.setValue("global", "MaxRetries", c.global);
    cfg.setValue(soapenv::kSection, "endPoint",
                 "https://127.0.0.1:" + std::to_string(loopback::closedPort()) + "/rara");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    submit(*session);
    EXPECT_EQ(sharedLog().countFresh("Making SOAP call") + sharedLog().countFresh("Retrying SOAP call"), c.attempts);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, RetryLimit, ::testing::ValuesIn(kRetryLimits),
                         [](const auto& i) { return std::string(i.param.name); });

// An error of the session is one line of the log: the driver's text, not the framework's as well.
using ErrorLine = soapenv::SoapSessionTest;

TEST_F(ErrorLine, IsWrittenOnceAndKeptAsTheSessionsMessage)
{
    cfg.setValue(soapenv::kSection, "MaxRetries", 0);
    cfg.setValue(soapenv::kSection, "endPoint",
                 "https://127.0.0.1:" + std::to_string(loopback::closedPort()) + "/rara");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    const unsigned long status = submit(*session);
    ASSERT_NE(status, 0u);
    const std::string line = GetVivazErrorMsg(status, "", 1);
    EXPECT_EQ(sharedLog().countFresh(line), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh(stringfmt("Error (%lu)", status)), 1) << sharedLog().fresh();
    EXPECT_EQ(session->getErrorMsg(), line);
}

// The shared log at level 1 for one test: only what an operator keeps at the lowest level is written.
class LevelOneLog {
public:
    LevelOneLog() { sharedLog().logger()->setLevel(logCritical); }
    ~LevelOneLog() { sharedLog().logger()->setLevel(logTrace); }
    LevelOneLog(const LevelOneLog&) = delete;
    LevelOneLog& operator=(const LevelOneLog&) = delete;
};

struct LevelOneCase {
    const char* name;
    std::vector<ScriptedReply> replies;
    const char* why; // the line every failed attempt writes
    int attempts;    // how many failed
};

void PrintTo(const LevelOneCase& c, std::ostream* os)
{
    *os << c.name;
}

const LevelOneCase kLevelOne[] = {
    {"empty_200", {ScriptedReply::status(200)}, kNoSoapMessage, 2},
    {"http_503", {ScriptedReply::status(503)}, "Error (7503): HTTP: 503 Service Unavailable", 2},
    {"server_fault",
     {ScriptedReply::fault("SOAP-ENV:Server", "busy"), ScriptedReply::response("CDANET4", "ANSWER")},
     "Error (7002): SOAP: The service returned a server fault",
     1},
};

class ErrorLineAtLevelOne : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<LevelOneCase> {};

// A claim's failure reason stands at level 1 beside a refused answer: every failed attempt, the
// one tried again as the last, says why there, and the insurer's fault with it.
TEST_P(ErrorLineAtLevelOne, NamesEveryFailedAttempt)
{
    const LevelOneCase& c = GetParam();
    startInsurer();
    for (const ScriptedReply& reply : c.replies) insurer->pushReply(reply);
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    const LevelOneLog levelOne;

    submit(*session);
    EXPECT_EQ(insurer->requestCount(), 2u);
    EXPECT_EQ(sharedLog().countFresh(std::string("[3] ") + c.why), c.attempts) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("SOAP fault message: busy"), c.replies.size() > 1 ? 1 : 0) << sharedLog().fresh();
}

INSTANTIATE_TEST_SUITE_P(SoapSession, ErrorLineAtLevelOne, ::testing::ValuesIn(kLevelOne),
                         [](const auto& i) { return std::string(i.param.name); });

// --- answers too long to take ---------------------------------------------------------------------------

using soapenv::RawAnswer;

struct OversizedCase {
    const char* name;
    const char* head;
    size_t headerLine = 0; // > 0: a last header line of this many bytes, more than gSOAP reads of one
};

void PrintTo(const OversizedCase& c, std::ostream* os)
{
    *os << c.name;
}

const OversizedCase kOversized[] = {
    {"just_over_four_megabytes", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4194305\r\n\r\n"},
    {"error_page_of_a_petabyte", "HTTP/1.1 404 Not Found\r\nContent-Length: 1202406200012500\r\n\r\n"},
    {"length_not_a_number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
    // gSOAP takes any character in place of a name's '-'.
    {"length_named_with_an_underscore", "HTTP/1.1 404 Not Found\r\nContent_Length: 1202406200012500\r\n\r\n"},
    {"length_named_with_a_digit", "HTTP/1.1 200 OK\r\nContent1Length: 4194305\r\n\r\n"},
    // Refused before gSOAP reaches a line it could not read: the length is the reason.
    {"length_before_a_header_line_too_long", "HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n", 200000},
};

class Oversized : public soapenv::KindTableTest<OversizedCase> {};

// The session refuses the answer on its head, before gSOAP sets memory aside for the body, on every
// kind of destination.
TEST_P(Oversized, AnswerIsRefusedBeforeItsBody)
{
    std::string head = row().head;
    if (row().headerLine > 0)
        head.insert(head.size() - 2, "X-Padding: " + std::string(row().headerLine - 11, 'A') + "\r\n");
    RawAnswer rawInsurer(head + "<");
    cfg.setValue(soapenv::kSection, "endPoint", rawInsurer.endpoint());
    cfg.setValue(soapenv::kSection, "MaxRetries", 0);
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    const unsigned long status = submit(*session);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(session->getError(), status);
    EXPECT_EQ(sharedLog().countFresh("Answer refused: its Content-Length"), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("it is not passed on"), 0) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("the daemon's check"), 0) << sharedLog().fresh();
    EXPECT_EQ(session->getInputMsg()->str(), "");
}

INSTANTIATE_TEST_SUITE_P(SoapSession, Oversized, soapenv::everyKind(kOversized), soapenv::RowInKindName());

// Without a length up front (chunked), the answer is cut off at 4 MB and so is no answer at all.
using AnswerLimit = soapenv::SoapSessionTest;

TEST_F(AnswerLimit, ChunkedAnswerOverFourMegabytesIsNotTaken)
{
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:zuv=\"urn:rara:v1\"><SOAP-ENV:Body>"
        "<zuv:response><zuv:Format>CDANET4</zuv:Format><zuv:Value>" +
        std::string(5 * 1024 * 1024, 'A') + "</zuv:Value></zuv:response></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr size_t kChunk = 65536;
    for (size_t at = 0; at < envelope.size(); at += kChunk) {
        const std::string part = envelope.substr(at, kChunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        answer += size + part + "\r\n";
    }
    answer += "0\r\n\r\n";
    RawAnswer rawInsurer(answer);
    cfg.setValue(soapenv::kSection, "endPoint", rawInsurer.endpoint());
    cfg.setValue(soapenv::kSection, "MaxRetries", 0);
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    EXPECT_NE(submit(*session), 0u);
    EXPECT_EQ(session->getInputMsg()->str(), "");
}

// --- answers holding a NUL or not well-formed UTF-8 ----------------------------------------------------

const char* const kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char* const kLatin1Declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// A SOAP answer with format, value and header written into the XML as they stand (references
// included), after declaration.
std::string envelopeOf(const std::string& format, const std::string& value, const std::string& header = "",
                       const std::string& declaration = kUtf8Declaration)
{
    return declaration +
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" xmlns:zuv=\"urn:rara:v1\">" +
           header + "<SOAP-ENV:Body><zuv:response><zuv:Format>" + format + "</zuv:Format><zuv:Value>" + value +
           "</zuv:Value></zuv:response></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

std::string answerWithValue(const std::string& value)
{
    return envelopeOf("CDANET4", value);
}

// An answer whose header carries a wsa5:MessageID of id, written as it stands.
std::string answerWithMessageId(const std::string& id)
{
    return envelopeOf("CDANET4", "ANSWER",
                      "<SOAP-ENV:Header><wsa5:MessageID>" + id + "</wsa5:MessageID></SOAP-ENV:Header>");
}

// An answer whose Value follows declaration.
std::string answerDeclared(const std::string& declaration, const std::string& value)
{
    return envelopeOf("CDANET4", value, "", declaration);
}

const char* const kHttpHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";

// body after head (the status line and the headers but the body's length and coding), with a length.
std::string withLength(const std::string& body, const std::string& head = kHttpHead)
{
    return head + ("Content-Length: " + std::to_string(body.size())) + "\r\n\r\n" + body;
}

// body in two chunks, the first ending just after the first occurrence of cutAfter.
std::string inTwoChunks(const std::string& body, const std::string& cutAfter, const std::string& head = kHttpHead)
{
    const size_t cut = body.find(cutAfter) + cutAfter.size();
    char sizes[2][16];
    std::snprintf(sizes[0], sizeof sizes[0], "%zx\r\n", cut);
    std::snprintf(sizes[1], sizeof sizes[1], "%zx\r\n", body.size() - cut);
    return head + std::string("Transfer-Encoding: chunked\r\n\r\n") + sizes[0] + body.substr(0, cut) + "\r\n" +
           sizes[1] + body.substr(cut) + "\r\n0\r\n\r\n";
}

// body compressed as gzip, which gSOAP inflates whether or not it asked for it. The gzip header
// alone holds zero bytes.
std::string gzipped(const std::string& body, const std::string& head = kHttpHead)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string packed(deflateBound(&stream, body.size()), '\0');
    std::string input = body;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int rc = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) return "";
    return head + ("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size())) + "\r\n\r\n" + packed;
}

const char* const kNulRefusal = "the insurer's SOAP message holds a NUL character";

// The reason given for a SOAP message (as it arrived: de-chunked, inflated) that is not well-formed
// UTF-8: what stands at the first byte of body that begins with `at`.
std::string notUtf8(const char* what, const std::string& body, const std::string& at)
{
    const size_t offset = body.find(at);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zX", offset);
    return std::string("the insurer's SOAP message is not well-formed UTF-8: ") + what + " at offset " +
           std::to_string(offset) + " (0x" + hex + ")";
}

const char* const kOverlong = "an overlong form";
const char* const kCutShort = "a lead byte without all of its continuation bytes";

struct NulAnswerCase {
    const char* name;
    std::string http;    // the insurer's whole HTTP answer
    size_t piece;        // > 0: sent in pieces of this many bytes
    std::string refusal; // the reason the answer is refused for; empty: it passes
    std::string value;   // the input message afterwards (empty when refused)
};

void PrintTo(const NulAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<NulAnswerCase> nulAnswers()
{
    const std::string nul("\0", 1);
    // The parser reads the first as U+0000; the other forms are as ill-formed.
    const std::string c080 = answerWithValue("ANSWER\xC0\x80XYZ");
    const std::string e08080 = answerWithValue("ANSWER\xE0\x80\x80XYZ");
    const std::string idC080 = answerWithMessageId("urn:uuid:1\xC0\x80XYZ");
    const std::string idE08080 = answerWithMessageId("urn:uuid:1\xE0\x80\x80XYZ");
    const std::string idF0808080 = answerWithMessageId("urn:uuid:1\xF0\x80\x80\x80XYZ");
    const std::string surrogate = answerWithValue("ANSWER\xED\xA0\x80XYZ");
    const std::string aboveUnicode = answerWithValue("ANSWER\xF4\x90\x80\x80XYZ");
    const std::string loneContinuation = answerWithValue("ANSWER\x80XYZ");
    const std::string leadBeforeAscii = answerWithValue("ANSWER\xC3XYZ");
    const std::string cutAtTheEnd = answerWithValue("ANSWER") + "\xE2\x82";
    const std::string cutAcrossChunks = answerWithValue("ANSWER\xE2\x82XYZ");
    const std::string f5 = answerWithValue("ANSWER\xF5\x80\x80\x80XYZ");
    const std::string ff = answerWithValue("ANSWER\xFFXYZ");
    const std::string fiveBytes = answerWithValue("ANSWER\xF8\x80\x80\x80\x80XYZ");
    const std::string f0808080 = answerWithValue("ANSWER\xF0\x80\x80\x80XYZ");
    // gSOAP reads the text after an XML declaration naming ISO-8859-1 (or latin...) as Latin-1, and
    // after one naming UTF-8 as UTF-8 again, wherever the declaration stands.
    const std::string latin1ThenUtf8 = answerDeclared(std::string(kLatin1Declaration) + kUtf8Declaration,
                                                      "ANSWER\xC0\x80XYZ");
    const std::string latin1Later = answerDeclared(std::string(kUtf8Declaration) + kLatin1Declaration, "R\xC9SEAU");
    const std::string latin1InAComment = answerDeclared(std::string("<!-- ") + kLatin1Declaration + " -->",
                                                        "ANSWER\xC0\x80XYZ");
    const char* const never = "a byte UTF-8 never holds";
    return {
        {"nul_byte", withLength(answerWithValue("ANSWER" + nul + "XYZ")), 0, kNulRefusal, ""},
        {"reference_to_0", withLength(answerWithValue("ANSWER&#0;XYZ")), 0, kNulRefusal, ""},
        {"decimal_with_leading_zeros", withLength(answerWithValue("ANSWER&#0000;XYZ")), 0, kNulRefusal, ""},
        {"hexadecimal", withLength(answerWithValue("ANSWER&#x0;XYZ")), 0, kNulRefusal, ""},
        {"hexadecimal_with_capital_x", withLength(answerWithValue("ANSWER&#X00;XYZ")), 0, kNulRefusal, ""},
        // The parser reads six digits of a reference at most: to it, this one is 0.
        {"zeros_beyond_what_the_parser_reads", withLength(answerWithValue("ANSWER&#0000001;XYZ")), 0, kNulRefusal, ""},
        {"reference_without_digits", withLength(answerWithValue("ANSWER&#;XYZ")), 0, kNulRefusal, ""},
        {"outside_the_value", withLength(envelopeOf("CDANET4&#0;XYZ", "ANSWER")), 0, kNulRefusal, ""},
        {"reference_split_between_chunks", inTwoChunks(answerWithValue("ANSWER&#0;XYZ"), "&#"), 0, kNulRefusal, ""},
        {"reference_in_a_gzip_body", gzipped(answerWithValue("ANSWER&#0;XYZ")), 0, kNulRefusal, ""},
        {"reference_arriving_byte_by_byte", withLength(answerWithValue("ANSWER&#00;XYZ")), 1, kNulRefusal, ""},
        // Not well-formed UTF-8.
        {"overlong_c0_80_in_the_value", withLength(c080), 0, notUtf8(kOverlong, c080, "\xC0"), ""},
        {"overlong_e0_80_80_in_the_value", withLength(e08080), 0, notUtf8(kOverlong, e08080, "\xE0"), ""},
        {"overlong_f0_80_80_80_in_the_value", withLength(f0808080), 0, notUtf8(kOverlong, f0808080, "\xF0"), ""},
        {"overlong_c0_80_in_the_message_id", withLength(idC080), 0, notUtf8(kOverlong, idC080, "\xC0"), ""},
        {"overlong_e0_80_80_in_the_message_id", withLength(idE08080), 0, notUtf8(kOverlong, idE08080, "\xE0"), ""},
        {"overlong_f0_80_80_80_in_the_message_id", withLength(idF0808080), 0, notUtf8(kOverlong, idF0808080, "\xF0"),
         ""},
        {"surrogate", withLength(surrogate), 0, notUtf8("a surrogate", surrogate, "\xED"), ""},
        {"above_u10ffff", withLength(aboveUnicode), 0, notUtf8("a character above U+10FFFF", aboveUnicode, "\xF4"), ""},
        {"lone_continuation_byte", withLength(loneContinuation), 0,
         notUtf8("a continuation byte without its lead byte", loneContinuation, "\x80"), ""},
        {"lead_byte_before_ascii", withLength(leadBeforeAscii), 0, notUtf8(kCutShort, leadBeforeAscii, "\xC3"), ""},
        {"cut_short_at_the_message_end", withLength(cutAtTheEnd), 0, notUtf8(kCutShort, cutAtTheEnd, "\xE2"), ""},
        {"cut_short_across_chunks", inTwoChunks(cutAcrossChunks, "\xE2"), 0,
         notUtf8(kCutShort, cutAcrossChunks, "\xE2"), ""},
        {"overlong_split_between_chunks", inTwoChunks(e08080, "\xE0"), 0, notUtf8(kOverlong, e08080, "\xE0"), ""},
        {"byte_f5", withLength(f5), 0, notUtf8(never, f5, "\xF5"), ""},
        {"byte_ff", withLength(ff), 0, notUtf8(never, ff, "\xFF"), ""},
        {"five_byte_form_of_0", withLength(fiveBytes), 0, notUtf8(never, fiveBytes, "\xF8"), ""},
        {"overlong_in_a_gzip_body", gzipped(c080), 0, notUtf8(kOverlong, c080, "\xC0"), ""},
        {"overlong_arriving_byte_by_byte", withLength(f0808080), 1, notUtf8(kOverlong, f0808080, "\xF0"), ""},
        // Judged as UTF-8 unless the message declares Latin-1 at its start and nowhere else.
        {"latin1_declaration_then_utf8_declaration", withLength(latin1ThenUtf8), 0,
         notUtf8(kOverlong, latin1ThenUtf8, "\xC0"), ""},
        {"latin1_declaration_after_the_start", withLength(latin1Later), 0, notUtf8(kCutShort, latin1Later, "\xC9"), ""},
        {"latin1_declaration_in_a_comment", withLength(latin1InAComment), 0,
         notUtf8(kOverlong, latin1InAComment, "\xC0"), ""},
        {"latin1_reference_to_0", withLength(answerDeclared(kLatin1Declaration, "R\xC9SEAU&#0;XYZ")), 0, kNulRefusal,
         ""},
        {"latin1_nul_byte", withLength(answerDeclared(kLatin1Declaration, "R\xC9SEAU" + nul + "XYZ")), 0, kNulRefusal,
         ""},
        // What the checks must leave alone.
        {"references_to_other_characters", withLength(answerWithValue("A&#10;B&#100;C&#x20;D&#X41;")), 0, "",
         "A\nBdC DA"},
        {"reference_to_233", withLength(answerWithValue("R&#233;PONSE")), 0, "", "R\x82PONSE"},
        {"reference_to_10_split_between_chunks", inTwoChunks(answerWithValue("A&#10;B"), "&#"), 0, "", "A\nB"},
        {"gzip_body", gzipped(answerWithValue("ANSWER")), 0, "", "ANSWER"},
        // Code page 850 has no euro sign and no U+1F600: a blank stands for each.
        {"two_three_and_four_byte_characters",
         withLength(answerWithValue("R\xC3\xA9PONSE \xE2\x82\xAC \xF0\x9F\x98\x80")), 0, "", "R\x82PONSE    "},
        {"euro_sign_split_between_chunks",
         inTwoChunks(answerWithValue("A\xE2\x82\xAC"
                                     "B"),
                     "\xE2\x82"),
         0, "", "A B"},
        {"four_byte_character_arriving_byte_by_byte",
         withLength(answerWithValue("A\xF0\x9F\x98\x80"
                                    "B")),
         1, "", "A B"},
        {"accented_message_id", withLength(answerWithMessageId("urn:uuid:1\xC3\xA9")), 0, "", "ANSWER"},
        {"latin1_declared", withLength(answerDeclared(kLatin1Declaration, "R\xC9SEAU \xE9t\xE9")), 0, "",
         "R\x90SEAU \x82t\x82"},
        // To the parser these are two characters, A with grave and U+0080 (a blank in code page 850).
        {"latin1_declared_c0_80",
         withLength(answerDeclared(kLatin1Declaration, "A\xC0\x80"
                                                       "B")),
         0, "", "A\xB7 B"},
    };
}

class NulAnswer : public soapenv::KindTableTest<NulAnswerCase> {};

// XML has no NUL in any spelling, and gSOAP would hand the text on cut at it, as it would at an
// overlong form of 0; any other ill-formed UTF-8 is as little XML: such an answer is refused, logged
// whole, and leaves no answer behind, on every kind of destination, before any other check. These
// answers come unsigned: one that passes is then refused by the daemon's own check where answers are
// signed.
TEST_P(NulAnswer, IsRefusedWhereverItStands)
{
    const NulAnswerCase& c = row();
    ASSERT_FALSE(c.http.empty());
    RawAnswer rawInsurer(c.http, c.piece);
    cfg.setValue(soapenv::kSection, "endPoint", rawInsurer.endpoint());
    cfg.setValue(soapenv::kSection, "MaxRetries", 0);
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    const bool refusedUnsigned = c.refusal.empty() && soapenv::signsAnswers(kind());
    const std::string refusal = refusedUnsigned ? kUnsignedRefusal : c.refusal;

    const bool refused = !refusal.empty();
    EXPECT_EQ(submit(*session), refused ? static_cast<unsigned long>(VIVAZ_GENERAL_ERROR) : 0UL) << sharedLog().fresh();
    EXPECT_EQ(session->getInputMsg()->str(), refusedUnsigned ? "" : c.value);
    if (refused) {
        EXPECT_EQ(sharedLog().countFresh("refused (" + refusal + ")"), 1) << sharedLog().fresh();
    }
    EXPECT_EQ(sharedLog().countFresh("Refused answer"), refused ? 1 : 0) << sharedLog().fresh();
}

INSTANTIATE_TEST_SUITE_P(SoapSession, NulAnswer, soapenv::everyKind(nulAnswers()), soapenv::RowInKindName());

// An answer holding a NUL came from the insurer: it is refused, never taken for a failure that a
// second attempt (and a second copy of the claim) could mend, even as a Server fault.
using NulAnswerAttempts = soapenv::SoapSessionTest;

TEST_F(NulAnswerAttempts, ServerFaultHoldingANulIsNotTriedAgain)
{
    startInsurer();
    cfg.setValue(soapenv::kSection, "MaxRetries", 1);
    insurer->pushReply(ScriptedReply::raw(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><SOAP-ENV:Fault>"
        "<faultcode>SOAP-ENV:Server</faultcode><faultstring>busy&#0;</faultstring></SOAP-ENV:Fault>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n"));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    EXPECT_EQ(submit(*session), VIVAZ_GENERAL_ERROR);
    EXPECT_EQ(insurer->requestCount(), 1u);
    EXPECT_EQ(sharedLog().countFresh(kNulRefusal), 1) << sharedLog().fresh();
}

// --- HTTP error pages ----------------------------------------------------------------------------------

// The head of an answer with status, reason and Content-Type type, as a web server or proxy in front
// of the insurer writes it.
std::string headOf(int status, const char* reason, const char* type)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type + "\r\n";
}

const char* const kLatin1Html = "text/html; charset=iso-8859-1";

// A page such a server writes, with text in its body.
std::string pageOf(const std::string& text)
{
    return "<html><head><title>Service Unavailable</title></head><body><p>" + text + "</p></body></html>\n";
}

// A SOAP 1.1 fault of class Server (asking for another attempt) with faultString as it stands.
std::string serverFaultOf(const std::string& faultString)
{
    return std::string(kUtf8Declaration) +
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
           "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>" +
           faultString + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

// Stands in a table's answers for the whole answer, carrying "ANSWER", that the insurer of the
// destination's kind sends (kindAnswer).
const char* const kTheKindsAnswer = "the kind's answer";

struct HttpErrorPageCase {
    const char* name;
    std::vector<std::string> answers; // the insurer's HTTP answers, one per connection, in order
    int attempts;                     // "Making SOAP call" plus "Retrying SOAP call" lines
    unsigned long status;
    std::string refusal; // the reason the answer is refused for; empty: it is not refused
    std::string value;   // the input message afterwards
};

void PrintTo(const HttpErrorPageCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<HttpErrorPageCase> httpErrorPages()
{
    const std::string latin1Page = pageOf("R\xE9seau en maintenance");
    const std::string unavailable = headOf(503, "Service Unavailable", kLatin1Html);
    const std::string illFormedFault = serverFaultOf("R\xE9seau");
    const std::string xml = "text/xml; charset=utf-8";
    // http is tried again, and the second attempt answered as the destination's insurer answers.
    const auto thenAnswered = [](const char* name, std::string http) {
        return HttpErrorPageCase{name, {std::move(http), kTheKindsAnswer}, 2, 0, "", "ANSWER"};
    };
    // http ends the call at its one attempt: refused for refusal, or not refused when it is empty.
    const auto once = [](const char* name, std::string http, std::string refusal) {
        return HttpErrorPageCase{name, {std::move(http)}, 1, 1001, std::move(refusal), ""};
    };
    return {
        // gSOAP reads the body of an error status other than 400 and 500 as the error's text, never
        // as XML, whatever its Content-Type or coding: such a page keeps the retry of its status.
        thenAnswered("latin1_page_503_retried_then_answered", withLength(latin1Page, unavailable)),
        thenAnswered("page_503_holding_a_nul_retried_then_answered",
                     withLength(pageOf(std::string("Service") + '\0' + "indisponible"), unavailable)),
        thenAnswered("page_503_holding_an_overlong_form_retried_then_answered",
                     withLength(pageOf("R\xC0\x80seau"), unavailable)),
        thenAnswered("chunked_latin1_page_503_retried_then_answered", inTwoChunks(latin1Page, "R", unavailable)),
        thenAnswered("gzip_latin1_page_503_retried_then_answered", gzipped(latin1Page, unavailable)),
        // Cut or whole, a page is no answer: its status decides.
        thenAnswered("latin1_page_503_cut_short_retried_then_answered",
                     unavailable + "Content-Length: " + std::to_string(2 * latin1Page.size()) + "\r\n\r\n" +
                         latin1Page),
        thenAnswered("soap_fault_503_as_text_xml_retried_then_answered",
                     withLength(illFormedFault, headOf(503, "Service Unavailable", xml.c_str()))),
        once("latin1_page_401_not_retried", withLength(latin1Page, headOf(401, "Unauthorized", kLatin1Html)), ""),
        // With no body to read, what follows the head is never read either.
        thenAnswered("empty_200_then_stray_bytes_retried_then_answered",
                     "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" + latin1Page),
        // A 500's body is the parser's to read, page or SOAP message: it is judged and refused.
        once("latin1_page_500_read_by_the_parser_refused",
             withLength(latin1Page, headOf(500, "Internal Server Error", kLatin1Html)),
             notUtf8(kCutShort, latin1Page, "\xE9")),
        once("soap_fault_500_ill_formed_refused",
             withLength(illFormedFault, headOf(500, "Internal Server Error", xml.c_str())),
             notUtf8(kCutShort, illFormedFault, "\xE9")),
        // gSOAP parses (and takes) the body under a status its head parser gives back as an error at
        // or above SOAP_STOP (1000) and up to 2000, as under 200.
        once("answer_under_status_1000_holding_a_nul_refused",
             withLength(answerWithValue("ANSWER&#0;XYZ"), headOf(1000, "Odd", xml.c_str())), kNulRefusal),
    };
}

class HttpErrorPage : public soapenv::KindTableTest<HttpErrorPageCase> {};

// The judgement of an answer's bytes covers what the parser reads as its SOAP message; a page that
// comes with an HTTP error status and never reaches the parser has the decision of its status, on
// every kind of destination: no check of the daemon's judges it.
TEST_P(HttpErrorPage, KeepsItsStatusDecisionUnlessTheParserReadsIt)
{
    const HttpErrorPageCase& c = row();
    std::vector<std::string> answers = c.answers;
    for (std::string& answer : answers)
        if (answer == kTheKindsAnswer) answer = kindAnswer("ANSWER");
    RawAnswer rawInsurer(answers, 0);
    cfg.setValue(soapenv::kSection, "endPoint", rawInsurer.endpoint());
    cfg.setValue(soapenv::kSection, "MaxRetries", 1);
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    EXPECT_EQ(submit(*session), c.status) << sharedLog().fresh();
    EXPECT_EQ(session->getError(), c.status);
    EXPECT_EQ(sharedLog().countFresh("Making SOAP call") + sharedLog().countFresh("Retrying SOAP call"), c.attempts)
        << sharedLog().fresh();
    EXPECT_EQ(session->getInputMsg()->str(), c.value);
    const bool refused = !c.refusal.empty();
    if (refused) {
        EXPECT_EQ(sharedLog().countFresh("refused (" + c.refusal + ")"), 1) << sharedLog().fresh();
    }
    EXPECT_EQ(sharedLog().countFresh("Refused answer"), refused ? 1 : 0) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("the insurer's SOAP message"), refused ? 1 : 0) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("the daemon's check"), 0) << sharedLog().fresh();
}

INSTANTIATE_TEST_SUITE_P(SoapSession, HttpErrorPage, soapenv::everyKind(httpErrorPages()), soapenv::RowInKindName());

// --- what an answer's signature covers -------------------------------------------------------------

const char* const kBodyNotCovered = "the insurer's signature does not cover the SOAP Body";

// An exchange signed both ways (the session verifies every answer), with one retry allowed.
class SignedExchange : public soapenv::SoapSessionTest {
protected:
    void SetUp() override
    {
        SoapSessionTest::SetUp();
        cfg.setValue(soapenv::kSection, "WS-Security", "1");
        cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
        cfg.setValue(soapenv::kSection, "SignMessageBody", "1");
        cfg.setValue(soapenv::kSection, "MaxRetries", "1");
    }
    // The request's Body goes encrypted for the insurer, which may then encrypt its answer for
    // the provider.
    void encryptRequests()
    {
        cfg.setValue(soapenv::kSection, "EncryptMessageBody", "1");
        cfg.setValue(soapenv::kSection, "EncryptCertificateFile", soapenv::Pki::get().insurer.certFile);
    }
};

// What the insurer's signature covers.
enum class Signed {
    Body,           // its Body and token, as gSOAP signs
    TimestampAlone, // its Timestamp and token, never its Body
    Nothing,        // no signature at all
    // Signed again by xmlsec1 over the whole Envelope (the enveloped-signature transform leaving the
    // Signature out), by one reference: to the document (URI=""), or to the Envelope's wsu:Id, the
    // last also with its Value changed afterwards, or with the envelope's prefix changed before.
    Document,
    Envelope,
    EnvelopeThenChanged,
    EnvelopeOfAnotherPrefix,
};

struct CoverageCase {
    const char* name;
    Signed signedPart;
    bool encrypted; // the answer's Body goes encrypted for the provider
    bool fault;     // the insurer answers with a signed Server fault instead
    unsigned long status;
    int attempts;
    const char* answer;  // the input message afterwards
    const char* refusal; // why the answer is refused, at level 1; null: it is not refused
};

void PrintTo(const CoverageCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kForged = "Montant refuse, aucun paiement";

const CoverageCase kCoverage[] = {
    {"body_signed_is_relayed", Signed::Body, false, false, 0, 1, kForged, nullptr},
    {"timestamp_alone_signed_is_refused_and_not_resent", Signed::TimestampAlone, false, false, 1001, 1, "",
     kBodyNotCovered},
    {"encrypted_body_signed_is_relayed", Signed::Body, true, false, 0, 1, kForged, nullptr},
    {"encrypted_body_timestamp_alone_signed_is_refused", Signed::TimestampAlone, true, false, 1001, 1, "",
     kBodyNotCovered},
    // A fault whose signature leaves its Body out is as unauthenticated as an unsigned one, and
    // taken as such: a Server fault is tried again.
    {"server_fault_signed_over_its_timestamp_is_retried", Signed::TimestampAlone, false, true, 1001, 2, "", nullptr},
    // The daemon's own checks, named as such: the insurer sent no fault.
    {"unsigned_answer_is_refused_and_not_resent", Signed::Nothing, false, false, 1001, 1, "", kUnsignedRefusal},
    // Only a reference to the Body stands for it. gSOAP checks the digest of a reference by id alone:
    // one to the whole document vouches for nothing; one to the Envelope's id it checks over the
    // Envelope without the Signature as it reads it, which many valid signatures over an envelope
    // gSOAP did not write fail, and which covers no Body even when it holds.
    {"whole_document_signed_is_refused_and_not_resent", Signed::Document, false, false, 1001, 1, "", kBodyNotCovered},
    {"envelope_signed_by_its_id_is_refused_and_not_resent", Signed::Envelope, false, false, 1001, 1, "",
     kBodyNotCovered},
    {"envelope_signed_by_its_id_then_changed_is_refused_and_not_resent", Signed::EnvelopeThenChanged, false, false,
     1001, 1, "", "its signature failed the daemon's check: The signature or decryption was invalid"},
    {"envelope_of_another_prefix_signed_by_its_id_is_refused_and_not_resent", Signed::EnvelopeOfAnotherPrefix, false,
     false, 1001, 1, "", kBodyNotCovered},
};

// Whether the answer is signed again by xmlsec1.
bool signedAgain(Signed signedPart)
{
    return signedPart == Signed::Document || signedPart == Signed::Envelope ||
           signedPart == Signed::EnvelopeThenChanged || signedPart == Signed::EnvelopeOfAnotherPrefix;
}

// A reference the signature of an answer signed so holds, and one it lacks (null: none).
std::pair<const char*, const char*> references(Signed signedPart)
{
    switch (signedPart) {
    case Signed::Body:
        return {"URI=\"#Body\"", "URI=\"#Time\""};
    case Signed::TimestampAlone:
        return {"URI=\"#Time\"", "URI=\"#Body\""};
    case Signed::Nothing:
        return {nullptr, "<ds:Signature"};
    case Signed::Document:
        return {"URI=\"\"", "URI=\"#Body\""};
    case Signed::Envelope:
    case Signed::EnvelopeThenChanged:
    case Signed::EnvelopeOfAnotherPrefix:
        return {"URI=\"#Envelope\"", "URI=\"#Body\""};
    }
    return {nullptr, nullptr};
}

// envelope as gSOAP wrote it, with the SOAP envelope namespace under prefix instead of SOAP-ENV: the
// same message, as another toolkit writes it.
std::string withPrefix(std::string envelope, const std::string& prefix)
{
    for (const std::string& from : {std::string("SOAP-ENV:"), std::string("xmlns:SOAP-ENV=")}) {
        const std::string to = from == "SOAP-ENV:" ? prefix + ":" : "xmlns:" + prefix + "=";
        for (size_t at = envelope.find(from); at != std::string::npos; at = envelope.find(from, at + to.size()))
            envelope.replace(at, from.size(), to);
    }
    return envelope;
}

// envelope, which gSOAP signed over its Body, signed again by xmlsec1 with the insurer's key and
// certificate: its Signature keeps its KeyInfo (the reference to the insurer's token) and gets one
// reference to the whole Envelope, with the enveloped-signature and exclusive c14n transforms: to the
// document (URI=""), or to the Envelope's wsu:Id (byId). Empty when xmlsec1 fails.
std::string signedOverTheEnvelope(std::string envelope, bool byId)
{
    const size_t info = envelope.find("<ds:SignedInfo>");
    const std::string valueEnd = "</ds:SignatureValue>";
    const size_t value = envelope.find(valueEnd);
    if (info == std::string::npos || value == std::string::npos) return "";
    envelope.replace(info, value + valueEnd.size() - info,
                     std::string("<ds:SignedInfo><ds:CanonicalizationMethod "
                                 "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/><ds:SignatureMethod "
                                 "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><ds:Reference URI=\"") +
                         (byId ? "#Envelope" : "") +
                         "\"><ds:Transforms><ds:Transform "
                         "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><ds:Transform "
                         "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms><ds:DigestMethod "
                         "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue/></ds:Reference>"
                         "</ds:SignedInfo><ds:SignatureValue/>");
    const char* const envelopeId =
        " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\""
        " wsu:Id=\"Envelope\"";
    if (byId) envelope.insert(envelope.find("Envelope") + std::strlen("Envelope"), envelopeId);
    const soapenv::Pki& pki = soapenv::Pki::get();
    const std::string in = pki.dir.file("envelope-template.xml");
    const std::string out = pki.dir.file("envelope-signed.xml");
    std::ofstream(in, std::ios::binary) << envelope;
    const std::string command = "xmlsec1 --sign --privkey-pem " + pki.insurer.keyFile + "," + pki.insurer.certFile +
                                " --id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Envelope --output " + out +
                                " " + in + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "";
    return soapenv::Pki::read(out);
}

class AnswerCoverage : public SignedExchange, public ::testing::WithParamInterface<CoverageCase> {
protected:
    // The answer the insurer sends: reply, signed as signedPart says.
    ScriptedReply replyOf(const CoverageCase& c, ScriptedReply reply)
    {
        if (!signedAgain(c.signedPart)) return reply;
        startInsurer(securedInsurer());
        insurer->pushReply(reply);
        OfficeSession genuine(&cfg, fixtures::readCdanet(kRequest));
        EXPECT_EQ(submit(*makeSession(genuine)), 0u);
        const std::string wire = insurer->sentWire();
        std::string written = wire.substr(wire.find("\r\n\r\n") + 4);
        if (c.signedPart == Signed::EnvelopeOfAnotherPrefix) written = withPrefix(written, "soap");
        std::string envelope = signedOverTheEnvelope(written, c.signedPart != Signed::Document);
        EXPECT_NE(envelope, "") << "xmlsec1 signs the envelope";
        if (c.signedPart == Signed::EnvelopeThenChanged) envelope.replace(envelope.find("aucun"), 5, "AUCUN");
        return ScriptedReply::raw(envelope);
    }
};

TEST_P(AnswerCoverage, BodyTheSignatureLeavesOutIsNeverRelayed)
{
    const CoverageCase& c = GetParam();
    if (signedAgain(c.signedPart)) {
        REQUIRE_TOOL("xmlsec1");
    }
    if (c.encrypted) encryptRequests();
    ScriptedReply reply = c.fault ? ScriptedReply::fault("SOAP-ENV:Server", "busy")
                                  : ScriptedReply::response("CDANET4", kForged);
    reply = replyOf(c, c.encrypted ? ScriptedReply::encrypted(reply) : reply);
    soaptest::InsurerOptions options = securedInsurer();
    options.security.signAnswers = c.signedPart != Signed::Nothing;
    options.security.signAnswerBody = c.signedPart != Signed::TimestampAlone;
    options.security.signFaults = true;
    startInsurer(options);
    insurer->pushReply(reply);
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    sharedLog().mark();

    EXPECT_EQ(submit(*session), c.status) << sharedLog().fresh();
    EXPECT_EQ(static_cast<int>(insurer->received().size()), c.attempts);
    EXPECT_EQ(session->getInputMsg()->str(), c.answer);
    const std::string refusal = c.refusal != nullptr ? c.refusal : "";
    EXPECT_EQ(sharedLog().countFresh("refused (" + refusal + "); it is not passed on"), c.refusal != nullptr ? 1 : 0)
        << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("[3] Refused answer"), c.refusal != nullptr ? 1 : 0);
    EXPECT_EQ(sharedLog().countFresh("SOAP fault actor: Server"), c.fault ? c.attempts : 0) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("SOAP fault actor: Client"), 0) << "the insurer sent no such fault";
    const std::string sent = insurer->sentWire();
    const auto [holds, lacks] = references(c.signedPart);
    if (holds != nullptr) {
        EXPECT_NE(sent.find(holds), std::string::npos) << "what the insurer signed";
    }
    EXPECT_EQ(sent.find(lacks), std::string::npos) << "what the insurer signed";
}

INSTANTIATE_TEST_SUITE_P(SoapSession, AnswerCoverage, ::testing::ValuesIn(kCoverage),
                         [](const auto& i) { return std::string(i.param.name); });

// The signed Body of a genuine answer moved where the parser does not read it, a forged one in its
// place, or a forged Body put beside it: however it is wrapped, the forged answer is never relayed, and
// the claim not sent again. An Envelope holds one Body: a second one anywhere, in the SOAP envelope
// namespace under whatever prefix, refuses the answer; an element of another namespace named Body, or
// a Body in a comment, is no Body.
struct WrappingCase {
    const char* name;
    // The envelope made of a genuine signed one: its Header's end, its signed Body, a forged Body.
    std::string (*wrap)(const std::string& headerEnd, const std::string& signedBody, const std::string& forged);
    const char* refusal; // why the answer is refused; null: the genuine answer is relayed
};

void PrintTo(const WrappingCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kForgedBody =
    "<SOAP-ENV:Body><zuv:response xmlns:zuv=\"urn:rara:v1\"><zuv:Format>CDANET4</zuv:Format>"
    "<zuv:Value>FORGED</zuv:Value></zuv:response></SOAP-ENV:Body>";
const char* const kForgedResponse =
    "<zuv:response xmlns:zuv=\"urn:rara:v1\"><zuv:Format>CDANET4</zuv:Format><zuv:Value>FORGED</zuv:Value>"
    "</zuv:response>";
const char* const kSecondBody = "the Envelope holds more than one Body";

// The signed Body, then tail.
std::string afterTheBody(const std::string& head, const std::string& body, const std::string& tail)
{
    return head + "</SOAP-ENV:Header>" + body + tail;
}

// The signed Body, with inHeader at the Header's end.
std::string inTheHeader(const std::string& head, const std::string& body, const std::string& inHeader)
{
    return head + inHeader + "</SOAP-ENV:Header>" + body;
}

const WrappingCase kWrappings[] = {
    {"signed_body_in_a_header_of_its_own",
     [](const std::string& head, const std::string& body, const std::string& forged) {
         return head + "<Wrapper xmlns=\"urn:wrap\">" + body + "</Wrapper></SOAP-ENV:Header>" + forged;
     },
     kSecondBody},
    {"signed_body_after_the_forged_one",
     [](const std::string& head, const std::string& body, const std::string& forged) {
         return head + "</SOAP-ENV:Header>" + forged + body;
     },
     kSecondBody},
    {"forged_body_taking_the_signed_ones_id",
     [](const std::string& head, const std::string& body, const std::string& forged) {
         std::string taken = forged;
         taken.insert(std::string("<SOAP-ENV:Body").size(),
                      " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0."
                      "xsd\" wsu:Id=\"Body\"");
         return head + "<Wrapper xmlns=\"urn:wrap\">" + body + "</Wrapper></SOAP-ENV:Header>" + taken;
     },
     kSecondBody},
    {"forged_body_after_the_signed_one",
     [](const std::string& head, const std::string& body, const std::string& forged) {
         return afterTheBody(head, body, forged);
     },
     kSecondBody},
    {"forged_body_inside_the_signed_one",
     [](const std::string& head, const std::string& body, const std::string& forged) {
         const size_t end = body.size() - std::strlen("</SOAP-ENV:Body>");
         return head + "</SOAP-ENV:Header>" + body.substr(0, end) + forged + body.substr(end);
     },
     kSecondBody},
    {"forged_body_alone_in_the_header",
     [](const std::string& head, const std::string& body, const std::string& forged) {
         return inTheHeader(head, body, forged);
     },
     kSecondBody},
    {"forged_body_of_another_prefix_after_the_signed_one",
     [](const std::string& head, const std::string& body, const std::string&) {
         return afterTheBody(head, body,
                             std::string("<soap:Body xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">") +
                                 kForgedResponse + "</soap:Body>");
     },
     kSecondBody},
    {"forged_body_of_the_default_namespace_after_the_signed_one",
     [](const std::string& head, const std::string& body, const std::string&) {
         return afterTheBody(head, body,
                             std::string("<Body xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">") +
                                 kForgedResponse + "</Body>");
     },
     kSecondBody},
    {"forged_soap_1_2_body_after_the_signed_one",
     [](const std::string& head, const std::string& body, const std::string&) {
         return afterTheBody(head, body,
                             std::string("<env:Body xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">") +
                                 kForgedResponse + "</env:Body>");
     },
     kSecondBody},
    {"forged_body_of_a_namespace_spelled_with_references_after_the_signed_one",
     [](const std::string& head, const std::string& body, const std::string&) {
         return afterTheBody(head, body,
                             std::string("<s:Body xmlns:s=\"http&#58;//schemas.xmlsoap.org/soap/envelope&#x2F;\">") +
                                 kForgedResponse + "</s:Body>");
     },
     kSecondBody},
    {"element_body_of_another_namespace_in_the_header_is_no_body",
     [](const std::string& head, const std::string& body, const std::string&) {
         return inTheHeader(head, body, std::string("<x:Body xmlns:x=\"urn:other\">") + kForgedResponse + "</x:Body>");
     },
     nullptr},
    {"body_in_a_comment_of_the_header_is_no_body",
     [](const std::string& head, const std::string& body, const std::string& forged) {
         return inTheHeader(head, body, "<!-- " + forged + " -->");
     },
     nullptr},
};

class WrappedSignedBody : public SignedExchange, public ::testing::WithParamInterface<WrappingCase> {};

TEST_P(WrappedSignedBody, ForgedBodyIsNeverRelayed)
{
    const WrappingCase& c = GetParam();
    startInsurer(securedInsurer());
    insurer->pushReply(ScriptedReply::response("CDANET4", "GENUINE"));
    OfficeSession first(&cfg, fixtures::readCdanet(kRequest));
    ASSERT_EQ(submit(*makeSession(first)), 0u);
    const std::string wire = insurer->sentWire();
    const std::string envelope = wire.substr(wire.find("\r\n\r\n") + 4);
    const size_t headerEnd = envelope.find("</SOAP-ENV:Header>");
    const size_t bodyStart = envelope.find("<SOAP-ENV:Body");
    const size_t bodyEnd = envelope.find("</SOAP-ENV:Body>");
    ASSERT_TRUE(headerEnd != std::string::npos && bodyStart != std::string::npos && bodyEnd != std::string::npos)
        << envelope;
    const std::string body = envelope.substr(bodyStart, bodyEnd + std::strlen("</SOAP-ENV:Body>") - bodyStart);
    ASSERT_NE(body.find("wsu:Id=\"Body\""), std::string::npos) << body;
    const std::string wrapped = c.wrap(envelope.substr(0, headerEnd), body, kForgedBody) + "</SOAP-ENV:Envelope>";

    startInsurer(securedInsurer());
    insurer->pushReply(ScriptedReply::raw(wrapped));
    OfficeSession second(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(second);
    sharedLog().mark();
    EXPECT_EQ(submit(*session), c.refusal != nullptr ? VIVAZ_GENERAL_ERROR : 0UL) << sharedLog().fresh();
    EXPECT_EQ(insurer->received().size(), 1u);
    EXPECT_EQ(session->getInputMsg()->str(), c.refusal != nullptr ? "" : "GENUINE");
    const std::string refusal = c.refusal != nullptr ? c.refusal : "";
    EXPECT_EQ(sharedLog().countFresh("refused (" + refusal + "); it is not passed on"), c.refusal != nullptr ? 1 : 0)
        << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("[3] Refused answer"), c.refusal != nullptr ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, WrappedSignedBody, ::testing::ValuesIn(kWrappings),
                         [](const auto& i) { return std::string(i.param.name); });

// --- answers gSOAP cannot read whole: a head line too long, a body cut short ----------------------------

constexpr const char* kGenuine = "GENUINE";

// A table over answers made of the genuine answer the kind's insurer sends (kindAnswer), replayed
// with fixed bytes.
template <class Row>
class ReplayedAnswer : public soapenv::KindTableTest<Row> {
protected:
    // The session of one request against raw, which answers once; its result.
    unsigned long submitTo(const RawAnswer& raw, std::unique_ptr<CVivazSoapServerSession>& session,
                           OfficeSession& office)
    {
        this->cfg.setValue(soapenv::kSection, "endPoint", raw.endpoint());
        session = this->makeSession(office);
        sharedLog().mark();
        return this->submit(*session);
    }
};

// What a refused answer's level-1 record dumps of it: the lines after "Refused answer".
std::string refusedDump(const std::string& log)
{
    size_t at = log.find("] Refused answer");
    if (at == std::string::npos) return "";
    at = log.find('\n', at);
    size_t end = at;
    while (end != std::string::npos && log.compare(end + 1, 3, "   ") == 0) end = log.find('\n', end + 1);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The answer http with line put in its head after its line number `after` (0: after the status line).
std::string withHeadLine(const std::string& http, int after, const std::string& line)
{
    size_t at = 0;
    for (int i = 0; i <= after; ++i) at = http.find('\n', at) + 1;
    return http.substr(0, at) + line + http.substr(at);
}

// A header line of `size` bytes before its line end eol.
std::string headerLineOf(size_t size, const char* eol = "\r\n")
{
    const std::string name = "X-Padding: ";
    return name + std::string(size - name.size(), 'A') + eol;
}

// The answer http under a status line 200 of `size` bytes before its line end eol.
std::string withStatusLine(const std::string& http, size_t size, const char* eol)
{
    const std::string status = "HTTP/1.1 200 ";
    return status + std::string(size - status.size(), 'K') + eol + http.substr(http.find('\n') + 1);
}

const char* const kLongHeaderLine = "its HTTP head holds a line longer than the 8191 bytes gSOAP reads";
const char* const kLongStatusLine = "its HTTP status line is longer than the 2047 bytes gSOAP reads";

struct HeadLineCase {
    const char* name;
    std::string (*edit)(const std::string& http); // the head as the insurer sends it
    const char* refusal;                          // why the answer is refused; null: the genuine answer is relayed
};

void PrintTo(const HeadLineCase& c, std::ostream* os)
{
    *os << c.name;
}

// gSOAP reads a header line into 8192 bytes and a status line into 2048, a byte of each kept for the
// end of its text: once one is full, the next byte must be the line's LF (a CR counts as the line's).
const HeadLineCase kHeadLines[] = {
    {"header_line_of_200_kilobytes",
     [](const std::string& http) { return withHeadLine(http, 0, headerLineOf(200000)); }, kLongHeaderLine},
    {"header_line_of_8190_bytes_and_cr_lf_is_read",
     [](const std::string& http) { return withHeadLine(http, 0, headerLineOf(8190)); }, nullptr},
    {"header_line_of_8191_bytes_and_cr_lf",
     [](const std::string& http) { return withHeadLine(http, 0, headerLineOf(8191)); }, kLongHeaderLine},
    {"header_line_of_8191_bytes_and_lf_is_read",
     [](const std::string& http) { return withHeadLine(http, 0, headerLineOf(8191, "\n")); }, nullptr},
    {"header_line_of_8192_bytes_and_lf",
     [](const std::string& http) { return withHeadLine(http, 0, headerLineOf(8192, "\n")); }, kLongHeaderLine},
    // A line folded onto the next is one line, without the line end between them.
    {"folded_header_line_of_8190_bytes_is_read",
     [](const std::string& http) {
         return withHeadLine(http, 0, "X-Folded: a\r\n " + std::string(8178, 'B') + "\r\n");
     },
     nullptr},
    {"folded_header_line_of_8191_bytes",
     [](const std::string& http) {
         return withHeadLine(http, 0, "X-Folded: a\r\n " + std::string(8179, 'B') + "\r\n");
     },
     kLongHeaderLine},
    // After its Content-Length, gSOAP reads that much of the line's rest as an HTTP error's text.
    {"header_line_after_the_content_length",
     [](const std::string& http) {
         const size_t length = http.find("Content-Length:");
         return withHeadLine(http, static_cast<int>(std::count(http.begin(), http.begin() + length, '\n')),
                             headerLineOf(200000));
     },
     kLongHeaderLine},
    // Under an error status that would have the claim sent again.
    {"header_line_under_status_503",
     [](const std::string& http) {
         return "HTTP/1.1 503 Service Unavailable" +
                withHeadLine(http.substr(http.find("\r\n")), 0, headerLineOf(200000));
     },
     kLongHeaderLine},
    {"header_line_of_the_head_after_100_continue",
     [](const std::string& http) {
         return "HTTP/1.1 100 Continue\r\n\r\n" + withHeadLine(http, 0, headerLineOf(200000));
     },
     kLongHeaderLine},
    {"header_line_of_the_100_continue_head",
     [](const std::string& http) { return "HTTP/1.1 100 Continue\r\n" + headerLineOf(200000) + "\r\n" + http; },
     kLongHeaderLine},
    {"status_line_of_2046_bytes_and_cr_lf_is_read",
     [](const std::string& http) { return withStatusLine(http, 2046, "\r\n"); }, nullptr},
    {"status_line_of_2047_bytes_and_cr_lf", [](const std::string& http) { return withStatusLine(http, 2047, "\r\n"); },
     kLongStatusLine},
    {"status_line_of_2047_bytes_and_lf_is_read",
     [](const std::string& http) { return withStatusLine(http, 2047, "\n"); }, nullptr},
};

class LongHeadLine : public ReplayedAnswer<HeadLineCase> {};

// gSOAP fails a head line longer than its buffer, and goes on as if the head had ended there. Such an
// answer is no answer the insurer sent, signed or not: it is refused for what it is, not sent again,
// and what was read of it (its head to the byte gSOAP gave up on, at least) is logged.
TEST_P(LongHeadLine, IsRefusedForWhatItIsAndLoggedAsRead)
{
    const HeadLineCase& c = row();
    const std::string http = c.edit(kindAnswer(kGenuine));
    RawAnswer raw(http);
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    std::unique_ptr<CVivazSoapServerSession> session;
    const unsigned long status = submitTo(raw, session, office);

    const std::string log = sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("Retrying SOAP call"), 0) << log;
    if (c.refusal == nullptr) {
        EXPECT_EQ(status, 0u) << log;
        EXPECT_EQ(session->getInputMsg()->str(), kGenuine);
        EXPECT_EQ(sharedLog().countFresh("Refused answer"), 0);
        return;
    }
    EXPECT_EQ(status, VIVAZ_GENERAL_ERROR);
    EXPECT_EQ(session->getInputMsg()->str(), "");
    EXPECT_EQ(sharedLog().countFresh(std::string("refused (") + c.refusal + "); it is not passed on"), 1) << log;
    EXPECT_EQ(sharedLog().countFresh("SOAP fault"), 0) << log;
    const std::string dump = refusedDump(log);
    EXPECT_NE(dump.find("000000:  48 54 54 50 2F 31 2E 31"), std::string::npos) << "the status line, HTTP/1.1";
    const bool statusLine = std::string(c.refusal) == kLongStatusLine;
    EXPECT_NE(dump.find(statusLine ? "0007F0:" : "002000:"), std::string::npos) << "the line up to gSOAP's limit";
}

INSTANTIATE_TEST_SUITE_P(SoapSession, LongHeadLine, soapenv::everyKind(kHeadLines), soapenv::RowInKindName());

// How the insurer's answer ends early.
enum class Cut {
    ContentLength, // the connection closes after half of the body its Content-Length announces
    MidChunk,      // the body as one chunk, the connection closing after half of its bytes
    BetweenChunks, // a first chunk of half of the body, the connection closing after it
    Held,          // half of the body, then nothing until the receive time-out passed
    Gzip,          // the body compressed, the connection closing after half of it
};

struct CutShortCase {
    const char* name;
    Cut cut;
};

void PrintTo(const CutShortCase& c, std::ostream* os)
{
    *os << c.name;
}

const CutShortCase kCutShortAnswers[] = {
    {"content_length", Cut::ContentLength},
    {"mid_chunk", Cut::MidChunk},
    {"between_chunks", Cut::BetweenChunks},
    {"held_is_a_read_timeout", Cut::Held},
    // gSOAP makes an answer without a SOAP message of what it inflated: it is what cut it that counts.
    {"gzip", Cut::Gzip},
};


// The head of http without its body's length or coding, and its body.
std::pair<std::string, std::string> headAndBody(const std::string& http)
{
    const size_t end = http.find("\r\n\r\n") + 2;
    std::string head = http.substr(0, end);
    const size_t length = head.find("Content-Length:");
    head.erase(length, head.find("\r\n", length) + 2 - length);
    return {head, http.substr(end + 2)};
}

// The answer that ends early as c says, and the line that says how ("" for a time-out).
std::pair<std::string, std::string> cutShortAnswer(const std::string& http, Cut cut)
{
    const auto [head, body] = headAndBody(http);
    // Half of the body: inside the envelope however long the kind's answer is.
    const size_t kept = body.size() / 2;
    switch (cut) {
    case Cut::ContentLength:
    case Cut::Held: {
        const std::string whole = withLength(body, head);
        return {whole.substr(0, whole.size() - body.size() + kept),
                stringfmt("the connection ended after %zu of the %zu bytes its Content-Length announces", kept,
                          body.size())};
    }
    case Cut::Gzip: {
        const std::string whole = gzipped(body, head);
        const size_t packed = whole.size() - (whole.find("\r\n\r\n") + 4);
        return {whole.substr(0, whole.size() - packed + packed / 2),
                stringfmt("the connection ended after %zu of the %zu bytes its Content-Length announces", packed / 2,
                          packed)};
    }
    case Cut::MidChunk: {
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        return {head + "Transfer-Encoding: chunked\r\n\r\n" + size + body.substr(0, kept),
                stringfmt("the connection ended after %zu bytes of chunk data, before its last chunk", kept)};
    }
    case Cut::BetweenChunks: {
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", kept);
        return {head + "Transfer-Encoding: chunked\r\n\r\n" + size + body.substr(0, kept) + "\r\n",
                stringfmt("the connection ended after %zu bytes of chunk data, before its last chunk", kept)};
    }
    }
    return {};
}

class CutShortAnswer : public ReplayedAnswer<CutShortCase> {};

// An answer the connection ends before the end its head announces is said to be cut short: gSOAP's
// account of the end ("message transfer interrupted or timed out") is no fault of the insurer's. The
// attempt keeps the outcome of a connection that ends: status 1045, not tried again. An insurer that
// stops sending without ending the connection is a time-out, as before.
TEST_P(CutShortAnswer, SaysWhatEndedIt)
{
    const CutShortCase& c = row();
    const auto [http, cutLine] = cutShortAnswer(kindAnswer(kGenuine), c.cut);
    const bool held = c.cut == Cut::Held;
    if (held) {
        cfg.setValue(soapenv::kSection, "ReadWriteTimeout", 1);
        cfg.setValue(soapenv::kSection, "MaxRetries", 0);
    }
    RawAnswer raw({http}, 0, std::chrono::milliseconds(held ? 2500 : 0));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    std::unique_ptr<CVivazSoapServerSession> session;
    const unsigned long status = submitTo(raw, session, office);

    const std::string log = sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("Retrying SOAP call"), 0) << log;
    EXPECT_EQ(session->getInputMsg()->str(), "");
    EXPECT_EQ(sharedLog().countFresh("Refused answer"), 0) << log;
    if (held) {
        EXPECT_EQ(status, 1042u) << log;
        EXPECT_EQ(sharedLog().countFresh("[3] Error (7098): SOAP: Read timeout"), 1) << log;
        EXPECT_EQ(sharedLog().countFresh("cut short"), 0) << log;
        return;
    }
    EXPECT_EQ(status, 1045u) << log;
    EXPECT_EQ(sharedLog().countFresh("[3] Answer cut short: " + cutLine + "."), 1) << log;
    EXPECT_EQ(sharedLog().countFresh("[3] Error (7099): SOAP: Server disconnect"), 1) << log;
    EXPECT_LT(log.find("Answer cut short"), log.find("Error (7099)")) << log;
    EXPECT_EQ(sharedLog().countFresh("SOAP fault"), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(SoapSession, CutShortAnswer, soapenv::everyKind(kCutShortAnswers), soapenv::RowInKindName());

// --- what the insurer receives ------------------------------------------------------------------------

using Exchange = soapenv::SoapSessionTest;

TEST_F(Exchange, RequestCarriesFormatUtf8ValueAndAction)
{
    startInsurer();
    insurer->pushReply(ScriptedReply::response("CDANET4", "R\xC3\xA9PONSE"));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    ASSERT_EQ(submit(*session), 0u);
    const auto got = insurer->received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].format, "CDANET4");
    EXPECT_EQ(got[0].value, session->getOutputPayload()->str());
    EXPECT_EQ(got[0].soapAction, "urn:rara:v1:RARAService");
    EXPECT_NE(got[0].clientSubject.find("Provider A"), std::string::npos);
    // The answer comes back in code page 850: U+00E9 is 0x82.
    EXPECT_EQ(session->getInputMsg()->str(), "R\x82PONSE");
}

TEST_F(Exchange, CertificateFileEndpointAndActionWinInCertificateFileMode)
{
    startInsurer();
    cfg.setValue(soapenv::kSection, "CertificateFileEndPoint", insurer->endpoint());
    cfg.setValue(soapenv::kSection, "endPoint", "https://127.0.0.1:1/unused");
    cfg.setValue(soapenv::kSection, "CertificateFileAction", "urn:file:action");
    cfg.setValue(soapenv::kSection, "action", "urn:other");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    ASSERT_EQ(submit(*session), 0u);
    ASSERT_EQ(insurer->received().size(), 1u);
    EXPECT_EQ(insurer->received()[0].soapAction, "urn:file:action");
}

TEST_F(Exchange, NoEndpointMeansNoCall)
{
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    EXPECT_EQ(submit(*session), 1001u);
    EXPECT_EQ(sharedLog().countFresh("No SOAP endpoint defined"), 1);
    EXPECT_EQ(sharedLog().countFresh("Making SOAP call"), 0);
}

TEST_F(Exchange, MissingCertificateFileStopsTheSetUp)
{
    cfg.setValue(soapenv::kSection, "CertificateFile", soapenv::Pki::get().dir.file("absent.pem"));
    startInsurer();
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    EXPECT_EQ(submit(*session), 1001u);
    EXPECT_EQ(sharedLog().countFresh("Cannot access CertificateFile="), 1);
    EXPECT_TRUE(insurer->received().empty());
}

// A reused session presents the identity of the request in hand, never the one of an earlier request.
TEST_F(Exchange, ReusedSessionPresentsTheCurrentIdentity)
{
    startInsurer();
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    ASSERT_EQ(submit(*session), 0u);

    cfg.setValue(soapenv::kSection, "CertificateFile", soapenv::Pki::get().providerB);
    ASSERT_EQ(session->configure(), 0u);
    ASSERT_EQ(submit(*session), 0u);

    const auto got = insurer->received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].clientSubject.find("Provider A"), std::string::npos);
    EXPECT_NE(got[1].clientSubject.find("Provider B"), std::string::npos);
}

// Without a certificate of its own the session has none of an earlier request to fall back on: the
// insurer, which demands one, never sees a request from the first provider.
TEST_F(Exchange, IdentityOfEarlierRequestIsGoneWhenTheNextHasNone)
{
    startInsurer();
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    ASSERT_EQ(submit(*session), 0u);

    cfg.setValue(soapenv::kSection, "CertificateFile", "");
    cfg.setValue(soapenv::kSection, "MaxRetries", "0");
    ASSERT_EQ(session->configure(), 0u);
    EXPECT_NE(submit(*session), 0u);
    EXPECT_EQ(insurer->received().size(), 1u);
}

struct AddressingCase {
    const char* name;
    const char* enabled; // WS-Addressing; null: not set (default on)
    const char* from;
    const char* replyTo;
    const char* faultTo;
    bool expectHeaders;
    const char* expectFrom;
    const char* expectReplyTo;
    const char* expectFaultTo;
};

void PrintTo(const AddressingCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kAnonymous = "http://www.w3.org/2005/08/addressing/anonymous";

const AddressingCase kAddressing[] = {
    {"default_anonymous_reply_to", nullptr, nullptr, nullptr, nullptr, true, "", kAnonymous, ""},
    {"configured_addresses", "1", "urn:office:from", "urn:office:reply", "urn:office:fault", true, "urn:office:from",
     "urn:office:reply", "urn:office:fault"},
    {"switched_off", "0", "urn:office:from", nullptr, nullptr, false, "", "", ""},
};

class Addressing : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<AddressingCase> {};

TEST_P(Addressing, InsurerSeesTheHeaders)
{
    const AddressingCase& c = GetParam();
    if (c.enabled) cfg.setValue(soapenv::kSection, "WS-Addressing", c.enabled);
    if (c.from) cfg.setValue(soapenv::kSection, "FromAddress", c.from);
    if (c.replyTo) cfg.setValue(soapenv::kSection, "ReplyToAddress", c.replyTo);
    if (c.faultTo) cfg.setValue(soapenv::kSection, "FaultToAddress", c.faultTo);
    startInsurer();
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    ASSERT_EQ(submit(*session), 0u);
    const auto got = insurer->received();
    ASSERT_EQ(got.size(), 1u);
    if (!c.expectHeaders) {
        EXPECT_EQ(got[0].wsaMessageId, "");
        EXPECT_EQ(got[0].wsaTo, "");
        return;
    }
    EXPECT_EQ(got[0].wsaMessageId.size(), 36u) << got[0].wsaMessageId;
    EXPECT_EQ(got[0].wsaMessageId.find("urn:uuid:"), std::string::npos);
    EXPECT_EQ(got[0].wsaTo, insurer->endpoint());
    EXPECT_EQ(got[0].wsaAction, "urn:rara:v1:RARAService");
    EXPECT_EQ(got[0].wsaFrom, c.expectFrom);
    EXPECT_EQ(got[0].wsaReplyTo, c.expectReplyTo);
    EXPECT_EQ(got[0].wsaFaultTo, c.expectFaultTo);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, Addressing, ::testing::ValuesIn(kAddressing),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Exchange, EveryAttemptHasItsOwnMessageId)
{
    startInsurer();
    insurer->pushReply(ScriptedReply::fault("SOAP-ENV:Server", "busy"));
    insurer->pushReply(ScriptedReply::response("CDANET4", "OK"));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    ASSERT_EQ(submit(*session), 0u);
    const auto got = insurer->received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].wsaMessageId, got[1].wsaMessageId);
    EXPECT_EQ(got[0].value, got[1].value);
}

// --- mode choice ---------------------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    const char* prefixes;
    bool certificateFile;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModeChoice : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<ModeCase> {};

// The provider number of the fixture decides; a prefix of its first digits selects the file.
TEST_P(ModeChoice, ProviderPrefixSelectsCertificateFile)
{
    const ModeCase& c = GetParam();
    startInsurer();
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    ASSERT_EQ(session->generateRequestMsg(), 0u);
    const std::string provider = session->getOutputPayload()->getPropertyStr("B01", 0);
    ASSERT_GE(provider.size(), 3u);
    std::string prefixes = c.prefixes;
    const size_t mark = prefixes.find('P');
    if (mark != std::string::npos) prefixes.replace(mark, 1, provider.substr(0, 3));
    cfg.setValue(soapenv::kSection, "CertificateFileProviderPrefixes", prefixes);

    const unsigned long rc = session->configureSoap();
    if (c.certificateFile) {
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(sharedLog().countFresh("using certificate file"), prefixes.empty() ? 0 : 1);
    } else {
        EXPECT_EQ(sharedLog().countFresh("using Digital ID"), 1);
    }
}

const ModeCase kModes[] = {
    {"empty_list", "", true},
    {"matching_prefix", "zz9, P", true},
    {"empty_items_dropped", "zz9,,P", true},
    {"blank_element_matches_all", "zz9, ,zz8", true},
    {"no_match_uses_key_store", "zz9,zz8", false},
};

INSTANTIATE_TEST_SUITE_P(SoapSession, ModeChoice, ::testing::ValuesIn(kModes),
                         [](const auto& i) { return std::string(i.param.name); });

// --- fault analysis ------------------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    int error;
    const char* code; // null: none
    const char* string;
    const char* detail; // null: none
    const char* cls;
    const char* shortCode;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

const FaultCase kFaults[] = {
    {"server_subcode", SOAP_FAULT, "SOAP-ENV:Server.Timeout", "late", nullptr, "Server", "Timeout"},
    {"client_plain", SOAP_FAULT, "SOAP-ENV:Client", "bad", "<why>x</why>", "Client", ""},
    {"other_qname", SOAP_FAULT, "wsse:FailedCheck", "signature", nullptr, "Client", "wsse:FailedCheck"},
    {"http_status_in_message", 500, "", "HTTP/1.1 500 Internal Server Error", nullptr, "Client", "500"},
    {"http_status_alone", 503, "", "HTTP/1.0 503", nullptr, "Client", "503"},
    {"http_status_beyond_int", 500, "", "HTTP/1.1 99999999999999999999 Oops", nullptr, "Client", ""},
    {"http_version_beyond_int", 500, "", "HTTP/99999999999999999999.1 500 Oops", nullptr, "Client", ""},
    {"http_status_not_a_number", 500, "", "HTTP/1.1 abc", nullptr, "Client", ""},
};

class FaultAnalysis : public ::testing::TestWithParam<FaultCase> {};

// On a context as every session makes its own (plug-ins, namespaces, flags).
TEST_P(FaultAnalysis, SplitsTheContextsFault)
{
    const FaultCase& c = GetParam();
    CSoapSessionContext sessionContext;
    struct soap* context = sessionContext.get();
    ASSERT_NE(context, nullptr);
    context->error = c.error;
    if (c.code) *soap_faultcode(context) = c.code;
    *soap_faultstring(context) = c.string;
    if (c.detail) *soap_faultdetail(context) = c.detail;

    CSoapFaultParts fault;
    ASSERT_TRUE(splitSoapFault(context, fault));
    EXPECT_EQ(fault.faultClass, c.cls);
    EXPECT_EQ(fault.code, c.shortCode);
    EXPECT_EQ(fault.message, c.string);
    EXPECT_EQ(fault.detail, c.detail ? c.detail : "");
}

INSTANTIATE_TEST_SUITE_P(SoapSession, FaultAnalysis, ::testing::ValuesIn(kFaults),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FaultAnalysisOfAFreshContext, IsEmpty)
{
    CSoapSessionContext context;
    CSoapFaultParts fault;
    fault.faultClass = "untouched";
    EXPECT_FALSE(splitSoapFault(context.get(), fault));
    EXPECT_EQ(fault.faultClass, "untouched");
}

} // namespace
