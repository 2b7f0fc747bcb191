// tests/driver/rest/vivazrestclientsession_test.cpp -- JSON claims over HTTP against one REST
// listener on 127.0.0.1 with a fake insurer behind its pool: the request/answer table, body limits,
// hostile framings and nestings, code-page round trip, JSON escaping, destination spelling, an
// exception inside a session, slow and silent clients, logging and concurrent requests.
#include "rest_harness.h"
#include "support/fixture_dir.h"

#include "driver/codepage.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "support/loopback.h"
#include "support/test_certs.h"

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>

using namespace resttest;

namespace {

const char* const kBadRequestPage = "<html><body>Bad Request</body></html>\n";
const char* const kNotFoundPage = "<html><body>Not Found</body></html>\n";

// The version 4 claim fixture with its sequence number (A02, 6 digits) replaced.
std::string claim(int sequence)
{
    std::string wire = fixtures::readCdanet("v4/01_shortest.txt");
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", sequence);
    wire.replace(12, 6, digits);
    return wire;
}

// open repeated levels times, then inner, then close as often.
std::string nested(const std::string& open, int levels, const std::string& inner, const std::string& close)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

std::string body(const nlohmann::json& destination, const std::string& input)
{
    nlohmann::json request;
    request["destination"] = destination;
    request["input"] = input;
    return request.dump();
}

// One plain HTTP listener for the whole suite: every setting these tests vary is read per request.
class RestSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal_number = 0;
        s_dir = new testcerts::TempDir();
        s_cfg = new CConfig();
        s_relay = new TestRelay();
        s_insurer = std::make_shared<Insurer>();
        s_cfg->setValue("", "logLevel", "4");
        s_cfg->setValue("", "logThreadMode", "0");
        s_cfg->setValue("", "logDirectory", s_dir->path());
        s_cfg->setValue("", "logFile", "rest.log");
        s_cfg->setValue("", "listenQueueLength", "100");
        s_cfg->setValue("", "StopPause", "0"); // the stop's pacing pauses, which these tests wait out
        s_cfg->setValue("", "ReleasePause", "0");
        s_cfg->setValue("Main", "PayloadType", "CDAnet");
        s_cfg->setValue("Listener", "Port", std::to_string(loopback::closedPort()));
        s_cfg->setValue("Listener", "sslEnabled", "0");
        s_cfg->setValue("Listener", "ReadWriteTimeout", "5");
        s_cfg->setValue("Destination ins1", "Payload", "cdanet4");
        s_cfg->setValue("Destination 100", "Payload", "cdanet4");
        s_cfg->setValue("Destination v2ins", "Payload", "cdanet2");
        s_listener = new TestListener(s_relay, s_insurer);
        ASSERT_EQ(s_listener->configure(s_cfg, 1), 1);
        ASSERT_EQ(s_listener->detach(), 0);
        ASSERT_TRUE(waitFor([] { return s_listener->isServing(); }));
        s_url = "http://127.0.0.1:" + std::to_string(s_listener->getPort());
    }
    static void TearDownTestSuite()
    {
        if (s_listener != nullptr) {
            EXPECT_TRUE(waitFor([] { return CClientSession::getActiveSessionCount() == 0; }));
            s_listener->cancel(); // deletes itself after reporting its end
            EXPECT_TRUE(waitFor([] { return s_relay->finals.load() == 1; }));
            s_listener = nullptr;
        }
        // The listener's own destructor pauses after reporting; the configuration must outlive it.
        EXPECT_TRUE(waitFor([] { return liveListeners.load() == 0; }));
        delete s_relay;
        delete s_cfg;
        delete s_dir;
        s_insurer.reset();
        signal_number = 0;
    }
    void SetUp() override
    {
        s_cfg->setValue("Listener", "MaxRequestSize", "");
        s_cfg->setValue("Listener", "Path", "");
        s_cfg->setValue("Listener", "AllowedClientHosts", "");
        s_insurer->setAnswer(fixtures::readCdanet("v4/11_shortest.txt"));
    }

    static HttpReply post(const std::string& text, const std::string& path = "/dentalClaim")
    {
        HttpRequest request;
        request.url = s_url + path;
        request.body = text;
        return exchange(request);
    }
    // The envelope in the answer, read with the strict reader; fails the test when there is none.
    static std::string envelopeOf(const HttpReply& reply)
    {
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.contentType, "application/json; charset=utf-8");
        const std::optional<std::string> output = StrictOutputReader::read(reply.body);
        EXPECT_TRUE(output.has_value()) << "not {\"output\": ...}: " << reply.body;
        return output.value_or("");
    }
    static size_t countOf(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    static std::string logText()
    {
        std::ifstream in(s_dir->file("rest.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    relayclock::ScopedNow m_day{fixtureDay()};

    static inline testcerts::TempDir* s_dir = nullptr;
    static inline CConfig* s_cfg = nullptr;
    static inline TestRelay* s_relay = nullptr;
    static inline std::shared_ptr<Insurer> s_insurer;
    static inline TestListener* s_listener = nullptr;
    static inline std::string s_url;
};

struct ExchangeCase {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    long status;
    const char* envelopeHeader; // 200: the envelope's header; null for the error pages
    const char* page;           // the error page, or null
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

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
     "{\"destination\": \"ins1\", \"input\": \"x\", \"more\": \"" + std::string(1000, '[') + "\\\"\"}", 200,
     "0,1001,,", nullptr},
};

class RequestAnswer : public RestSession, public ::testing::WithParamInterface<ExchangeCase> {};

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
    if (c.page != nullptr) {
        EXPECT_EQ(reply.contentType, "text/html; charset=utf-8");
        EXPECT_EQ(reply.body, c.page);
        return;
    }
    const std::string envelope = envelopeOf(reply);
    const std::string header = c.envelopeHeader;
    ASSERT_EQ(envelope.substr(0, header.size()), header);
    const bool success = header.find(",0,,") != std::string::npos;
    EXPECT_EQ(envelope.size() > header.size(), success) << "a CDAnet answer comes only with status 0: " << envelope;
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestAnswer, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestSession, ConfiguredPathIsTheOnlyOneServed)
{
    s_cfg->setValue("Listener", "Path", "/claims/v1");
    EXPECT_EQ(post(body("ins1", claim(5)), "/dentalClaim").status, 404);
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(5)), "/claims/v1")).substr(0, 6), "5,0,,P");
}

