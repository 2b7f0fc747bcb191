// tests/relay/xsocket/tls_test.cpp -- TLS handshakes of CXSocket on both sides of a loopback
// connection, with certificates made at run time: verification, host names, client
// certificates, key files, time-outs, protocol bounds and transfers after the handshake.
#include "relay/xsocket/xsocket.h"

#include "support/loopback.h"
#include "support/test_certs.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock; the time-out tests compare it with 900 to allow a little slack
// under a one-second limit.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Every file the TLS tests need, made once for the whole program (key generation is slow).
struct Pki {
    // Declared first, so it is constructed before the certificates and files that use its path and
    // destroyed after them.
    testcerts::TempDir dir;
    testcerts::TestCA ca{"Relay Test CA"};
    testcerts::TestCA otherCa{"Stranger CA"};
    // Filled in by the constructor; an empty path counts as a failed write, which ok() reports.
    std::string caFile;
    std::string otherCaFile;
    testcerts::IssuedFiles server;    // localhost and 127.0.0.1, signed by ca
    testcerts::IssuedFiles wrongHost; // otherhost only, signed by ca
    testcerts::IssuedFiles untrusted; // localhost, signed by otherCa
    testcerts::IssuedFiles client;    // office certificate, key under a pass phrase
    // The office-1 / Dental request again, this time without a pass phrase and signed by otherCa.
    testcerts::IssuedFiles strangerClient;

    // pki is built in SetUpTestSuite before the suite's tests run.
    Pki()
    {
        caFile = ca.writeCaFile(dir.path(), "ca");
        otherCaFile = otherCa.writeCaFile(dir.path(), "other-ca");
        testcerts::CertRequest s;
        s.commonName = "relay-server";
        s.organizationalUnit = "Claims";
        server = ca.issue(dir.path(), "server", s);
        testcerts::CertRequest w;
        w.commonName = "otherhost";
        w.dnsNames = {"otherhost"};
        w.ipAddresses = {};
        wrongHost = ca.issue(dir.path(), "wronghost", w);
        // Reuses request s, so this certificate differs from server only in the CA that signed it.
        untrusted = otherCa.issue(dir.path(), "untrusted", s);
        testcerts::CertRequest c;
        c.commonName = "office-1";
        c.organizationalUnit = "Dental";
        c.keyPassword = "s3cret pass";
        client = ca.issue(dir.path(), "client", c);
        // The request c is reused; clearing the pass phrase leaves the stranger's key unencrypted,
        // so the Stranger case sets no password.
        c.keyPassword.clear();
        strangerClient = otherCa.issue(dir.path(), "stranger", c);
    }

    bool ok() const
    {
        // Only certificate and CA paths are checked; key paths are not.
        return !caFile.empty() && !otherCaFile.empty() && !server.certFile.empty() && !wrongHost.certFile.empty() &&
               !untrusted.certFile.empty() && !client.certFile.empty() && !strangerClient.certFile.empty();
    }
};

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::signal(SIGPIPE, SIG_IGN); // the daemon's thread library handles SIGPIPE; tests ignore it
        // Called before any CXSocket is used in the suite.
        CXSocket::initialize(1);
        pki = std::make_unique<Pki>();
    }
    // Drops the certificates and their directory at the end of the suite.
    static void TearDownTestSuite() { pki.reset(); }

    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(pki->ok());
        ASSERT_TRUE(listener.ok());
    }

    static std::unique_ptr<Pki> pki;
    // A fresh listener for each test; SetUp checks that it is usable.
    loopback::Listener listener;
};

std::unique_ptr<Pki> TlsTest::pki;

// The server side of one connection, run on its own thread: accepts, shakes hands, then answers
// one message ("ping" -> "pong") or runs a custom exchange.
struct ServerSide {
    CXSocket sock;
    // Starts at -99, which is neither 0 nor -1, so a test that expects either fails if the thread
    // never reached sslAccept.
    int rc = -99;
    unsigned long error = 0;
    std::string peerCN;
    std::thread thread;

