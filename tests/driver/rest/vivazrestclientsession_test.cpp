// tests/driver/rest/vivazrestclientsession_test.cpp -- JSON claims over HTTP against one REST
// listener on 127.0.0.1 with a fake insurer behind its pool: the request/answer table, paths and
// destination spelling, code-page round trip, JSON escaping, logging, concurrent requests, allowed
// hosts, an exception inside a session and a version 2 insurer. Body limits, hostile framings and
// slow clients are in vivazrestclientsession_limits_test.cpp.
#include "rest_session_fixture.h"

#include "driver/codepage.h"
#include "relay/payloadcdanet/payloadcdanet.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace resttest;

namespace {

// open repeated levels times, then inner, then close as often.
std::string nested(const std::string& open, int levels, const std::string& inner, const std::string& close)
{
    // Worked example: nested("[", 2, "", "]") gives "[[]]", and nested("{\"a\":", 2, "1", "}")
    // gives {"a":{"a":1}}.
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

// One row of the request/answer table: the method, path and body sent, and the status expected
// back. Exactly one of envelopeHeader and page is checked, depending on whether page is null.
struct ExchangeCase {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    long status;
    const char* envelopeHeader; // 200: the envelope's header; null for the error pages
    const char* page;           // the error page, or null
};

// Gives gtest the row's name to print in place of a byte dump of the struct, so a failing case is
// named.
void PrintTo(const ExchangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Two kinds of rows. Failures the claim itself causes (an unknown destination, an unparsable
// claim) still get 200 with status 1001 in the envelope. Faults of path, method or JSON get the
// 404 or 400 page. The deeply nested bodies are 400000 bytes or less, under the 1 MiB default body
// limit, so their 400 comes from the nesting and not the size.
const ExchangeCase kExchangeCases[] = {
    {"valid_claim", "POST", "/dentalClaim", body("ins1", claim(123)), 200, "123,0,,", nullptr},
    {"destination_as_number", "POST", "/dentalClaim", body(100, claim(7)), 200, "7,0,,", nullptr},
    {"destination_in_other_case", "POST", "/dentalClaim", body("INS1", claim(8)), 200, "8,0,,", nullptr},
    {"unknown_destination", "POST", "/dentalClaim", body("nowhere", claim(9)), 200, "9,1001,,", nullptr},
    {"unparsable_claim", "POST", "/dentalClaim", body("ins1", "garbage"), 200, "0,1001,,", nullptr},
    {"trailing_slash", "POST", "/dentalClaim/", body("ins1", claim(1)), 404, nullptr, kNotFoundPage},
    {"other_case_path", "POST", "/DentalClaim", body("ins1", claim(1)), 404, nullptr, kNotFoundPage},
    {"query_string", "POST", "/dentalClaim?x=1", body("ins1", claim(1)), 404, nullptr, kNotFoundPage},
    {"get", "GET", "/dentalClaim", "", 400, nullptr, kBadRequestPage},
    {"put", "PUT", "/dentalClaim", body("ins1", claim(1)), 400, nullptr, kBadRequestPage},
    {"not_json", "POST", "/dentalClaim", "destination=ins1", 400, nullptr, kBadRequestPage},
    {"empty_body", "POST", "/dentalClaim", "", 400, nullptr, kBadRequestPage},
    {"truncated_json", "POST", "/dentalClaim", "{\"destination\": \"ins1\", \"input\": \"", 400, nullptr,
     kBadRequestPage},
    {"missing_input", "POST", "/dentalClaim", "{\"destination\": \"ins1\"}", 400, nullptr, kBadRequestPage},
    {"missing_destination", "POST", "/dentalClaim", "{\"input\": \"x\"}", 400, nullptr, kBadRequestPage},
    {"member_name_case", "POST", "/dentalClaim", "{\"Destination\": \"ins1\", \"input\": \"x\"}", 400, nullptr,
     kBadRequestPage},
    {"array_not_object", "POST", "/dentalClaim", "[\"ins1\", \"x\"]", 400, nullptr, kBadRequestPage},
    {"head", "HEAD", "/dentalClaim", "", 400, nullptr, kBadRequestPage},
    {"options", "OPTIONS", "/dentalClaim", "", 400, nullptr, kBadRequestPage},
    {"delete", "DELETE", "/dentalClaim", "", 400, nullptr, kBadRequestPage},
    {"patch", "PATCH", "/dentalClaim", body("ins1", claim(1)), 400, nullptr, kBadRequestPage},
    {"get_other_path", "GET", "/elsewhere", "", 400, nullptr, kBadRequestPage},
    {"deeply_nested", "POST", "/dentalClaim", std::string(200000, '[') + std::string(200000, ']'), 400, nullptr,
     kBadRequestPage},
    {"deeply_nested_input", "POST", "/dentalClaim",
     "{\"destination\": \"ins1\", \"input\": " + std::string(100000, '[') + std::string(100000, ']') + "}", 400,
     nullptr, kBadRequestPage},
    {"nested_objects_in_input", "POST", "/dentalClaim",
     "{\"destination\": \"ins1\", \"input\": " + nested("{\"a\":", 100000, "1", "}") + "}", 400, nullptr,
     kBadRequestPage},
    // 64 levels in all are read: the request object and 63 in another member.
    {"nesting_at_the_limit", "POST", "/dentalClaim",
     "{\"destination\": \"ins1\", \"input\": \"x\", \"more\": " + nested("[", 63, "", "]") + "}", 200, "0,1001,,",
     nullptr},
    {"nesting_one_level_over", "POST", "/dentalClaim",
     "{\"destination\": \"ins1\", \"input\": \"x\", \"more\": " + nested("[", 64, "", "]") + "}", 400, nullptr,
     kBadRequestPage},
    {"brackets_in_strings_do_not_nest", "POST", "/dentalClaim",
     "{\"destination\": \"ins1\", \"input\": \"x\", \"more\": \"" + std::string(1000, '[') + "\\\"\"}", 200, "0,1001,,",
     nullptr},
};

class RequestAnswer : public RestSession, public ::testing::WithParamInterface<ExchangeCase> {};

// Each row is sent with curl, so even the error pages must arrive over a transport that succeeded.
TEST_P(RequestAnswer, StatusAndBody)
{
    const ExchangeCase& c = GetParam();
    HttpRequest request;
    request.url = s_url + c.path;
    request.method = c.method;
    request.body = c.body;
    const HttpReply reply = exchange(request);
    ASSERT_EQ(reply.rc, CURLE_OK) << curl_easy_strerror(reply.rc);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    // Rows with a page stop here: only the HTML content type and the exact page are checked.
    if (c.page != nullptr) {
        EXPECT_EQ(reply.contentType, "text/html; charset=utf-8");
        EXPECT_EQ(reply.body, c.page);
        return;
    }
    // The envelope must start with the expected header. A header holding ",0,," means status 0,
    // and only then must a CDAnet answer follow it. For example, "123,0,," must be followed by
    // more text, while "9,1001,," must be the whole envelope.
    const std::string envelope = envelopeOf(reply);
    const std::string header = c.envelopeHeader;
    ASSERT_EQ(envelope.substr(0, header.size()), header);
    const bool success = header.find(",0,,") != std::string::npos;
    EXPECT_EQ(envelope.size() > header.size(), success) << "a CDAnet answer comes only with status 0: " << envelope;
}

// The instance name is the row's name, so each case shows up as
// Cases/RequestAnswer.StatusAndBody/<name>.
INSTANTIATE_TEST_SUITE_P(Cases, RequestAnswer, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A session's request runs on its own thread with a stack far smaller than the system's default
// (8 MB); the cases above (nesting at the limit among them) pass on it.
TEST_F(RestSession, SessionThreadRunsOnASmallStack)
{
    // A request is served first so that the fake insurer has a stack size to report from a session
    // thread.
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(1)))).substr(0, 4), "1,0,");
    const size_t stack = s_insurer->senderStack.load();
    EXPECT_GE(stack, 256u * 1024);
    EXPECT_LE(stack, 2u * 1024 * 1024) << "an AddressSanitizer build's four times the normal stack at most";
}

TEST_F(RestSession, ConfiguredPathIsTheOnlyOneServed)
{
    // Setting Path replaces /dentalClaim, so the old path now gets 404.
    s_cfg->setValue("Listener", "Path", "/claims/v1");
    EXPECT_EQ(post(body("ins1", claim(5)), "/dentalClaim").status, 404);
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(5)), "/claims/v1")).substr(0, 6), "5,0,,P");
}