TEST_F(RestSession, DestinationTakesTheConfiguredSpelling)
{
    ASSERT_EQ(envelopeOf(post(body("INS1", claim(11)))).substr(0, 6), "11,0,,");
    EXPECT_EQ(s_insurer->lastDestination(), "ins1");
}

TEST_F(RestSession, BodyUpToTheLimitIsServedAndOneByteMoreIsRefused)
{
    const std::string request = body("ins1", claim(21));
    const size_t limit = request.size() + 100;
    s_cfg->setValue("Listener", "MaxRequestSize", std::to_string(limit));
    const std::string atLimit = request + std::string(limit - request.size(), ' ');
    EXPECT_EQ(envelopeOf(post(atLimit)).substr(0, 6), "21,0,,");
    const HttpReply over = post(atLimit + " ");
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, kBadRequestPage);
}

TEST_F(RestSession, OversizeChunkedBodyIsRefusedNotCut)
{
    s_cfg->setValue("Listener", "MaxRequestSize", "4096");
    HttpRequest request;
    request.url = s_url + "/dentalClaim";
    // Valid JSON whose first 4096 bytes would be valid JSON too, were the body cut there.
    request.body = body("ins1", claim(22)) + std::string(300000, ' ');
    request.headers.push_back("Transfer-Encoding: chunked");
    const HttpReply reply = exchange(request);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, kBadRequestPage);
}

TEST_F(RestSession, DefaultLimitIsOneMebibyte)
{
    const std::string request = body("ins1", claim(23));
    EXPECT_EQ(envelopeOf(post(request + std::string(1024 * 1024 - request.size(), ' '))).substr(0, 6), "23,0,,");
    EXPECT_EQ(post(request + std::string(1024 * 1024 + 1 - request.size(), ' ')).status, 400);
}

