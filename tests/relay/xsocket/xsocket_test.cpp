// tests/relay/xsocket/xsocket_test.cpp -- plain TCP behaviour of CXSocket on real loopback
// connections, and the layer's pure helpers (names, masks, error texts, certificate times).
#include "relay/xsocket/xsocket.h"

#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/err.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the monotonic clock since start. The timeout tests check at least
// 900 ms for a 1 s timeout, which leaves room for timer rounding.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each test gets a fresh listener, a CXSocket client already connected to it, and peerFd, the raw
// accepted server-side descriptor. Tests drive the far end with plain system calls while
// exercising only the client through CXSocket.
class XSocketTcp : public ::testing::Test {
protected:
    // Runs once per suite, before any socket is made. With SIGPIPE ignored, writing to a closed
    // peer fails with an error instead of ending the test process.
    static void SetUpTestSuite()
    {
        ::signal(SIGPIPE, SIG_IGN); // the daemon's thread library handles SIGPIPE; tests ignore it
        CXSocket::initialize(1);
    }

    void SetUp() override
    {
        ASSERT_TRUE(listener.ok());
        ASSERT_EQ(client.connect("127.0.0.1", listener.port()), 0) << client.getError();
        // Takes the client's connection off the listener's queue. Later accepts in a test
        // therefore see only newer connections.
        peerFd = listener.acceptFd();
        ASSERT_GE(peerFd, 0);
    }

    void TearDown() override
    {
        // Closes the peer only if the test has not already done so through closePeer.
        if (peerFd >= 0) ::close(peerFd);
    }

    void closePeer()
    {
        ::close(peerFd);
        // Resetting to -1 keeps TearDown from closing the same descriptor a second time.
        peerFd = -1;
    }

    loopback::Listener listener;
    CXSocket client;
    // -1 means no peer descriptor is open.
    int peerFd = -1;
};