TEST_F(RestSession, DestinationTakesTheConfiguredSpelling)
{
    // The request spells the destination "INS1", and the insurer is expected to see "ins1", the
    // configured spelling.
    ASSERT_EQ(envelopeOf(post(body("INS1", claim(11)))).substr(0, 6), "11,0,,");
    EXPECT_EQ(s_insurer->lastDestination(), "ins1");
}

TEST_F(RestSession, AccentsRoundTripAndUnmappableCharactersBecomeBlanks)
{
    // "Luc" is replaced by three characters, leaving its blank after them. In code page 850 é
    // becomes 0x82 and € becomes a blank, so the insurer's text holds "L\x82 ".
    std::string request = claim(31);
    const size_t name = request.find("Luc ");
    ASSERT_NE(name, std::string::npos);
    request.replace(name, 3, "L\xC3\xA9\xE2\x82\xAC"); // "Lé€": é is 0x82 in code page 850, € has no place
    ASSERT_EQ(envelopeOf(post(body("ins1", request))).substr(0, 6), "31,0,,");
    EXPECT_NE(s_insurer->lastSent().find("L\x82 "), std::string::npos) << "the insurer gets code page 850";

    // The opposite direction: the É in the insurer's answer must reach the client as the UTF-8
    // bytes C3 89.
    const std::string envelope = envelopeOf(post(body("ins1", claim(32))));
    EXPECT_NE(envelope.find("R\xC3\x89SEAU"), std::string::npos)
        << "the answer's \xC3\x89 arrives as UTF-8: " << envelope;
}