TEST_F(RestSession, BodyShorterThanItsContentLengthIsRefused)
{
    const std::string request = body("ins1", claim(24));
    const int fd = loopback::connectFd(s_listener->getPort());
    ASSERT_GE(fd, 0);
    const std::string head = "POST /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(request.size() + 50) + "\r\n\r\n";
    ASSERT_TRUE(loopback::writeAll(fd, head + request));
    ::shutdown(fd, SHUT_WR);
    const std::string answer = loopback::readUpTo(fd, 4096, 10000);
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    EXPECT_NE(answer.find(kBadRequestPage), std::string::npos);
    EXPECT_TRUE(s_insurer->lastSent().find("000024") == std::string::npos) << "nothing may reach the insurer";
}

TEST_F(RestSession, AccentsRoundTripAndUnmappableCharactersBecomeBlanks)
{
    std::string request = claim(31);
    const size_t name = request.find("Luc ");
    ASSERT_NE(name, std::string::npos);
    request.replace(name, 3, "L\xC3\xA9\xE2\x82\xAC"); // "Lé€": é is 0x82 in code page 850, € has no place
    ASSERT_EQ(envelopeOf(post(body("ins1", request))).substr(0, 6), "31,0,,");
    EXPECT_NE(s_insurer->lastSent().find("L\x82 "), std::string::npos) << "the insurer gets code page 850";

    const std::string envelope = envelopeOf(post(body("ins1", claim(32))));
    EXPECT_NE(envelope.find("R\xC3\x89SEAU"), std::string::npos) << "the answer's \xC3\x89 arrives as UTF-8: " << envelope;
}

TEST_F(RestSession, AnswerWithQuoteAndBackslashIsValidJson)
{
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
    ASSERT_TRUE(waitFor([] { return CClientSession::getActiveSessionCount() == 0; }));
    const std::string log = logText();
    EXPECT_NE(log.find("Received "), std::string::npos);
    EXPECT_NE(log.find(" bytes from client"), std::string::npos);
    EXPECT_NE(log.find("Sending "), std::string::npos);
    EXPECT_NE(log.find(" bytes to client"), std::string::npos);
}

TEST_F(RestSession, ConcurrentRequestsEachGetTheirOwnSequence)
{
    const int kClients = 8;
    std::vector<std::string> envelopes(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([i, &envelopes] {
            const HttpReply reply = post(body("ins1", claim(600 + i)));
            envelopes[i] = StrictOutputReader::read(reply.body).value_or(reply.body);
        });
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(envelopes[i].substr(0, 7), std::to_string(600 + i) + ",0,,") << envelopes[i];
}

struct HostCase {
    const char* name;
    const char* allowed;
    bool served;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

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
    const size_t sentBefore = s_insurer->sentCount();
    const size_t refusalsBefore = countOf(logText(), "Unauthorized client host 127.0.0.1");
    const HttpReply reply = post(body("ins1", claim(71)));
    if (c.served) {
        EXPECT_EQ(envelopeOf(reply).substr(0, 6), "71,0,,");
        return;
    }
    EXPECT_NE(reply.rc, CURLE_OK) << "a refused host gets no answer: " << reply.body;
    EXPECT_EQ(s_insurer->sentCount(), sentBefore) << "nothing may reach the insurer";
    EXPECT_TRUE(waitFor([&] { return countOf(logText(), "Unauthorized client host 127.0.0.1") > refusalsBefore; }))
        << "the refusal is logged with the peer's address";
}

INSTANTIATE_TEST_SUITE_P(Cases, AllowedHosts, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The claim with its payee code (F01) replaced.
std::string claimWithPayee(int sequence, const char* payee)
{
    CConfig cfg;
    CPayloadCDAnet request(1, nullptr, &cfg, "claim");
    request.setProperty("MessageDirection", "REQUEST", 0);
    EXPECT_EQ(request.parse(claim(sequence)), 0u);
    request.setProperty("F01", payee, 0);
    request.generate();
    return request.str();
}

// Sends bytes as they are on a connection of their own and reads until the server closes it.
std::string rawExchange(unsigned short port, const std::string& bytes)
{
    const int fd = loopback::connectFd(port);
    if (fd < 0)
        return "<no connection>";
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const std::string answer = loopback::readUpTo(fd, 1 << 16, 15000);
    ::close(fd);
    return answer;
}

// A POST head for /dentalClaim with the extra header lines (each ending in CRLF), then text.
std::string postWith(const std::string& extraHeaders, const std::string& text)
{
    return "POST /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders +
           "\r\n" + text;
}

std::string lengthOf(const std::string& text)
{
    return "Content-Length: " + std::to_string(text.size()) + "\r\n";
}

std::string chunked(const std::string& text)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    return size + text + "\r\n0\r\n\r\n";
}

// text as a gzip member of stored (uncompressed) deflate blocks: what a client that compresses its
// body sends, built without a compression library.
std::string gzipStored(const std::string& text)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(text.size() - at, 65535);
        const bool last = at + n == text.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out += text.substr(at, n);
        at += n;
    } while (at < text.size());
    return out + le32(crc) + le32(static_cast<uint32_t>(text.size()));
}