    void start(loopback::Listener& listener, std::function<void(CXSocket&)> afterHandshake = nullptr)
    {
        // Captures this and the listener by reference, so both must outlive the thread; the
        // destructor joins for that reason. afterHandshake is copied into the lambda.
        thread = std::thread([this, &listener, afterHandshake] {
            int fd = listener.acceptFd();
            // An accept failure leaves rc at -99.
            if (fd < 0) return;
            rc = sock.sslAccept(fd);
            // The error is read immediately after the handshake, before any later call can change
            // it.
            error = sock.getError();
            if (rc != 0) return;
            // Stays empty when the client presented no certificate, which the table's server
            // checks rely on.
            peerCN = sock.sslGetPeerSubjectField("CN");
            // A custom exchange replaces the default ping/pong.
            if (afterHandshake) {
                afterHandshake(sock);
                return;
            }
            char buf[8];
            if (sock.recv(buf, sizeof buf) == 4 && std::string(buf) == "ping") sock.send("pong", 4);
        });
    }
    void join()
    {
        // joinable() makes repeated calls harmless, and also a call when start() was never made.
        if (thread.joinable()) thread.join();
    }
    ~ServerSide() { join(); }
};

// Waits until the socket has something to read (a TLS 1.3 server sends its session tickets after
// the handshake): the state in which a send must still go out.
bool waitReadable(int fd, int timeoutMs)
{
    struct pollfd p = {fd, POLLIN, 0};
    // Only a return of exactly 1 (this fd ready) counts; a time-out gives 0 and an error gives -1.
    return ::poll(&p, 1, timeoutMs) == 1;
}

// ---- handshake table ----

enum class ServerCert { Good, WrongHost, Untrusted };
enum class ClientCert { None, Trusted, Stranger };
// Any leaves that side's result unchecked.
enum class Outcome { Ok, Fails, Any };

struct HandshakeCase {
    const char* name;
    const char* host;
    ServerCert serverCert;
    // serverVerify follows the same rule: -1 leaves the socket's default in place.
    int clientVerify; // -1: left to the socket's default
    ClientCert clientCert;
    int serverVerify;
    Outcome client;
    Outcome server;
    // Compared only when client is Fails; empty otherwise.
    const char* clientErrorText; // checked when the client fails
};

