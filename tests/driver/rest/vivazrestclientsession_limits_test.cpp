// tests/driver/rest/vivazrestclientsession_limits_test.cpp -- what a REST listener does with
// requests that stretch HTTP: body limits by length and by chunks, hostile framings and codings
// and header forms (each answered with the Bad Request page while serving goes on), a 10 MB body that
// must not be held, and silent or dripping clients cut off by the header and read time-outs.
#include "rest_session_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

using namespace resttest;

namespace {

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
    // One byte over: refused with the Bad Request page, or, when the client (curl asks for 100-continue
    // on a body this large) is still sending as the server closes, with the connection reset before
    // the page arrives. Either way no answer.
    const HttpReply over = post(request + std::string(1024 * 1024 + 1 - request.size(), ' '));
    if (over.rc == CURLE_OK)
        EXPECT_EQ(over.status, 400) << over.body;
    else
        EXPECT_NE(over.status, 200);
    EXPECT_EQ(over.body.find("\"output\""), std::string::npos) << over.body;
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


// Sends bytes as they are on a connection of their own and reads until the server closes it.
std::string rawExchange(unsigned short port, const std::string& bytes)
{
    const int fd = loopback::connectFd(port);
    if (fd < 0) return "<no connection>";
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
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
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

void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.name;
}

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
    // gSOAP takes any character in place of a name's '-': these are the same headers to it.
    {"negative_length_named_with_an_underscore", postWith("Content_Length: -1\r\n", kClaimBody)},
    {"length_and_chunked_named_otherwise",
     postWith(lengthOf(kClaimBody) + "Transfer_Encoding: chunked\r\n", chunked(kClaimBody))},
    {"gzip_body_named_with_an_underscore",
     postWith("Content_Encoding: gzip\r\n" + lengthOf(gzipStored(kClaimBody)), gzipStored(kClaimBody))},
    {"header_line_over_8k",
     postWith("X-Filler: " + std::string(9000, 'x') + "\r\n" + lengthOf(kClaimBody), kClaimBody)},
    {"head", "HEAD /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    {"options", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    {"unknown_method",
     "BREW /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengthOf(kClaimBody) + "\r\n" + kClaimBody},
    // Header forms a server must refuse: each reads differently here and in a proxy in front.
    {"blank_before_colon", postWith("X-Office : 1\r\n" + lengthOf(kClaimBody), kClaimBody)},
    {"tab_before_colon", postWith("X-Office\t: 1\r\n" + lengthOf(kClaimBody), kClaimBody)},
    {"folded_line", postWith("X-Office: 1\r\n 2\r\n" + lengthOf(kClaimBody), kClaimBody)},
    {"folded_line_with_tab", postWith(lengthOf(kClaimBody) + "X-Office: 1\r\n\t2\r\n", kClaimBody)},
    {"bare_cr", postWith("X-Office: 1\r2\r\n" + lengthOf(kClaimBody), kClaimBody)},
    {"bare_cr_in_request_line",
     "POST /dentalClaim\rHTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengthOf(kClaimBody) + "\r\n" + kClaimBody},
    {"nul_in_value", postWith(std::string("X-Office: 1\0 2\r\n", 17) + lengthOf(kClaimBody), kClaimBody)},
    {"nul_in_name", postWith(std::string("X-Of\0fice: 1\r\n", 15) + lengthOf(kClaimBody), kClaimBody)},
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
                         [](const auto& i) { return std::string(i.param.name); });

// The forms refused in a header are the body's own business: a bare CR, a blank before a colon or
// a line that begins with a blank after the header's end do not stop the claim.
TEST_F(RestSession, HeaderChecksEndWithTheHeader)
{
    const std::string text = "\r\n \t{\"destination\" : \"ins1\",\r\n \"input\": " + nlohmann::json(claim(77)).dump() +
                             "}\r \r\n\t";
    const std::string answer = rawExchange(s_listener->getPort(), postWith(lengthOf(text), text));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("77,0,,"), std::string::npos) << answer;
}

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
            if (::send(fd, next.data(), next.size(), MSG_NOSIGNAL) < 0) return; // refused and closed by the server
        }
        if (chunks) ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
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
                         [](const auto& i) { return std::string(i.param ? "chunked" : "content_length"); });

