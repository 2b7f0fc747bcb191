// tests/relay/bufsocket/bufsocket_test.cpp -- CBufSocket over real loopback connections: whole
// buffers sent and received, framed replies (header, trailer, time-out, closing peer), the
// traffic lines and hex dumps in a real log file, and the TLS lines of a real handshake.
#include "relay/bufsocket/bufsocket.h"

#include "support/loopback.h"
#include "support/templog.h"
#include "support/test_certs.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Builds n bytes cycling through the 26 capital letters, so a dropped, repeated or shifted chunk
// shows up as a mismatch: byte i holds 'A' + i % 26, so for n = 28 the result is "ABC…ZAB".
std::string patternBytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Waits until fd's receive queue is empty: the reader has taken everything sent so far.
bool waitUntilDrained(int fd, int timeoutMs = 5000)
{
    // Spins with yield, not sleep, and returns false on an ioctl failure as well as at the
    // deadline, so callers treat either case as "not drained".
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0) return false;
        if (queued == 0) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::yield();
    }
}

// One client CBufSocket connected to a raw peer descriptor, and a log file shared by the suite.
class BufSocketTcp : public ::testing::Test {
protected:
    // Runs once per suite. Ignoring SIGPIPE turns a write to a closed peer into an error code
    // instead of ending the process. The log is shared by every test, so each test marks it and
    // only counts the lines written since then with countFresh.
    static void SetUpTestSuite()
    {
        ::signal(SIGPIPE, SIG_IGN);
        CXSocket::initialize(1);
        log = std::make_unique<templog::TempLog>(6);
    }
    static void TearDownTestSuite() { log.reset(); }

    // The level is reset on each test because TrafficLog changes it on the shared logger. Session
    // id 12 is the "[12]" prefix the expected log lines carry. ReadTimeouts shows the time-out
    // unit is seconds.
    void SetUp() override
    {
        log->logger()->setLevel(6);
        log->mark();
        ASSERT_TRUE(listener.ok());
        client.setLog(log->logger());
        client.setSessionId(12);
        client.setReadWriteTimeout(5);
        ASSERT_EQ(client.connect("127.0.0.1", listener.port()), 0) << client.getError();
        peerFd = listener.acceptFd();
        ASSERT_GE(peerFd, 0);
    }

    void TearDown() override
    {
        // peerFd is -1 after closePeer, so a descriptor that was already closed is not closed a
        // second time.
        if (peerFd >= 0) ::close(peerFd);
    }

    void closePeer()
    {
        ::close(peerFd);
        // -1 tells TearDown that the descriptor is already gone.
        peerFd = -1;
    }