TEST_F(RestSession, AnswerWithQuoteAndBackslashIsValidJson)
{
    // Both "CLAIM RECEIVED" and CLAIM "RECV\D" are 14 characters, so the answer's length and the
    // fields after the text stay where they were. envelopeOf decodes the JSON, so finding the raw
    // quote and backslash there shows they were escaped.
    std::string answer = fixtures::readCdanet("v4/11_shortest.txt");
    const size_t text = answer.find("CLAIM RECEIVED");
    ASSERT_NE(text, std::string::npos);
    answer.replace(text, 14, "CLAIM \"RECV\\D\"");
    s_insurer->setAnswer(answer);
    const std::string envelope = envelopeOf(post(body("ins1", claim(41))));
    EXPECT_EQ(envelope.substr(0, 6), "41,0,,");
    EXPECT_NE(envelope.find("CLAIM \"RECV\\D\""), std::string::npos) << envelope;
}

TEST_F(RestSession, TrafficIsLoggedBothWays)
{
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(51)))).substr(0, 6), "51,0,,");
    // Waiting until no session is active makes sure the session's log lines are written before the
    // log is read.
    ASSERT_TRUE(eventually([] { return CClientSession::getActiveSessionCount() == 0; }, std::chrono::seconds(20)));
    const std::string log = logText();
    EXPECT_NE(log.find("Received "), std::string::npos);
    EXPECT_NE(log.find(" bytes from client"), std::string::npos);
    EXPECT_NE(log.find("Sending "), std::string::npos);
    EXPECT_NE(log.find(" bytes to client"), std::string::npos);
}