// SetUp already took the client's connection, so server.accept picks up the one from other. This
// checks data, addresses and ports on both sides of a connection accepted by CXSocket.
TEST_F(XSocketTcp, AcceptedSocketsExchangeBytesBothWays)
{
    CXSocket other;
    ASSERT_EQ(other.connect("127.0.0.1", listener.port()), 0);
    CXSocket server;
    ASSERT_EQ(server.accept(listener.fd()), 0) << server.getError();

    // The test expects a length of 0 to send the whole string, which is 5 bytes here.
    EXPECT_EQ(other.send("hello", 0), 5);
    char buf[16];
    // EXPECT_STREQ works because recv zeroes the buffer after the 5 received bytes, as the next
    // test checks.
    EXPECT_EQ(server.recv(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(server.send("world!", 6), 6);
    EXPECT_EQ(other.recv(buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "world!");

    EXPECT_EQ(server.getPeerName(), "127.0.0.1");
    EXPECT_EQ(server.getHostPort(), listener.port());
    EXPECT_EQ(other.getPeerPort(), listener.port());
    // The host port is the local end and the peer port the remote end. The client's local port
    // must therefore equal the port the server sees for its peer.
    EXPECT_EQ(other.getHostPort(), server.getPeerPort());
    // A socket accepted through CXSocket must be non-blocking.
    EXPECT_NE(::fcntl(server.getSocket(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(XSocketTcp, RecvReturnsAtMostSizeAndZeroesTheRest)
{
    ASSERT_TRUE(loopback::writeAll(peerFd, "abcdefgh"));
    char small[4];
    // Eight bytes are waiting and the buffer holds 4. recv fills it completely and leaves no room
    // for a terminator, so the check compares exactly 4 bytes.
    ASSERT_EQ(client.recv(small, sizeof small), 4);
    EXPECT_EQ(std::string(small, 4), "abcd");

    char big[10];
    std::memset(big, 'x', sizeof big);
    // The remaining 4 bytes arrive, and every later byte, pre-filled with 'x', must come back as
    // 0.
    ASSERT_EQ(client.recv(big, sizeof big), 4);
    EXPECT_EQ(std::string(big, 4), "efgh");
    for (size_t i = 4; i < sizeof big; ++i) EXPECT_EQ(big[i], 0) << i;
}

TEST_F(XSocketTcp, RecvTimesOutWhenPeerStaysSilent)
{
    // The timeout is in seconds, as the 900 to 5000 ms bounds below show.
    client.setReadWriteTimeout(1);
    char buf[8];
    auto start = Clock::now();
    EXPECT_EQ(client.recv(buf, sizeof buf), -1);
    EXPECT_EQ(client.getError(), XSOCK_READ_TIMEOUT);
    EXPECT_GE(msSince(start), 900);
    EXPECT_LT(msSince(start), 5000);
}

// The peer sends 4 bytes and then closes. The first recv still gets the data, and the end of
// stream after it is reported as -1 with ECONNRESET, not as 0.
TEST_F(XSocketTcp, PeerClosingMidTransferShowsAsReset)
{
    ASSERT_TRUE(loopback::writeAll(peerFd, "part"));
    closePeer();
    char buf[16];
    EXPECT_EQ(client.recv(buf, sizeof buf), 4);
    EXPECT_EQ(client.recv(buf, sizeof buf), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(ECONNRESET));
}

TEST_F(XSocketTcp, SendIsRefusedWhileInputIsWaiting)
{
    ASSERT_TRUE(loopback::writeAll(peerFd, "x"));
    // With a null buffer and a 5 s wait, peek returns the count of waiting bytes, 1 here.
    ASSERT_EQ(client.peek(nullptr, 0, 5), 1);
    // send must fail with ECONNRESET while unread input is waiting. The peer read after close
    // confirms no bytes went out.
    EXPECT_EQ(client.send("data", 4), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(ECONNRESET));
    client.close();
    EXPECT_EQ(loopback::readUpTo(peerFd, 4), ""); // nothing was written before our end closed
}

// Against a closed peer, peek fails with ECONNRESET and connected() turns false. A later send
// reports the same code.
TEST_F(XSocketTcp, PeekAndSendOnClosedPeerReportReset)
{
    closePeer();
    EXPECT_EQ(client.peek(nullptr, 0, 5), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(ECONNRESET));
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.send("data", 4), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(ECONNRESET));
}

TEST_F(XSocketTcp, PeekOnIdleConnectionFindsNothingWithoutError)
{
    // A timeout of 0 makes peek return at once. No data is not an error and leaves the socket
    // counted as connected.
    EXPECT_EQ(client.peek(nullptr, 0, 0), 0);
    EXPECT_EQ(client.getError(), 0u);
    EXPECT_TRUE(client.connected());
}

TEST_F(XSocketTcp, PeekLeavesBytesForRecv)
{
    ASSERT_TRUE(loopback::writeAll(peerFd, "abc"));
    char buf[8] = {0};
    // peek copies the 3 bytes without consuming them, so recv still returns all of them. again is
    // NUL-terminated by recv's zero-fill.
    ASSERT_EQ(client.peek(buf, sizeof buf, 5), 3);
    char again[8];
    EXPECT_EQ(client.recv(again, sizeof again), 3);
    EXPECT_STREQ(again, "abc");
}

TEST(XSocketClose, KeepsEarlierErrorAndForgetsDescriptor)
{
    // A refused connect still leaves a descriptor open. close must release it, reset it to -1, and
    // keep the earlier ECONNREFUSED as the error.
    CXSocket s;
    ASSERT_NE(s.connect("127.0.0.1", loopback::closedPort()), 0);
    ASSERT_GE(s.getSocket(), 0);
    s.close();
    EXPECT_EQ(s.getSocket(), -1);
    EXPECT_EQ(s.getError(), static_cast<unsigned long>(ECONNREFUSED));
    s.close(); // no descriptor: nothing happens
    EXPECT_EQ(s.getError(), static_cast<unsigned long>(ECONNREFUSED));
}

// After close the same object can connect again, this time by name. second is the new server-side
// descriptor, and the test closes it itself because TearDown only handles peerFd.
TEST_F(XSocketTcp, SocketConnectsAgainAfterClose)
{
    client.close();
    EXPECT_EQ(client.connect("localhost", listener.port()), 0) << client.getError();
    int second = listener.acceptFd();
    ASSERT_GE(second, 0);
    EXPECT_EQ(client.send("again", 0), 5);
    EXPECT_EQ(loopback::readUpTo(second, 5), "again");
    ::close(second);
}

// ---- connect outcomes ----

enum class Target { Listening, Closed };

// name becomes the test-name suffix. target chooses a listening or a refusing port, and rc and
// error are the expected connect return and getError value.
struct ConnectCase {
    const char* name;
    const char* host;
    Target target;
    int rc;
    unsigned long error;
};

// gtest prints each case by this name instead of dumping the struct's bytes.
void PrintTo(const ConnectCase& c, std::ostream* os)
{
    *os << c.name;
}

const ConnectCase kConnectCases[] = {
    {"dotted_address", "127.0.0.1", Target::Listening, 0, 0},
    {"name_is_resolved", "localhost", Target::Listening, 0, 0},
    {"nothing_listening_is_refused", "127.0.0.1", Target::Closed, -1, ECONNREFUSED},
    {"digits_and_dots_are_not_looked_up", "999.0.0.1", Target::Listening, -1, EADDRNOTAVAIL},
    {"empty_host", "", Target::Listening, -1, EADDRNOTAVAIL},
};

class XSocketConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(XSocketConnect, ReportsOutcome)
{
    const ConnectCase& c = GetParam();
    loopback::Listener listener;
    ASSERT_TRUE(listener.ok());
    // closedPort supplies the port expected to refuse, matching the ECONNREFUSED case.
    unsigned short port = c.target == Target::Listening ? listener.port() : loopback::closedPort();
    CXSocket s;
    // A 2 s limit keeps a stalled attempt from hanging the case.
    s.setConnectTimeout(2);
    EXPECT_EQ(s.connect(c.host, port), c.rc);
    EXPECT_EQ(s.getError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Targets, XSocketConnect, ::testing::ValuesIn(kConnectCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A listener that never accepts: once its queue is full the kernel drops further SYNs, so a
// connection attempt hangs exactly like one to an address that does not answer.
TEST(XSocketConnectTimeout, FullBacklogTimesOut)
{
    loopback::Listener listener(0);
    ASSERT_TRUE(listener.ok());
    std::vector<int> fillers;
    bool stuck = false;
    // Up to 64 non-blocking connects are opened, each one waited on for writability for up to 300
    // ms. A poll result of 0 means that handshake stalled, so the queue is full and the loop
    // stops. Every descriptor is kept, so the queued connections stay pending.
    for (int i = 0; i < 64 && !stuck; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(listener.port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
        struct pollfd p = {fd, POLLOUT, 0};
        stuck = ::poll(&p, 1, 300) == 0;
        fillers.push_back(fd);
    }
    // If no attempt stalled, a connect timeout cannot be shown, so the test stops here.
    ASSERT_TRUE(stuck);

    CXSocket s;
    // With a 1 s limit, connect must give up with ETIMEDOUT only after about a second.
    s.setConnectTimeout(1);
    auto start = Clock::now();
    EXPECT_NE(s.connect("127.0.0.1", listener.port()), 0);
    EXPECT_EQ(s.getError(), static_cast<unsigned long>(ETIMEDOUT));
    EXPECT_GE(msSince(start), 900);
    for (int fd : fillers) ::close(fd);
}

// ---- pure helpers ----

struct MaskCase {
    const char* name;
    const char* address;
    const char* mask;
    const char* expected;
};

void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.name;
}

// The address is ANDed with the mask octet by octet. For example, 7 & 254 = 6 and 200 & 0 = 0,
// which gives 192.168.6.0. Malformed address or mask text yields an empty string.
const MaskCase kMaskCases[] = {
    {"class_c", "10.1.2.3", "255.255.255.0", "10.1.2.0"},
    {"odd_mask", "192.168.7.200", "255.255.254.0", "192.168.6.0"},
    {"all_ones", "1.2.3.4", "255.255.255.255", "1.2.3.4"},
    {"bad_address", "10.1.2", "255.0.0.0", ""},
    {"bad_mask", "10.1.2.3", "mask", ""},
};

class XSocketMaskedName : public ::testing::TestWithParam<MaskCase> {};

TEST_P(XSocketMaskedName, MasksAddress)
{
    EXPECT_EQ(CXSocket::getMaskedName(GetParam().address, GetParam().mask), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, XSocketMaskedName, ::testing::ValuesIn(kMaskCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct ProtoCase {
    const char* name;
    const char* text;
    int version;
};

void PrintTo(const ProtoCase& c, std::ostream* os)
{
    *os << c.name;
}

// Names are matched without regard to case, TLSv1 and TLSv1.0 map to the same value, and numbers
// may be hex with 0x or 0X or decimal. A leading 0 stays decimal, so "0771" gives 771 and is not
// read as octal. Anything unrecognised gives 0.
const ProtoCase kProtoCases[] = {
    {"ssl3", "SSLv3", 0x300},
    {"tls1", "TLSv1", 0x301},
    {"tls10", "TLSv1.0", 0x301},
    {"tls11", "TLSv1.1", 0x302},
    {"lower_case", "tlsv1.2", 0x303},
    {"tls_max", "TLS_MAX", 0x304},
    {"hex", "0x303", 0x303},
    {"upper_hex", "0X304", 0x304},
    {"decimal", "771", 771},
    {"unknown_name", "TLS1.3", 0},
    {"empty", "", 0},
    {"bad_hex", "0xzz", 0},
    {"hex_tls11", "0x302", 0x302},
    {"decimal_with_leading_zero", "0771", 771},
    // The whole text is the number, and it fits an int; otherwise no known version.
    {"prefix_alone", "0x", 0},
    {"hex_with_trailing_junk", "0x302x", 0},
    {"decimal_with_trailing_junk", "771abc", 0},
    {"decimal_with_trailing_blank", "771 ", 0},
    {"leading_blank", " 771", 0},
    {"signed_hex", "0x-1", 0},
    {"decimal_beyond_every_integer", "99999999999999999999", 0},
    {"hex_beyond_32_bits", "0x1ffffffff", 0},
    {"hex_beyond_int", "0x80000000", 0},
    {"largest_int", "0x7fffffff", 0x7fffffff},
};

class XSocketProtoName : public ::testing::TestWithParam<ProtoCase> {};

TEST_P(XSocketProtoName, GivesVersionNumber)
{
    EXPECT_EQ(CXSocket::sslGetProtoVersionByName(GetParam().text), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Names, XSocketProtoName, ::testing::ValuesIn(kProtoCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(XSocketProtoName, NullIsZero)
{
    // A null name gives 0 rather than a crash.
    EXPECT_EQ(CXSocket::sslGetProtoVersionByName(nullptr), 0);
}

std::string systemText(int code)
{
    // The result is converted straight to std::string, which only compiles with the GNU
    // strerror_r. That form returns a pointer that may point to a static string rather than buf.
    char buf[256];
    return strerror_r(code, buf, sizeof buf);
}

struct ErrorTextCase {
    const char* name;
    unsigned long code;
    std::string text;
};

void PrintTo(const ErrorTextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Codes 19001 to 19007 have the layer's own texts. 19008 and plain errno values fall back to the
// system text. 20000 plus a packed OpenSSL error gives its reason text with a trailing period,
// either with an "SSL " prefix or, when it already starts with sslv3, with those letters
// capitalised. A reason number with no text gives an empty string.
const ErrorTextCase kErrorTextCases[] = {
    {"success", 0, ""},
    {"cert_file", 19001, "SSL bad or missing certificate file."},
    {"key_file", 19002, "SSL bad or missing private key file."},
    {"key_mismatch", 19003, "SSL private key does not match certificate."},
    {"unexpected_input", 19004, "Unexpected input."},
    {"read_timeout", 19005, "Read timeout."},
    {"write_timeout", 19006, "Write timeout."},
    {"accept_timeout", 19007, "SSL accept timeout."},
    {"past_table_is_system_text", 19008, systemText(19008)},
    {"system_error", ECONNRESET, systemText(ECONNRESET)},
    {"tls_reason_gets_prefix", 20000 + ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED),
     "SSL certificate verify failed."},
    {"tls_reason_starting_ssl", 20000 + ERR_PACK(ERR_LIB_SSL, 0, SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE),
     "SSLv3 alert handshake failure."},
    {"tls_code_without_reason", 20000 + ERR_PACK(ERR_LIB_SSL, 0, 4095), ""},
};

class XSocketErrorText : public ::testing::TestWithParam<ErrorTextCase> {
protected:
    // The layer is initialised before any code is looked up, as in the TCP suite.
    static void SetUpTestSuite() { CXSocket::initialize(1); }
};

TEST_P(XSocketErrorText, MatchesTable)
{
    EXPECT_EQ(CXSocket::getErrorMsg(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, XSocketErrorText, ::testing::ValuesIn(kErrorTextCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct TimeCase {
    const char* name;
    int type;
    const char* value;
    const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Two-digit UTC years 49 and 50 map to 2049 and 1950, and single-digit days are padded with a
// space. Missing seconds print as :00, and a missing Z drops "GMT". Short text, months 0 or 13,
// letters, or a non-time type all print "(Bad time value)".
const TimeCase kTimeCases[] = {
    {"utc_2049", V_ASN1_UTCTIME, "491231235959Z", "Dec 31 23:59:59 2049 GMT"},
    {"utc_1950_day_padded", V_ASN1_UTCTIME, "500101000000Z", "Jan  1 00:00:00 1950 GMT"},
    {"utc_without_seconds", V_ASN1_UTCTIME, "2403151230Z", "Mar 15 12:30:00 2024 GMT"},
    {"utc_without_zone", V_ASN1_UTCTIME, "240315123045", "Mar 15 12:30:45 2024"},
    {"utc_too_short", V_ASN1_UTCTIME, "24031512", "(Bad time value)"},
    {"utc_month_zero", V_ASN1_UTCTIME, "240015123045Z", "(Bad time value)"},
    {"generalized_leap_day", V_ASN1_GENERALIZEDTIME, "20240229120000Z", "Feb 29 12:00:00 2024 GMT"},
    {"generalized_month_13", V_ASN1_GENERALIZEDTIME, "20241301120000Z", "(Bad time value)"},
    {"generalized_letters", V_ASN1_GENERALIZEDTIME, "2024A229120000Z", "(Bad time value)"},
    {"other_type", V_ASN1_OCTET_STRING, "20240229120000Z", "(Bad time value)"},
};

class XSocketAsn1Time : public ::testing::TestWithParam<TimeCase> {};

TEST_P(XSocketAsn1Time, PrintsOrRejects)
{
    const TimeCase& c = GetParam();
    // A string of the case's type is built directly, so even a non-time type can be passed. A
    // length of -1 makes ASN1_STRING_set take the length of the C string.
    ASN1_STRING* t = ASN1_STRING_type_new(c.type);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ASN1_STRING_set(t, c.value, -1), 1);
    EXPECT_EQ(CXSocket::ASN1_TimeToStr(t), c.text);
    ASN1_STRING_free(t);
}

INSTANTIATE_TEST_SUITE_P(Times, XSocketAsn1Time, ::testing::ValuesIn(kTimeCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(XSocketAsn1Time, NoTimeIsBad)
{
    // A null time gets the same text as a malformed one.
    EXPECT_EQ(CXSocket::ASN1_TimeToStr(nullptr), "(Bad time value)");
}

} // namespace