    // The n bytes still unread on the client's connection, and whether nothing follows them.
    std::string leftOnClient(size_t n, bool* nothingMore)
    {
        // Reads straight from the client's descriptor, bypassing CBufSocket, to see what the last
        // call left unread. The one-byte MSG_PEEK with MSG_DONTWAIT then fails with EAGAIN only
        // when the queue is empty. A closed peer gives r == 0, so nothingMore stays false in that
        // case.
        std::string left = n > 0 ? loopback::readUpTo(client.getSocket(), n, 1000) : "";
        char c;
        const ssize_t r = ::recv(client.getSocket(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        *nothingMore = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return left;
    }

    static std::unique_ptr<templog::TempLog> log;
    loopback::Listener listener;
    CBufSocket client;
    int peerFd = -1;
};
std::unique_ptr<templog::TempLog> BufSocketTcp::log;

class SendSizes : public BufSocketTcp, public ::testing::WithParamInterface<size_t> {};

TEST_P(SendSizes, PeerGetsTheWholeBufferAndTheBufferStaysIntact)
{
    // Each instance sends GetParam() bytes of the letter pattern.
    const std::string data = patternBytes(GetParam());
    CBufStream buf;
    buf.append(data);
    char c;
    // Taking one byte with get moves the read position to 1, yet the whole buffer must still go
    // out and the position must be back at 0 afterwards.
    buf.get(c); // a moved read position must not shorten what is sent
    EXPECT_EQ(client.sendBuf(buf), static_cast<int>(data.size()));
    EXPECT_EQ(client.getError(), 0u);
    EXPECT_EQ(loopback::readUpTo(peerFd, data.size()), data);
    EXPECT_EQ(buf.str(), data);
    EXPECT_EQ(buf.tellg(), 0);
    const std::string line = "[12] Transmitted " + std::to_string(data.size()) + " bytes to 127.0.0.1.";
    // An empty buffer sends 0 bytes and logs nothing. Any other size logs exactly one line with
    // the full count, and the second count rules out extra per-chunk "Transmitted" lines.
    EXPECT_EQ(log->countFresh(line), data.empty() ? 0 : 1) << log->fresh();
    EXPECT_EQ(log->countFresh("Transmitted"), data.empty() ? 0 : 1);
}

// The sizes are 0, 1, each side of 1024, and well past it. The name generator turns each size into
// a test name such as n1025.
INSTANTIATE_TEST_SUITE_P(Bytes, SendSizes, ::testing::Values(0, 1, 1024, 1025, 2500, 70000),
                         [](const auto& i) { return "n" + std::to_string(i.param); });

TEST_F(BufSocketTcp, SendRefusedWhileAnEarlierFailureIsRecorded)
{
    // A recorded failure makes sendBuf return -1, keep that code and put nothing on the wire; the
    // peer sees no bytes within 100 ms.
    client.setError(XSOCK_READ_TIMEOUT);
    CBufStream buf;
    buf.append("never");
    EXPECT_EQ(client.sendBuf(buf), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(XSOCK_READ_TIMEOUT));
    EXPECT_EQ(loopback::readUpTo(peerFd, 5, 100), "");
    EXPECT_EQ(log->countFresh("Transmitted"), 0);
}

TEST_F(BufSocketTcp, StaleSystemErrorDoesNotBlockTransfers)
{
    // Leftover errno values are set before both calls, and both must still succeed, so the
    // socket's error state must not be taken from errno.
    errno = ENOENT; // left by some unrelated earlier call
    CBufStream buf;
    buf.append("go\n");
    EXPECT_EQ(client.sendBuf(buf), 3);
    ASSERT_EQ(loopback::readUpTo(peerFd, 3), "go\n");
    ASSERT_TRUE(loopback::writeAll(peerFd, "back\n"));
    errno = EIO;
    unsigned char trailer[] = {'\n'};
    CBufStream reply;
    // With a one-byte "\n" trailer and no header, the call returns 5, the length of "back\n".
    EXPECT_EQ(client.recvVarLenBuf(reply, nullptr, 0, trailer, 1), 5);
}

TEST_F(BufSocketTcp, SendToAClosedPeerFails)
{
    // The first send after the peer has closed is expected to fail and to report ECONNRESET.
    closePeer();
    CBufStream buf;
    buf.append("late");
    EXPECT_EQ(client.sendBuf(buf), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(ECONNRESET));
}

TEST_F(BufSocketTcp, PeerClosingMidTransferFailsTheSend)
{
    // The peer thread reads 4096 bytes and closes, so the send blocks partway through and fails.
    // Which of ECONNRESET or EPIPE is reported depends on when the kernel notices the close, and a
    // failed send logs no "Transmitted" line.
    const std::string big = patternBytes(16 * 1024 * 1024); // far more than the socket buffers hold
    CBufStream buf;
    buf.append(big);
    std::thread peer([this] {
        loopback::readUpTo(peerFd, 4096);
        closePeer();
    });
    EXPECT_EQ(client.sendBuf(buf), -1);
    peer.join();
    const unsigned long err = client.getError();
    EXPECT_TRUE(err == ECONNRESET || err == EPIPE) << err;
    EXPECT_EQ(log->countFresh("Transmitted"), 0);
}

TEST_F(BufSocketTcp, RecvBufTakesExactlyNBytes)
{
    const std::string data = patternBytes(3000);
    ASSERT_TRUE(loopback::writeAll(peerFd, data));
    CBufStream buf;
    // 3000 bytes arrive but 2500 are asked for. The remaining 500 must still be on the socket, so
    // recvBuf must not read ahead past n.
    EXPECT_EQ(client.recvBuf(buf, 2500), 2500);
    EXPECT_EQ(buf.str(), data.substr(0, 2500));
    EXPECT_EQ(log->countFresh("[12] Received 2500 bytes from 127.0.0.1."), 1);
    bool nothingMore = false;
    EXPECT_EQ(leftOnClient(500, &nothingMore), data.substr(2500));
    EXPECT_TRUE(nothingMore);
}

TEST_F(BufSocketTcp, RecvBufKeepsWhatArrivedWhenThePeerCloses)
{
    ASSERT_TRUE(loopback::writeAll(peerFd, "0123456789"));
    closePeer();
    CBufStream buf;
    // Only 10 of the 20 requested bytes arrive before the close. The call fails with ECONNRESET,
    // but those 10 bytes stay in the buffer.
    EXPECT_EQ(client.recvBuf(buf, 20), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(ECONNRESET));
    EXPECT_EQ(buf.str(), "0123456789");
}

TEST_F(BufSocketTcp, ReceivedBytesGoToTheWritePosition)
{
    ASSERT_TRUE(loopback::writeAll(peerFd, "new"));
    CBufStream buf;
    // operator<< leaves the write position after "kept:", and the received bytes are appended
    // there instead of overwriting the existing text.
    buf << "kept:";
    EXPECT_EQ(client.recvBuf(buf, 3), 3);
    EXPECT_EQ(buf.str(), "kept:new");
}

// One recvVarLenBuf scenario: result is its return value and error is the getError value expected
// afterwards.
struct FrameCase {
    const char* name;
    std::string sent;    // what the peer writes before the call
    bool peerCloses;     // and then closes
    std::string header;  // empty: none
    std::string trailer; // empty: none
    int result;
    std::string received; // the buffer afterwards
    std::string left;     // still unread on the connection afterwards
    unsigned long error;
};

// With no framing, the call returns everything already waiting, and a close after the reply still
// counts as success. A wrong header fails with XSOCK_UNEXPECTED_INPUT but keeps the header-length
// bytes it compared. A close before the trailer fails with ECONNRESET and keeps what arrived.
// Trailers are matched by length, so NUL bytes in them are allowed.
const FrameCase kFrameCases[] = {
    {"two_byte_trailer_leaves_the_rest", "HELLO\r\nREST", false, "", "\r\n", 7, "HELLO\r\n", "REST", 0},
    {"trailer_at_first_occurrence", "a;b;c", false, "", ";", 2, "a;", "b;c", 0},
    {"repeated_first_byte_is_not_rematched", "AAABAAB", false, "", "AAB", 7, "AAABAAB", "", 0},
    {"header_and_trailer", "<msg>tail", false, "<", ">", 5, "<msg>", "tail", 0},
    {"header_without_trailer", "HDbody", false, "HD", "", 6, "HDbody", "", 0},
    {"wrong_header", "XYbody", false, "HD", "", -1, "XY", "body", XSOCK_UNEXPECTED_INPUT},
    {"short_first_read_differs", "H", false, "HD", "", -1, "H", "", XSOCK_UNEXPECTED_INPUT},
    {"no_framing_takes_all_waiting", patternBytes(3000), false, "", "", 3000, patternBytes(3000), "", 0},
    {"no_framing_then_close_keeps_reply", "reply", true, "", "", 5, "reply", "", 0},
    {"peer_closes_before_trailer", "part", true, "", "\n", -1, "part", "", ECONNRESET},
    {"trailer_bytes_are_binary", std::string("x\0\x03y", 4), false, "", std::string("\0\x03", 2), 3,
     std::string("x\0\x03", 3), "y", 0},
};

class Framing : public BufSocketTcp, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Framing, ReadsTheFramedReply)
{
    const FrameCase& c = GetParam();
    ASSERT_TRUE(loopback::writeAll(peerFd, c.sent));
    if (c.peerCloses) closePeer();
    std::string header = c.header, trailer = c.trailer;
    // Copies of the strings are used because the API takes non-const unsigned char pointers. An
    // empty string becomes nullptr, so "none" is passed as a null pointer with length 0.
    auto bytes = [](std::string& s) { return s.empty() ? nullptr : reinterpret_cast<unsigned char*>(&s[0]); };
    CBufStream buf;
    EXPECT_EQ(client.recvVarLenBuf(buf, bytes(header), static_cast<int>(header.size()), bytes(trailer),
                                   static_cast<int>(trailer.size())),
              c.result);
    EXPECT_EQ(client.getError(), c.error);
    EXPECT_EQ(buf.str(), c.received);
    // After a close the peek would see end of stream rather than EAGAIN, so the leftover check
    // only runs while the peer is open.
    if (!c.peerCloses) {
        bool nothingMore = false;
        EXPECT_EQ(leftOnClient(c.left.size(), &nothingMore), c.left);
        EXPECT_TRUE(nothingMore);
    }
    // Failing cases log too: exactly one "Received" line with the size of whatever was kept. For
    // wrong_header that line reads "Received 2 bytes".
    EXPECT_EQ(log->countFresh("[12] Received " + std::to_string(c.received.size()) + " bytes from 127.0.0.1."), 1)
        << log->fresh();
}

INSTANTIATE_TEST_SUITE_P(Frames, Framing, ::testing::ValuesIn(kFrameCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(BufSocketTcp, TrailerSplitBetweenTwoArrivalsIsFound)
{
    // The first write ends in "\r", so the trailer "\r\n" is split across two arrivals.
    ASSERT_TRUE(loopback::writeAll(peerFd, "first part\r"));
    std::thread peer([this] {
        // Only once the client has taken the first part does the rest of the trailer go out.
        if (waitUntilDrained(client.getSocket())) loopback::writeAll(peerFd, "\nafter");
    });
    unsigned char trailer[] = {'\r', '\n'};
    CBufStream buf;
    // 12 is the 10 bytes of "first part" plus the 2 trailer bytes. "after" must stay unread.
    EXPECT_EQ(client.recvVarLenBuf(buf, nullptr, 0, trailer, 2), 12);
    peer.join();
    EXPECT_EQ(buf.str(), "first part\r\n");
    bool nothingMore = false;
    EXPECT_EQ(leftOnClient(5, &nothingMore), "after");
    EXPECT_TRUE(nothingMore);
}

struct TimeoutCase {
    const char* name;
    const char* sent;
    const char* trailer; // nullptr: none
    const char* kept;
};

const TimeoutCase kTimeoutCases[] = {
    {"trailer_never_comes", "partial", "\r\n", "partial"},
    {"nothing_arrives_with_trailer", "", "\r\n", ""},
    {"nothing_arrives_without_framing", "", nullptr, ""},
};

class ReadTimeouts : public BufSocketTcp, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ReadTimeouts, FailAfterTheReadWriteTimeoutKeepingWhatArrived)
{
    const TimeoutCase& c = GetParam();
    // One second here. The 900–4000 ms bounds below check that the wait really follows this
    // setting.
    client.setReadWriteTimeout(1);
    ASSERT_TRUE(loopback::writeAll(peerFd, c.sent));
    // A null trailer in the table becomes an empty string, which is passed as nullptr with length
    // 0.
    std::string trailer = c.trailer != nullptr ? c.trailer : "";
    CBufStream buf;
    const auto start = Clock::now();
    EXPECT_EQ(client.recvVarLenBuf(buf, nullptr, 0,
                                   trailer.empty() ? nullptr : reinterpret_cast<unsigned char*>(&trailer[0]),
                                   static_cast<int>(trailer.size())),
              -1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // On a time-out the error becomes XSOCK_READ_TIMEOUT and whatever arrived stays in the buffer:
    // "partial" in the first case, nothing in the other two.
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(XSOCK_READ_TIMEOUT));
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 4000);
    EXPECT_EQ(buf.str(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Waits, ReadTimeouts, ::testing::ValuesIn(kTimeoutCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(BufSocketTcp, ReceiveRefusedWhileAnEarlierFailureIsRecorded)
{
    ASSERT_TRUE(loopback::writeAll(peerFd, "data\n"));
    client.setError(XSOCK_WRITE_TIMEOUT);
    unsigned char trailer[] = {'\n'};
    CBufStream buf;
    // A recorded failure blocks receiving as well. Nothing is read even though "data\n" is
    // waiting, the buffer stays empty and the recorded code is unchanged.
    EXPECT_EQ(client.recvVarLenBuf(buf, nullptr, 0, trailer, 1), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(XSOCK_WRITE_TIMEOUT));
    EXPECT_EQ(buf.length(), 0u);
}

struct LogCase {
    const char* name;
    int level;
    bool sensitive;
    int lines;       // traffic lines expected
    bool plainDump;  // the bytes appear in a dump
    bool maskedDump; // a dump of '*' appears instead
};

// Level 3 writes nothing, level 4 writes only the traffic line, and levels 5 and 6 add a dump. A
// sensitive transfer's dump is masked at level 5, and at level 4 there is no dump either way.
const LogCase kLogCases[] = {
    {"level_3_writes_nothing", 3, false, 0, false, false}, {"level_4_line_without_dump", 4, false, 1, false, false},
    {"level_5_line_with_dump", 5, false, 1, true, false},  {"level_6_line_with_dump", 6, false, 1, true, false},
    {"sensitive_dump_is_masked", 5, true, 1, false, true}, {"sensitive_at_level_4_no_dump", 4, true, 1, false, false},
};

class TrafficLog : public BufSocketTcp, public ::testing::WithParamInterface<LogCase> {
protected:
    void checkTraffic(const std::string& line)
    {
        const LogCase& c = GetParam();
        // The traffic line is counted on its own. "hello" itself must appear once only with a
        // plain dump, so a masked dump must not show the text anywhere.
        EXPECT_EQ(log->countFresh(line), c.lines) << log->fresh();
        // "hello" in hex, and its dump line's offset column
        EXPECT_EQ(log->countFresh("68 65 6C 6C 6F"), c.plainDump ? 1 : 0) << log->fresh();
        EXPECT_EQ(log->countFresh("2A 2A 2A 2A 2A"), c.maskedDump ? 1 : 0) << log->fresh();
        EXPECT_EQ(log->countFresh("hello"), c.plainDump ? 1 : 0);
    }
};

TEST_P(TrafficLog, SentBytes)
{
    log->logger()->setLevel(GetParam().level);
    CBufStream buf;
    buf.append("hello");
    ASSERT_EQ(client.sendBuf(buf, GetParam().sensitive), 5);
    checkTraffic("[12] Transmitted 5 bytes to 127.0.0.1.");
}

TEST_P(TrafficLog, ReceivedBytes)
{
    log->logger()->setLevel(GetParam().level);
    ASSERT_TRUE(loopback::writeAll(peerFd, "hello\n"));
    // A trailer of 'o' ends the reply at "hello", 5 bytes, and leaves "\n" unread. The sixth
    // argument is the sensitive flag.
    unsigned char trailer[] = {'o'};
    CBufStream buf;
    ASSERT_EQ(client.recvVarLenBuf(buf, nullptr, 0, trailer, 1, GetParam().sensitive), 5);
    checkTraffic("[12] Received 5 bytes from 127.0.0.1.");
}

INSTANTIATE_TEST_SUITE_P(Levels, TrafficLog, ::testing::ValuesIn(kLogCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(BufSocketTcp, TrafficLineCountsFromTheReadPosition)
{
    CBufStream buf;
    buf.append("0123456789");
    char skip[4];
    buf.read(skip, 4);
    // logRecv counts from the read position: 10 bytes appended minus 4 read gives 6. It must also
    // leave the read position at 4.
    client.logRecv(buf);
    EXPECT_EQ(log->countFresh("Received 6 bytes from 127.0.0.1."), 1);
    EXPECT_EQ(buf.tellg(), 4);
}

TEST_F(BufSocketTcp, WithoutLoggerTransfersStillWork)
{
    // With no logger, transfers still work and the shared log gets no fresh text.
    client.setLog(nullptr);
    CBufStream buf;
    buf.append("quiet");
    EXPECT_EQ(client.sendBuf(buf), 5);
    EXPECT_EQ(loopback::readUpTo(peerFd, 5), "quiet");
    EXPECT_EQ(log->fresh(), "");
}

TEST_F(BufSocketTcp, TlsLinesNeedTls)
{
    const char* fields[] = {"CN", nullptr};
    // On a plain TCP connection, both TLS log calls return 0 and write nothing.
    EXPECT_EQ(client.sslLogNegotiatedProtocol(), 0);
    EXPECT_EQ(client.sslLogPeerCertificateInfo(fields), 0);
    EXPECT_EQ(log->fresh(), "");
}

// A TLS connection between two CBufSockets: the server's certificate signed by a test CA, the
// client verifying it.
class BufSocketTls : public ::testing::Test {
protected:
    // The server certificate is issued with OU "Relay Tests", which the subject line checked below
    // must contain.
    static void SetUpTestSuite()
    {
        ::signal(SIGPIPE, SIG_IGN);
        CXSocket::initialize(1);
        log = std::make_unique<templog::TempLog>(6);
        dir = std::make_unique<testcerts::TempDir>();
        ca = std::make_unique<testcerts::TestCA>();
        caFile = ca->writeCaFile(dir->path());
        testcerts::CertRequest spec;
        spec.organizationalUnit = "Relay Tests";
        serverFiles = ca->issue(dir->path(), "server", spec);
    }
    static void TearDownTestSuite()
    {
        ca.reset();
        dir.reset();
        log.reset();
    }

    // The client verifies the server against the CA file and gives no certificate or key of its
    // own (empty strings). The server does not verify, so it holds no peer certificate later.
    void SetUp() override
    {
        log->mark();
        ASSERT_FALSE(serverFiles.certFile.empty());
        for (CBufSocket* s : {&client, &server}) {
            s->setLog(log->logger());
            s->sslEnable(1);
            s->setReadWriteTimeout(5);
        }
        client.setSessionId(21);
        client.sslSetVerify(1);
        client.sslSetCertFile("", caFile.c_str(), "");
        server.setSessionId(22);
        server.sslSetVerify(0);
        server.sslSetCertFile(serverFiles.certFile.c_str(), caFile.c_str(), serverFiles.keyFile.c_str());

        // The handshake needs both ends at once, so sslAccept runs on a thread while connect runs
        // here. -2 marks a failed accept. The thread is joined before the assertions, so an early
        // return cannot leave it running.
        std::thread accepter([this] {
            const int fd = listener.acceptFd();
            serverResult = fd < 0 ? -2 : server.sslAccept(fd);
        });
        clientResult = client.connect("127.0.0.1", listener.port());
        accepter.join();
        ASSERT_EQ(clientResult, 0) << client.getError() << " " << CXSocket::getErrorMsg(client.getError());
        ASSERT_EQ(serverResult, 0) << server.getError();
    }

    // The session tickets the server sent after the handshake would otherwise be drained one
    // byte per millisecond by close(); a peek lets the TLS layer take them at once.
    void TearDown() override { client.peek(nullptr, 0, 0); }

    static std::unique_ptr<templog::TempLog> log;
    static std::unique_ptr<testcerts::TempDir> dir;
    static std::unique_ptr<testcerts::TestCA> ca;
    static std::string caFile;
    static testcerts::IssuedFiles serverFiles;

    loopback::Listener listener;
    CBufSocket client;
    CBufSocket server;
    int clientResult = -1;
    int serverResult = -1;
};
std::unique_ptr<templog::TempLog> BufSocketTls::log;
std::unique_ptr<testcerts::TempDir> BufSocketTls::dir;
std::unique_ptr<testcerts::TestCA> BufSocketTls::ca;
std::string BufSocketTls::caFile;
testcerts::IssuedFiles BufSocketTls::serverFiles;

TEST_F(BufSocketTls, LogsProtocolAndChosenSubjectFields)
{
    // The field list ends with nullptr. countFresh matches substrings, so "TLSv1." accepts any
    // TLSv1.x version. The subject line lists the fields in the order asked, O with an empty
    // value, and ends in a period.
    const char* fields[] = {"CN", "OU", "O", nullptr};
    EXPECT_EQ(client.sslLogNegotiatedProtocol(), 0);
    EXPECT_EQ(client.sslLogPeerCertificateInfo(fields), 0);
    EXPECT_EQ(log->countFresh("[21] Negotiated SSL/TLS protocol: TLSv1."), 1) << log->fresh();
    EXPECT_EQ(log->countFresh("[21] Peer certificate:"), 1);
    EXPECT_EQ(log->countFresh("[21]  /CN=localhost/OU=Relay Tests/O=."), 1) << log->fresh();
    EXPECT_EQ(log->countFresh("[21]  Valid: "), 1);
    EXPECT_EQ(log->countFresh(" GMT to "), 1);
}

TEST_F(BufSocketTls, WithoutFieldListLogsTheWholeSubject)
{
    // A null field list logs the whole subject and no validity line.
    EXPECT_EQ(client.sslLogPeerCertificateInfo(nullptr), 0);
    EXPECT_EQ(log->countFresh("[21]  /"), 1) << log->fresh();
    EXPECT_EQ(log->countFresh("CN=localhost"), 1);
    EXPECT_EQ(log->countFresh("Valid:"), 0);
}

TEST_F(BufSocketTls, ServerWithoutClientCertificateSaysSo)
{
    const char* fields[] = {"CN", nullptr};
    // The server has verification off, so the client sent no certificate and the server logs that
    // none is available.
    EXPECT_EQ(server.sslLogPeerCertificateInfo(fields), 0);
    EXPECT_EQ(log->countFresh("[22] No peer certificate available."), 1) << log->fresh();
}

TEST_F(BufSocketTls, FramedExchangeOverTls)
{
    CBufStream request;
    request.append(patternBytes(2500) + "\r\n" + "next");
    // 2506 is 2500 pattern bytes, plus 2 for "\r\n", plus 4 for "next".
    ASSERT_EQ(client.sendBuf(request), 2506);

    unsigned char trailer[] = {'\r', '\n'};
    CBufStream received;
    // The framed read stops after the trailer, at 2502 bytes. "next" must still be there for the
    // following recvBuf, so surplus decrypted bytes are not lost between calls.
    EXPECT_EQ(server.recvVarLenBuf(received, nullptr, 0, trailer, 2), 2502) << server.getError();
    EXPECT_EQ(received.str(), patternBytes(2500) + "\r\n");
    CBufStream rest;
    EXPECT_EQ(server.recvBuf(rest, 4), 4);
    EXPECT_EQ(rest.str(), "next");

    CBufStream answer;
    answer.append("ok");
    ASSERT_EQ(server.sendBuf(answer), 2) << server.getError();
    CBufStream reply;
    // An unframed receive returns the 2 bytes that are waiting.
    EXPECT_EQ(client.recvVarLenBuf(reply, nullptr, 0, nullptr, 0), 2) << client.getError();
    EXPECT_EQ(reply.str(), "ok");
}

} // namespace