struct RawCase {
    const char* name;
    std::string request;
};

void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

const std::string kClaimBody = body("ins1", claim(73));

const RawCase kRawCases[] = {
    {"negative_content_length", postWith("Content-Length: -1\r\n", kClaimBody)},
    {"content_length_past_64_bits", postWith("Content-Length: 99999999999999999999999\r\n", kClaimBody)},
    {"content_length_over_the_limit", postWith("Content-Length: 10485760\r\n", kClaimBody)},
    {"content_length_not_a_number", postWith("Content-Length: 12abc\r\n", kClaimBody)},
    {"content_length_longer_than_the_body", postWith("Content-Length: 99999\r\nConnection: close\r\n", kClaimBody)},
    {"two_content_lengths", postWith(lengthOf(kClaimBody) + lengthOf(kClaimBody), kClaimBody)},
    {"length_and_chunked", postWith(lengthOf(kClaimBody) + "Transfer-Encoding: chunked\r\n", chunked(kClaimBody))},
    {"other_transfer_coding", postWith("Transfer-Encoding: gzip, chunked\r\n", chunked(gzipStored(kClaimBody)))},
    {"gzip_body", postWith("Content-Encoding: gzip\r\n" + lengthOf(gzipStored(kClaimBody)), gzipStored(kClaimBody))},
    {"deflate_body", postWith("Content-Encoding: deflate\r\n" + lengthOf(kClaimBody), kClaimBody)},
    {"header_line_over_8k", postWith("X-Filler: " + std::string(9000, 'x') + "\r\n" + lengthOf(kClaimBody), kClaimBody)},
    {"head", "HEAD /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    {"options", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    {"unknown_method", "BREW /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengthOf(kClaimBody) + "\r\n" + kClaimBody},
};

class HostileRequest : public RestSession, public ::testing::WithParamInterface<RawCase> {};

// Each is answered with the Bad Request page, nothing reaches the insurer, and the next claim is
// served as usual.
TEST_P(HostileRequest, GetsTheBadRequestPageAndServingGoesOn)
{
    const std::string answer = rawExchange(s_listener->getPort(), GetParam().request);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    EXPECT_NE(answer.find(kBadRequestPage), std::string::npos) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "one answer only: " << answer;
    EXPECT_TRUE(s_insurer->lastSent().find("000073") == std::string::npos) << "nothing may reach the insurer";
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(74)))).substr(0, 6), "74,0,,");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileRequest, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestSession, ChunkedBodyWithinTheLimitIsServed)
{
    const std::string answer = rawExchange(s_listener->getPort(), postWith("Transfer-Encoding: chunked\r\n",
                                                                            chunked(body("ins1", claim(76)))));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("76,0,,"), std::string::npos) << answer;
}

class TenMegabyteBody : public RestSession, public ::testing::WithParamInterface<bool> {};

