// tests/relay/relay/relay_process_test.cpp -- a relay process end to end, forked from the test:
// the line product behind a plain and a TLS listener, requests through pooled server sessions to
// a loopback destination and back, then SIGTERM for an orderly stop with the log closed.
#include "../session/line_product.h"
#include "support/test_certs.h"

#include "relay/listener/listener.h"
#include "relay/relay/relay.h"
#include "relay/xsocket/xsocket.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace lineproduct;

namespace {

// Each accepted connection gets a LineClientSession built from the listener's log, configuration
// and section name, and from m_pool. The listener's server-session pool is made by
// createServerSessions as a LinePool from the same log and configuration.
class ProductListener : public CListener {
public:
    using CListener::CListener;
    CClientSession* createClientSession(int fd, int sessionId) override
    {
        return new LineClientSession(fd, sessionId, getLog(), getCfg(), getSection().c_str(), m_pool);
    }
    CServerSessions* createServerSessions() override { return new LinePool(getLog(), getCfg()); }
};

class ProductRelay : public CRelay {
public:
    // Listener threads call this object's virtual functions until they are stopped.
    ~ProductRelay() override { cleanup(); }
    std::string copyrightMessage() override { return "Line Relay 1.0"; }
    CListener* createListener() override { return new ProductListener(this); }
};

// Returns the whole file, or an empty string when it cannot be opened, as can happen before the
// child has written its log.
std::string readFile(const std::string& name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends one line to the plain listener and returns the first line of the answer, without its
// newline. It returns "<refused>" when no connection is accepted within 10 seconds.
std::string askPlain(unsigned short port, const std::string& line)
{
    int fd = -1;
    // The child may not be listening yet, so the connection is retried for up to 10 seconds. The
    // assignment inside the lambda keeps the last descriptor so it can be checked afterwards.
    eventually([&] { return (fd = loopback::connectFd(port)) >= 0; }, std::chrono::seconds(10));
    if (fd < 0) return "<refused>";
    loopback::writeAll(fd, line + "\n");
    const std::string answer = readLine(fd);
    ::close(fd);
    return answer;
}

// Sends "D1|tls" over TLS as the office and returns the answer up to its first newline. The
// office's certificate and key identify the client, and caFile is used to check the server.
// "<refused>" stands for a failed connect, a failed send or a receive error.
std::string askTls(unsigned short port, const testcerts::IssuedFiles& office, const std::string& caFile)
{
    CXSocket client;
    client.sslEnable(1);
    client.sslSetCertFile(office.certFile.c_str(), caFile.c_str(), office.keyFile.c_str());
    client.setConnectTimeout(5);
    client.setReadWriteTimeout(5);
    if (client.connect("127.0.0.1", port) != 0 || client.send("D1|tls\n", 0) <= 0) return "<refused>";
    std::string answer;
    char chunk[256];
    // Chunks are appended until a newline has arrived, because one recv may return only part of
    // the line.
    while (answer.find('\n') == std::string::npos) {
        const int n = client.recv(chunk, sizeof chunk);
        if (n < 0) return "<refused>";
        answer.append(chunk, static_cast<size_t>(n));
    }
    client.close();
    return answer.substr(0, answer.find('\n'));
}

// The relay runs in a forked child with a plain and a TLS listener. One request goes through each
// of them to a loopback echo destination, then SIGTERM must give a normal exit with status 0 and a
// closed log.
TEST(RelayProcess, ServesTcpAndTlsThenStopsOnSigterm)
{
    CXSocket::initialize(1);
    testcerts::TempDir dir;
    // One CA issues the server's and the office's certificates and is used on both sides. With
    // SslVerify=1 each side then accepts the other.
    testcerts::TestCA ca{"Relay CA"};
    const std::string caFile = ca.writeCaFile(dir.path());
    const testcerts::IssuedFiles server = ca.issue(dir.path(), "server", testcerts::CertRequest());
    const testcerts::IssuedFiles office = ca.issue(dir.path(), "office", testcerts::CertRequest());
    const unsigned short plainPort = loopback::closedPort();
    // The two ports must differ, so another closed port is drawn until it does not equal
    // plainPort.
    unsigned short tlsPort = loopback::closedPort();
    while (tlsPort == plainPort) tlsPort = loopback::closedPort();
    const std::string cfg = dir.file("relay.ini");
    // The destination runs in the child: the thread sanitizer allows no fork of a threaded process.
    auto writeConfig = [&](unsigned short peerPort) {
        // The log goes to the temporary directory at level 4. The start and stop pauses are 0 so
        // the run is quick, and Foreground=1 keeps execute running in the child. [Listener 2] adds
        // TLS with client verification, and [Destination D1] points at the peer's port.
        std::ofstream(cfg) << "logDirectory=" << dir.path() << "\nlogLevel=4\nReadWriteTimeout=5\n"
                           << "ListenerStartDelay=0\nListenerStartInterval=0\nStopPause=0\nReleasePause=0\n"
                           << "[Main]\nForeground=1\napplicationName=Line Relay\n"
                           << "[Listener 1]\nAddress=127.0.0.1\nPort=" << plainPort << "\n"
                           << "[Listener 2]\nAddress=127.0.0.1\nPort=" << tlsPort << "\nSslEnabled=1\n"
                           << "SslCertificateFile=" << server.certFile << "\nSslPrivateKeyFile=" << server.keyFile
                           << "\nSslCaCertificateFile=" << caFile << "\nSslVerify=1\n"
                           << "[Destination D1]\nAddress=127.0.0.1\nPort=" << peerPort << "\nIdleTime=0\n";
    };

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child starts LinePeer, writes the configuration with its port and runs the relay. The
    // inner block ends so that the relay and the peer are destroyed before _exit, and _exit then
    // skips the test program's exit handlers.
    if (child == 0) {
        const char* argv[] = {"relay", "-c", cfg.c_str()};
        unsigned long code;
        {
            LinePeer peer;
            writeConfig(peer.port());
            ProductRelay relay;
            code = relay.execute(3, argv);
        }
        ::_exit(CRelay::exitStatus(code));
    }
    // "D1|" names the destination; the loopback peer answers the text with "ECHO:" in front of it.
    EXPECT_EQ(askPlain(plainPort, "D1|plain"), "ECHO:plain");
    // The TLS listener may start later than the plain one, so the test waits until it accepts a
    // connection before sending the TLS request.
    EXPECT_TRUE(eventually(
        [&] {
            const int probe = loopback::connectFd(tlsPort);
            if (probe >= 0) ::close(probe);
            return probe >= 0;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(askTls(tlsPort, office, caFile), "ECHO:tls");

    ::kill(child, SIGTERM);
    int status = 0;
    // A signal death or a nonzero status would show that the stop on SIGTERM was not orderly.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The relay writes relay.log in the configured logDirectory. The log must record signal 15
    // and, after it, "Log closed".
    const std::string log = readFile(dir.file("relay.log"));
    EXPECT_NE(log.find("Received signal number 15, terminating"), std::string::npos) << log;
    EXPECT_NE(log.find("Log closed"), std::string::npos) << log;
}

} // namespace