// Lets gtest print a case by its name instead of dumping its bytes in failure messages.
void PrintTo(const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

const HandshakeCase kHandshakeCases[] = {
    {"verified_by_name", "localhost", ServerCert::Good, -1, ClientCert::None, -1, Outcome::Ok, Outcome::Ok, ""},
    {"verified_by_address", "127.0.0.1", ServerCert::Good, 1, ClientCert::None, 0, Outcome::Ok, Outcome::Ok, ""},
    {"untrusted_ca_is_refused_by_default", "localhost", ServerCert::Untrusted, -1, ClientCert::None, -1, Outcome::Fails,
     Outcome::Fails, "SSL certificate verify failed."},
    {"wrong_host_name_is_refused", "localhost", ServerCert::WrongHost, 1, ClientCert::None, 0, Outcome::Fails,
     Outcome::Fails, "SSL certificate verify failed."},
    {"address_not_in_certificate_is_refused", "127.0.0.1", ServerCert::WrongHost, 1, ClientCert::None, 0,
     Outcome::Fails, Outcome::Fails, "SSL certificate verify failed."},
    {"verification_off_accepts_untrusted", "localhost", ServerCert::Untrusted, 0, ClientCert::None, 0, Outcome::Ok,
     Outcome::Ok, ""},
    {"verification_off_accepts_wrong_host", "localhost", ServerCert::WrongHost, 0, ClientCert::None, 0, Outcome::Ok,
     Outcome::Ok, ""},
    {"client_certificate_required_but_missing", "localhost", ServerCert::Good, 1, ClientCert::None, 1, Outcome::Any,
     Outcome::Fails, ""},
    {"client_certificate_with_pass_phrase_accepted", "localhost", ServerCert::Good, 1, ClientCert::Trusted, 1,
     Outcome::Ok, Outcome::Ok, ""},
    {"client_certificate_from_other_ca_refused", "localhost", ServerCert::Good, 1, ClientCert::Stranger, 1,
     Outcome::Any, Outcome::Fails, ""},
};

class TlsHandshake : public TlsTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(TlsHandshake, BothSides)
{
    const HandshakeCase& c = GetParam();
    // Maps the case's ServerCert value to the matching set of Pki files.
    const testcerts::IssuedFiles& serverFiles = c.serverCert == ServerCert::Good        ? pki->server
                                                : c.serverCert == ServerCert::WrongHost ? pki->wrongHost
                                                                                        : pki->untrusted;
    ServerSide server;
    server.sock.sslEnable(1);
    server.sock.setConnectTimeout(5);
    // The server also gets the CA file, so that it can check client certificates against ca; the
    // stranger client is signed by otherCa and is therefore refused.
    server.sock.sslSetCertFile(serverFiles.certFile.c_str(), pki->caFile.c_str(), serverFiles.keyFile.c_str());
    if (c.serverVerify >= 0) server.sock.sslSetVerify(c.serverVerify);
    // The server thread blocks in accept until the client below connects.
    server.start(listener);

    CXSocket client;
    client.sslEnable(1);
    client.setConnectTimeout(5);
    client.setReadWriteTimeout(5);
    if (c.clientVerify >= 0) client.sslSetVerify(c.clientVerify);
    if (c.clientCert == ClientCert::Trusted) {
        client.sslSetCertFile(pki->client.certFile.c_str(), pki->caFile.c_str(), pki->client.keyFile.c_str());
        // The same pass phrase that Pki set for the client key.
        client.sslSetPassword("s3cret pass");
    } else if (c.clientCert == ClientCert::Stranger) {
        client.sslSetCertFile(pki->strangerClient.certFile.c_str(), pki->caFile.c_str(),
                              pki->strangerClient.keyFile.c_str());
    } else {
        // No certificate of its own: empty certificate and key paths, with only the CA file for
        // checking the server.
        client.sslSetCertFile("", pki->caFile.c_str(), "");
    }
    // With TLS enabled, a return of 0 means the handshake has finished, since the peer subject is
    // read right after.
    int rc = client.connect(c.host, listener.port());
    if (c.client == Outcome::Ok) {
        ASSERT_EQ(rc, 0) << CXSocket::getErrorMsg(client.getError());
        EXPECT_EQ(client.sslGetPeerSubjectField("CN"),
                  c.serverCert == ServerCert::WrongHost ? "otherhost" : "relay-server");
        // Only TLS 1.3 sends anything unasked after the handshake; under 1.2 the wait would just
        // run out.
        if (client.sslGetNegotiatedProtoVersionName() == "TLSv1.3") {
            EXPECT_TRUE(waitReadable(client.getSocket(), 5000));
        }
        ASSERT_EQ(client.send("ping", 4), 4) << CXSocket::getErrorMsg(client.getError());
        char buf[8];
        EXPECT_EQ(client.recv(buf, sizeof buf), 4) << CXSocket::getErrorMsg(client.getError());
        EXPECT_STREQ(buf, "pong");
    } else if (c.client == Outcome::Fails) {
        EXPECT_NE(rc, 0);
        // The test treats codes from 20000 upward as TLS failures, as opposed to plain errno
        // values such as ETIMEDOUT.
        EXPECT_GE(client.getError(), 20000u);
        EXPECT_EQ(CXSocket::getErrorMsg(client.getError()), c.clientErrorText);
    }
    // Closed before the join, so a server still in its handshake or recv sees the connection end
    // and its thread returns.
    client.close();
    server.join();
    if (c.server == Outcome::Ok) {
        EXPECT_EQ(server.rc, 0) << CXSocket::getErrorMsg(server.error);
        // A common name is expected only from the trusted client; with no client certificate
        // peerCN stays empty.
        EXPECT_EQ(server.peerCN, c.clientCert == ClientCert::Trusted ? "office-1" : "");
    } else if (c.server == Outcome::Fails) {
        // -1 rather than the initial -99 shows that sslAccept actually ran and failed.
        EXPECT_EQ(server.rc, -1);
        EXPECT_NE(server.error, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, TlsHandshake, ::testing::ValuesIn(kHandshakeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- context set-up failures (before any TLS byte is sent) ----

struct SetupCase {
    const char* name;
    // Resolved by file(): empty means no file, and an unknown name such as missing becomes a path
    // in the temporary directory that was never written.
    const char* cert; // names of pki files, resolved in the test
    const char* key;
    const char* password;
    const char* ca;
    unsigned long error;
};

void PrintTo(const SetupCase& c, std::ostream* os)
{
    *os << c.name;
}

// key_file_is_not_a_key passes the CA file as the key; missing_ca_file gives no certificate or
// key, only a CA path that does not exist.
const SetupCase kSetupCases[] = {
    {"missing_certificate_file", "missing", "client.key", "", "ca", XSOCK_BAD_CERT_FILE},
    {"key_file_is_not_a_key", "server.crt", "ca", "", "ca", XSOCK_BAD_KEY_FILE},
    {"wrong_pass_phrase", "client.crt", "client.key", "not it", "ca", XSOCK_BAD_KEY_FILE},
    {"no_pass_phrase_for_encrypted_key", "client.crt", "client.key", "", "ca", XSOCK_BAD_KEY_FILE},
    {"key_of_another_certificate", "server.crt", "untrusted.key", "", "ca", XSOCK_KEY_MISMATCH},
    {"missing_ca_file", "", "", "", "missing", XSOCK_BAD_CERT_FILE},
};

class TlsSetup : public TlsTest, public ::testing::WithParamInterface<SetupCase> {
protected:
    std::string file(const std::string& name)
    {
        if (name.empty()) return "";
        if (name == "ca") return pki->caFile;
        if (name == "server.crt") return pki->server.certFile;
        if (name == "client.crt") return pki->client.certFile;
        if (name == "client.key") return pki->client.keyFile;
        if (name == "untrusted.key") return pki->untrusted.keyFile;
        // Reached only for names not listed above, giving a path in the temporary directory that
        // was never created.
        return pki->dir.file(name);
    }
};

TEST_P(TlsSetup, FailsWithCode)
{
    const SetupCase& c = GetParam();
    CXSocket client;
    client.sslEnable(1);
    client.sslSetVerify(1);
    client.sslSetCertFile(file(c.cert).c_str(), file(c.ca).c_str(), file(c.key).c_str());
    client.sslSetPassword(c.password);
    // These failures happen while the context is built during connect; the listener never accepts
    // the connection.
    EXPECT_NE(client.connect("localhost", listener.port()), 0);
    EXPECT_EQ(client.getError(), c.error);
    // The half-built context is not kept: a second attempt fails the same way.
    client.close();
    // After close(), the second connect builds the context again from the same files.
    EXPECT_NE(client.connect("localhost", listener.port()), 0);
    EXPECT_EQ(client.getError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Files, TlsSetup, ::testing::ValuesIn(kSetupCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- time-outs and broken peers ----

TEST_F(TlsTest, ServerHandshakeTimesOutOnSilentClient)
{
    // The TCP connection completes in the kernel before acceptFd, but the client never sends a TLS
    // byte.
    int clientFd = loopback::connectFd(listener.port());
    ASSERT_GE(clientFd, 0);
    int fd = listener.acceptFd();
    ASSERT_GE(fd, 0);
    CXSocket server;
    server.sslEnable(1);
    server.setConnectTimeout(1);
    // An empty CA path: this server loads no CA file to check clients against.
    server.sslSetCertFile(pki->server.certFile.c_str(), "", pki->server.keyFile.c_str());
    auto start = Clock::now();
    // A one-second connect time-out limits the handshake; 900 ms as the lower bound allows for
    // timer granularity.
    EXPECT_EQ(server.sslAccept(fd), -1);
    EXPECT_EQ(server.getError(), XSOCK_ACCEPT_TIMEOUT);
    EXPECT_GE(msSince(start), 900);
    ::close(clientFd);
}

TEST_F(TlsTest, ClientHandshakeTimesOutOnSilentServer)
{
    CXSocket client;
    client.sslEnable(1);
    client.sslSetVerify(0);
    client.setConnectTimeout(1);
    auto start = Clock::now();
    // The kernel completes the TCP connection into the listen backlog, so only the TLS stage waits
    // and runs out, reported as ETIMEDOUT.
    EXPECT_NE(client.connect("127.0.0.1", listener.port()), 0); // accepted by the kernel, never answered
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(ETIMEDOUT));
    EXPECT_GE(msSince(start), 900);
}

TEST_F(TlsTest, ServerHandshakeWithPlainTextClientFails)
{
    int clientFd = loopback::connectFd(listener.port());
    ASSERT_GE(clientFd, 0);
    // An HTTP request line is not a TLS record, so the handshake fails on the bytes it receives
    // instead of waiting for more.
    ASSERT_TRUE(loopback::writeAll(clientFd, "GET / HTTP/1.0\r\n\r\n"));
    CXSocket server;
    server.sslEnable(1);
    server.sslSetCertFile(pki->server.certFile.c_str(), "", pki->server.keyFile.c_str());
    EXPECT_EQ(server.sslAccept(listener.acceptFd()), -1);
    EXPECT_GE(server.getError(), 20000u);
    ::close(clientFd);
}

TEST_F(TlsTest, PeerClosingMidTransferShowsAsReset)
{
    ServerSide server;
    server.sock.sslEnable(1);
    server.sock.sslSetCertFile(pki->server.certFile.c_str(), "", pki->server.keyFile.c_str());
    server.start(listener, [](CXSocket& s) {
        // Four bytes of data, then the server closes its side.
        s.send("part", 4);
        s.close();
    });
    CXSocket client;
    client.sslEnable(1);
    client.sslSetCertFile("", pki->caFile.c_str(), "");
    ASSERT_EQ(client.connect("localhost", listener.port()), 0) << CXSocket::getErrorMsg(client.getError());
    char buf[16];
    int n = client.recv(buf, sizeof buf);
    EXPECT_EQ(n, 4);
    // After the four bytes, the next read finds the connection closed, reported as ECONNRESET, and
    // the socket no longer counts as connected.
    EXPECT_EQ(client.recv(buf, sizeof buf), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(ECONNRESET));
    EXPECT_FALSE(client.connected());
}

TEST_F(TlsTest, RecvTimesOutOverTls)
{
    ServerSide server;
    server.sock.sslEnable(1);
    server.sock.sslSetCertFile(pki->server.certFile.c_str(), "", pki->server.keyFile.c_str());
    server.start(listener, [](CXSocket& s) {
        char buf[4];
        // Waits in recv up to 5 s, longer than the client's 1 s, so the connection stays open
        // while the client's read runs out.
        s.setReadWriteTimeout(5);
        s.recv(buf, sizeof buf); // until the client closes
    });
    CXSocket client;
    client.sslEnable(1);
    client.setReadWriteTimeout(1);
    client.sslSetCertFile("", pki->caFile.c_str(), "");
    ASSERT_EQ(client.connect("localhost", listener.port()), 0) << CXSocket::getErrorMsg(client.getError());
    // Also shows that the handshake left no error behind before the timed recv.
    EXPECT_EQ(client.peek(nullptr, 0, 0), 0); // session tickets are not data
    EXPECT_EQ(client.getError(), 0u);
    char buf[8];
    auto start = Clock::now();
    EXPECT_EQ(client.recv(buf, sizeof buf), -1);
    EXPECT_EQ(client.getError(), XSOCK_READ_TIMEOUT);
    EXPECT_GE(msSince(start), 900);
    client.close();
}

// ---- protocol bounds and certificate details ----

TEST_F(TlsTest, MaximumProtocolIsHonoured)
{
    ServerSide server;
    server.sock.sslEnable(1);
    server.sock.sslSetCertFile(pki->server.certFile.c_str(), "", pki->server.keyFile.c_str());
    server.start(listener);
    CXSocket client;
    client.sslEnable(1);
    // Only the client caps the version; the server keeps its defaults, and the negotiation must
    // settle on 1.2.
    client.sslSetMaxProtoVersion("TLSv1.2");
    client.sslSetCertFile("", pki->caFile.c_str(), "");
    ASSERT_EQ(client.connect("localhost", listener.port()), 0) << CXSocket::getErrorMsg(client.getError());
    EXPECT_EQ(client.sslGetNegotiatedProtoVersionName(), "TLSv1.2");
    EXPECT_EQ(client.send("ping", 4), 4);
    char buf[8];
    EXPECT_EQ(client.recv(buf, sizeof buf), 4);
}

TEST_F(TlsTest, DisjointProtocolBoundsFail)
{
    ServerSide server;
    server.sock.sslEnable(1);
    server.sock.sslSetMaxProtoVersion("TLSv1.2");
    server.sock.sslSetCertFile(pki->server.certFile.c_str(), "", pki->server.keyFile.c_str());
    server.start(listener);
    CXSocket client;
    client.sslEnable(1);
    // The client's minimum is set by the name TLS_MAX while the server's maximum is TLSv1.2; the
    // test expects no common version.
    client.sslSetMinProtoVersion("TLS_MAX");
    client.sslSetCertFile("", pki->caFile.c_str(), "");
    EXPECT_NE(client.connect("localhost", listener.port()), 0);
    EXPECT_GE(client.getError(), 20000u);
    client.close();
    // Joined before server.rc is read.
    server.join();
    EXPECT_EQ(server.rc, -1);
}

TEST_F(TlsTest, PeerCertificateDetails)
{
    ServerSide server;
    server.sock.sslEnable(1);
    server.sock.sslSetCertFile(pki->server.certFile.c_str(), "", pki->server.keyFile.c_str());
    server.start(listener);
    CXSocket client;
    client.sslEnable(1);
    client.sslSetCertFile("", pki->caFile.c_str(), "");
    ASSERT_EQ(client.connect("localhost", listener.port()), 0) << CXSocket::getErrorMsg(client.getError());

    // Index 0 is the peer's own certificate; an index past the chain gives null, as checked
    // further down.
    X509* cert = client.sslGetPeerCertificate(0);
    ASSERT_NE(cert, nullptr);
    // The slash-separated one-line subject, the same form that sslGetX509NameField parses.
    EXPECT_EQ(CXSocket::sslGetX509SubjectInfo(cert), "/CN=relay-server/OU=Claims");
    std::string from = CXSocket::sslGetX509ValidFrom(cert);
    std::string to = CXSocket::sslGetX509ValidTo(cert);
    // Freed only after the strings were copied into std::string objects, so from and to stay
    // valid.
    CXSocket::sslFreeCertificate(cert);
    // Only the length is checked against a sample in the same format, 24 characters with two
    // spaces before a one-digit day, since the real dates depend on when the certificates were
    // made.
    EXPECT_EQ(from.size(), std::string("Jan  1 00:00:00 2024 GMT").size()) << from;
    EXPECT_EQ(to.substr(to.size() - 4), " GMT");
    EXPECT_EQ(client.sslGetPeerSubjectField("OU"), "Claims");
    // The server request set no O field, so the lookup gives an empty string.
    EXPECT_EQ(client.sslGetPeerSubjectField("O"), "");
    EXPECT_EQ(client.sslGetPeerCertificate(5), nullptr);
    // The client had empty certificate and key paths.
    EXPECT_EQ(client.sslGetCertificate(), nullptr); // the client presented none

    EXPECT_EQ(client.send("ping", 4), 4);
    char buf[8];
    EXPECT_EQ(client.recv(buf, sizeof buf), 4);
}

TEST(XSocketSubjectField, ReadsValueUpToNextSlash)
{
    const std::string subject = "/C=CA/O=Dental Office/CN=office-1/OU=Claims";
    EXPECT_EQ(CXSocket::sslGetX509NameField(subject, "CN"), "office-1");
    EXPECT_EQ(CXSocket::sslGetX509NameField(subject, "OU"), "Claims");
    // The value runs up to the next slash, so embedded spaces are kept.
    EXPECT_EQ(CXSocket::sslGetX509NameField(subject, "O"), "Dental Office");
    EXPECT_EQ(CXSocket::sslGetX509NameField(subject, "L"), "");
    // Both an absent field and an empty key give an empty string.
    EXPECT_EQ(CXSocket::sslGetX509NameField(subject, ""), "");
}

// ---- TLS is never silently dropped ----

TEST_F(TlsTest, TlsConfiguredWithoutLibraryRefusesBothSides)
{
    // Results are kept in locals and the libraries are reloaded before any check, so the tests
    // that follow still have TLS.
    CXSocket::sslUnloadLibs();
    CXSocket client;
    client.sslEnable(1);
    client.sslSetVerify(0);
    int clientRc = client.connect("127.0.0.1", listener.port());
    unsigned long clientError = client.getError();
    CXSocket server;
    server.sslEnable(1);
    // The server accepts the TCP connection the client opened above.
    int serverRc = server.sslAccept(listener.acceptFd());
    unsigned long serverError = server.getError();
    CXSocket::sslLoadLibs();

    EXPECT_NE(clientRc, 0);
    EXPECT_EQ(clientError, static_cast<unsigned long>(ENOPROTOOPT));
    EXPECT_EQ(serverRc, -1);
    EXPECT_EQ(serverError, static_cast<unsigned long>(ENOPROTOOPT));
}

TEST_F(TlsTest, NoPlainTextTransferWithoutHandshake)
{
    int fd = loopback::connectFd(listener.port());
    ASSERT_GE(fd, 0);
    int peer = listener.acceptFd();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(loopback::writeAll(peer, "plain"));
    // Wraps an fd that is already connected; with TLS enabled but no handshake done, recv is
    // refused with ENOTCONN even though plain data is waiting.
    CXSocket s(fd);
    s.sslEnable(1);
    s.setReadWriteTimeout(1);
    char buf[8];
    EXPECT_EQ(s.recv(buf, sizeof buf), -1);
    EXPECT_EQ(s.getError(), static_cast<unsigned long>(ENOTCONN));
    EXPECT_EQ(s.send("secret", 6), -1);
    s.close();
    // After close() the peer reads end-of-file, showing that none of the refused send went out in
    // plain text.
    EXPECT_EQ(loopback::readUpTo(peer, 6), "");
    ::close(peer);
}

TEST_F(TlsTest, VerifiedHandshakeNeedsTheHostName)
{
    int fd = loopback::connectFd(listener.port());
    ASSERT_GE(fd, 0);
    // Built from a bare fd, so the socket has no host name, and a verified handshake is refused
    // with EDESTADDRREQ before it starts.
    CXSocket client(fd);
    client.sslEnable(1);
    client.sslSetCertFile("", pki->caFile.c_str(), "");
    EXPECT_EQ(client.sslConnect(), -1);
    EXPECT_EQ(client.getError(), static_cast<unsigned long>(EDESTADDRREQ));
}

TEST(XSocketPassword, CallbackCopiesAtMostSizeMinusOne)
{
    CXSocket s;
    s.sslSetPassword("abcdef");
    char buf[5];
    std::memset(buf, 'x', sizeof buf);
    // With a buffer of 5, four characters are copied and the fifth byte becomes the terminating
    // NUL; the return value is the count copied, 4.
    EXPECT_EQ(s.sslPasswordCallback(buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("abcd\0", 5));
    // The static callback with null user data gives 0.
    EXPECT_EQ(CXSocket::sslPasswdCbFunc(buf, sizeof buf, 0, nullptr), 0);
}

} // namespace