TEST_F(RestSession, ConcurrentRequestsEachGetTheirOwnSequence)
{
    // Eight clients post sequences 600 to 607 at once. Each thread writes only its own element,
    // and all threads are joined before any element is read.
    const int kClients = 8;
    std::vector<std::string> envelopes(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([i, &envelopes] {
            const HttpReply reply = post(body("ins1", claim(600 + i)));
            // When the body cannot be read as an output envelope, the raw body is stored instead,
            // so the expectation below prints what came back.
            envelopes[i] = StrictOutputReader::read(reply.body).value_or(reply.body);
        });
    for (std::thread& client : clients) client.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(envelopes[i].substr(0, 7), std::to_string(600 + i) + ",0,,") << envelopes[i];
}

struct HostCase {
    const char* name;
    const char* allowed;
    bool served;
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.name;
}

const HostCase kHostCases[] = {
    {"listed_among_others", "10.1.1.1, 127.0.0.1", true},
    {"not_listed", "10.1.1.1 10.1.1.2", false},
    {"prefix_is_not_a_match", "127.0.0.10", false},
};

class AllowedHosts : public RestSession, public ::testing::WithParamInterface<HostCase> {};

TEST_P(AllowedHosts, PeerAddressDecides)
{
    const HostCase& c = GetParam();
    s_cfg->setValue("Listener", "AllowedClientHosts", c.allowed);
    // The send count and the refusal lines are counted before the request, so what earlier cases
    // left behind does not count.
    const size_t sentBefore = s_insurer->sentCount();
    const size_t refusalsBefore = countOf(logText(), "Unauthorized client host 127.0.0.1");
    const HttpReply reply = post(body("ins1", claim(71)));
    if (c.served) {
        EXPECT_EQ(envelopeOf(reply).substr(0, 6), "71,0,,");
        return;
    }
    // A refused host gets no HTTP answer at all, so curl reports an error. The log is polled
    // because the refusal line may be written after curl returns.
    EXPECT_NE(reply.rc, CURLE_OK) << "a refused host gets no answer: " << reply.body;
    EXPECT_EQ(s_insurer->sentCount(), sentBefore) << "nothing may reach the insurer";
    EXPECT_TRUE(eventually([&] { return countOf(logText(), "Unauthorized client host 127.0.0.1") > refusalsBefore; },
                           std::chrono::seconds(20)))
        << "the refusal is logged with the peer's address";
}

INSTANTIATE_TEST_SUITE_P(Cases, AllowedHosts, ::testing::ValuesIn(kHostCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The claim with its payee code (F01) replaced.
std::string claimWithPayee(int sequence, const char* payee)
{
    // Parses the fixture claim as a request, sets F01 and generates it again. A parse that does
    // not return 0 fails the calling test through the EXPECT.
    CConfig cfg;
    CPayloadCDAnet request(1, nullptr, &cfg, "claim");
    request.setProperty("MessageDirection", "REQUEST", 0);
    EXPECT_EQ(request.parse(claim(sequence)), 0u);
    request.setProperty("F01", payee, 0);
    request.generate();
    return request.str();
}

TEST_F(RestSession, ExceptionInsideASessionEndsOnlyThatRequest)
{
    // With throwOnSend set, the test insurer's transport throws during the request. The client
    // must still get exactly the failure envelope, and the next claim must be served.
    s_insurer->throwOnSend = true;
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(81)))), "81,1001,,") << "the failure envelope";
    ASSERT_TRUE(eventually([] { return CClientSession::getActiveSessionCount() == 0; }, std::chrono::seconds(20)));
    const std::string log = logText();
    const size_t line = log.find("REST session ended by an exception: the test insurer's transport threw");
    ASSERT_NE(line, std::string::npos) << log;
    // The last '>' before the message must be followed by " [", the session's tag on that line.
    EXPECT_EQ(log.substr(log.rfind('>', line), 3), "> [") << "the line names the session";
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(82)))).substr(0, 6), "82,0,,");
}

TEST_F(RestSession, DestinationWithANulIsNotCutShort)
{
    const std::string request = "{\"destination\": \"100\\u0000xyz\", \"input\": " + nlohmann::json(claim(91)).dump() +
                                "}";
    EXPECT_EQ(envelopeOf(post(request)), "91,1001,,");
    EXPECT_TRUE(s_insurer->lastSent().find("000091") == std::string::npos) << "nothing may reach the insurer";
}

// A version 2 answer 21 has no payee code; the version 4 answer the office gets carries the one its
// claim asked for, and the payment arrives as a success.
class PaidByVersion2Insurer : public RestSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(PaidByVersion2Insurer, Version4OfficeGetsTheAnswerWithItsPayee)
{
    const char* payee = GetParam();
    s_insurer->setAnswer(fixtures::readCdanet("v2/21_shortest.txt"));
    // substr(6) skips "95,0,," to the CDAnet answer. That answer arrives as UTF-8, so it is turned
    // back into code page 850 before it is parsed.
    const std::string envelope = envelopeOf(post(body("v2ins", claimWithPayee(95, payee))));
    ASSERT_EQ(envelope.substr(0, 6), "95,0,,") << envelope << "\n" << logText();
    CPayloadCDAnet answer(1, nullptr, s_cfg, "answer");
    answer.setProperty("MessageDirection", "RESPONSE", 0);
    ASSERT_EQ(answer.parse(utf8ToCp850(envelope.substr(6))), 0u);
    EXPECT_EQ(answer.getPropertyInt("Version", 0), 4);
    EXPECT_EQ(answer.getPropertyInt("A04", 0), 21);
    EXPECT_EQ(answer.getPropertyStr("F01", 0), payee);
    EXPECT_EQ(answer.getPropertyInt("errorCount", 0), 0) << answer.getPropertyStr("ErrorMessages", 0);
}

// The payee code "1" names the case subscriber, and any other code names it provider.
INSTANTIATE_TEST_SUITE_P(Payees, PaidByVersion2Insurer, ::testing::Values("1", "4"),
                         [](const auto& i) { return std::string(i.param[0] == '1' ? "subscriber" : "provider"); });

} // namespace