// 10 MB, announced by its length or chunked: refused after at most the limit was read, the memory
// of the process does not grow by the body, and serving goes on.
TEST_P(TenMegabyteBody, IsRefusedWithoutBeingHeld)
{
    const bool chunks = GetParam();
    const std::string block(64 * 1024, ' ');
    const int blocks = 160;
    const long before = processStatus("VmRSS:");
    const int fd = loopback::connectFd(s_listener->getPort());
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
        std::string head = postWith(chunks ? "Transfer-Encoding: chunked\r\n"
                                           : "Content-Length: " + std::to_string(block.size() * blocks) + "\r\n",
                                    "");
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", block.size());
        // Made once: the test's own memory must not grow with what it sends.
        const std::string next = chunks ? size + block + "\r\n" : block;
        for (int i = 0; i < blocks; ++i) {
            if (::send(fd, next.data(), next.size(), MSG_NOSIGNAL) < 0)
                return; // refused and closed by the server
        }
        if (chunks)
            ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    });
    const std::string answer = loopback::readUpTo(fd, 1 << 16, 20000);
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
    // The page, or a reset when the server's close overtook it: either way no claim.
    if (!answer.empty()) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer.substr(0, 200);
    }
    EXPECT_LT(processStatus("VmRSS:") - before, kMemoryScale * 8 * 1024) << "kB more after the body";
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(75)))).substr(0, 6), "75,0,,");
}

INSTANTIATE_TEST_SUITE_P(Framings, TenMegabyteBody, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "chunked" : "content_length"); });

TEST_F(RestSession, ExceptionInsideASessionEndsOnlyThatRequest)
{
    s_insurer->throwOnSend = true;
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(81)))), "81,1001,,") << "the failure envelope";
    ASSERT_TRUE(waitFor([] { return CClientSession::getActiveSessionCount() == 0; }));
    const std::string log = logText();
    const size_t line = log.find("REST session ended by an exception: the test insurer's transport threw");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.rfind('>', line), 3), "> [") << "the line names the session";
    EXPECT_EQ(envelopeOf(post(body("ins1", claim(82)))).substr(0, 6), "82,0,,");
}

TEST_F(RestSession, DestinationWithANulIsNotCutShort)
{
    const std::string request =
        "{\"destination\": \"100\\u0000xyz\", \"input\": " + nlohmann::json(claim(91)).dump() + "}";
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

INSTANTIATE_TEST_SUITE_P(Payees, PaidByVersion2Insurer, ::testing::Values("1", "4"),
                         [](const auto& info) { return std::string(info.param[0] == '1' ? "subscriber" : "provider"); });

// True once the server has closed fd (its end of file, or a reset), without waiting; what it sent
// before (the page of a request it gave up on) is read and dropped.
bool closedByPeer(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            continue;
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// A client that never sends, and one that sends a byte of its header every 400 ms, are both cut
// off once the read time-out (5 s here) has passed without a whole request.
TEST_F(RestSession, SilentAndDrippingClientsAreClosedAfterTheReadTimeout)
{
    const int silent = loopback::connectFd(s_listener->getPort());
    const int dripping = loopback::connectFd(s_listener->getPort());
    ASSERT_GE(silent, 0);
    ASSERT_GE(dripping, 0);
    const auto begin = std::chrono::steady_clock::now();
    const auto limit = begin + std::chrono::seconds(12);
    const std::string head = "POST /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'x');
    size_t sent = 0;
    while (!closedByPeer(dripping) && std::chrono::steady_clock::now() < limit && sent < head.size()) {
        if (::send(dripping, &head[sent++], 1, MSG_NOSIGNAL) < 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    const auto drippingEnded = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(waitFor([&] { return closedByPeer(silent); }, std::chrono::seconds(12)));
    const auto silentEnded = std::chrono::steady_clock::now() - begin;
    ::close(silent);
    ::close(dripping);
    EXPECT_LT(drippingEnded, std::chrono::seconds(9)) << "a byte now and then must not keep the connection";
    EXPECT_GE(silentEnded, std::chrono::seconds(4));
    EXPECT_LT(silentEnded, std::chrono::seconds(9));
}

} // namespace