// True once the server has closed fd (its end of file, or a reset), without waiting; what it sent
// before (the page of a request it gave up on) is read and dropped.
bool closedByPeer(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) continue;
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
        if (::send(dripping, &head[sent++], 1, MSG_NOSIGNAL) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    const auto drippingEnded = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(eventually([&] { return closedByPeer(silent); }, std::chrono::seconds(12)));
    const auto silentEnded = std::chrono::steady_clock::now() - begin;
    ::close(silent);
    ::close(dripping);
    EXPECT_LT(drippingEnded, std::chrono::seconds(9)) << "a byte now and then must not keep the connection";
    EXPECT_GE(silentEnded, std::chrono::seconds(4));
    EXPECT_LT(silentEnded, std::chrono::seconds(9));
}

// The header has HeaderTimeout (1 s here) from the accept: a client that drips it is closed then,
// long before the read time-out (5 s), when a listener that ignored HeaderTimeout would close it.
// The body keeps the read time-out: one that takes 2 s after a prompt header is served. The clock
// starts before the dripping client connects: a slow machine can make the cut look later, never
// earlier.
TEST_F(RestSession, HeaderMustBeWholeWithinTheHeaderTimeoutAndTheBodyMayTakeLonger)
{
    s_cfg->setValue("Listener", "HeaderTimeout", "1");
    const int slowBody = loopback::connectFd(s_listener->getPort());
    ASSERT_GE(slowBody, 0);
    const std::string text = body("ins1", claim(78));
    ASSERT_TRUE(loopback::writeAll(slowBody, postWith(lengthOf(text), "")));
    const auto begin = std::chrono::steady_clock::now();
    const int dripping = loopback::connectFd(s_listener->getPort());
    ASSERT_GE(dripping, 0);
    const std::string head = "POST /dentalClaim HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'x');
    size_t sent = 0;
    auto drippingEnded = std::chrono::steady_clock::duration::max();
    const auto dripOpen = [&] { return drippingEnded == std::chrono::steady_clock::duration::max(); };
    // Every 100 ms a byte of the dripped header until the server closes it (or well past the read
    // time-out), and every 500 ms a quarter of the body.
    const auto dripLimit = begin + std::chrono::seconds(7);
    size_t parts = 0;
    while (parts < 4 || (dripOpen() && std::chrono::steady_clock::now() < dripLimit)) {
        if (dripOpen()) {
            if (closedByPeer(dripping))
                drippingEnded = std::chrono::steady_clock::now() - begin;
            else
                ::send(dripping, &head[sent++ % head.size()], 1, MSG_NOSIGNAL);
        }
        if (parts < 4 && std::chrono::steady_clock::now() >= begin + std::chrono::milliseconds(500) * (parts + 1)) {
            const size_t from = parts * text.size() / 4;
            ASSERT_TRUE(loopback::writeAll(slowBody, text.substr(from, (parts + 1) * text.size() / 4 - from)));
            ++parts;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string answer = loopback::readUpTo(slowBody, 1 << 16, 10000);
    ::close(slowBody);
    ::close(dripping);
    const auto drippedMs = std::chrono::duration_cast<std::chrono::milliseconds>(drippingEnded).count();
    EXPECT_GE(drippedMs, 900) << "not before the header's time (1 s)";
    EXPECT_LT(drippedMs, 3500) << "the header's time is 1 s, the read time-out 5 s";
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("78,0,,"), std::string::npos) << answer;
    EXPECT_NE(logText().find("Request header not complete in time: connection closed"), std::string::npos);
}

} // namespace
