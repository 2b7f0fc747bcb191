// tests/relay/session/line_product.h -- a test-only product on the session framework: line-framed
// messages ("<destination>|<body>\n" from the office, one line back), the client and server
// sessions and pool that carry them, and a loopback destination that answers "ECHO:<line>".
#pragma once

#include "relay/session/clientsession.h"
#include "relay/session/serversession.h"
#include "relay/session/serversessions.h"
#include "support/eventually.h"
#include "support/loopback.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lineproduct {

// Keeps every line in memory. One instance serves a whole test program and is never destroyed:
// a session that ends on another thread (an idle monitor's, a detached client's) may still write
// its last lines after the test that made it has finished.
class RecordingLogger : public CLogger {
public:
    using CLogger::write;
    int write(logLevel level, const char* text, std::istream* /*stream*/, int /*sessionId*/) override
    {
        if (text == nullptr || level > logTrace) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(text);
        return 0;
    }
    int getLevel() override { return logTrace; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    // How many lines contain needle.
    int count(const std::string& needle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int found = 0;
        for (const std::string& line : m_lines) found += line.find(needle) != std::string::npos ? 1 : 0;
        return found;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

inline RecordingLogger& sharedLog()
{
    static RecordingLogger* log = new RecordingLogger();
    return *log;
}

// One line from fd (without its '\n'), or "<eof>" when the peer closed, "<timeout>" when nothing
// complete came within timeoutMs.
inline std::string readLine(int fd, int timeoutMs = 5000)
{
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "<timeout>";
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return "<eof>";
        if (c == '\n') return line;
        line += c;
    }
}

// True when the peer of fd has closed the connection within timeoutMs.
inline bool peerClosed(int fd, int timeoutMs = 5000)
{
    return readLine(fd, timeoutMs) == "<eof>";
}

// The destination: answers every line "X" with "ECHO:X"; the line "CLOSE" closes that connection
// without an answer. Counts connections and answered lines.
class LinePeer {
public:
    LinePeer() : m_thread([this] { loop(); }) {}
    ~LinePeer()
    {
        m_stop = true;
        m_thread.join();
        for (auto& entry : m_buffers) ::close(entry.first);
    }
    unsigned short port() const { return m_listener.port(); }
    int connections() const { return m_connections.load(); }
    int lines() const { return m_lines.load(); }
    // Closes every open connection, as a destination that goes away.
    void closeAll()
    {
        m_closeAll = true;
        eventually([this] { return !m_closeAll.load(); }, std::chrono::seconds(5));
    }

private:
    void loop()
    {
        while (!m_stop) {
            if (m_closeAll) {
                for (auto& entry : m_buffers) ::close(entry.first);
                m_buffers.clear();
                m_closeAll = false;
            }
            std::vector<pollfd> fds{{m_listener.fd(), POLLIN, 0}};
            for (auto& entry : m_buffers) fds.push_back({entry.first, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = m_listener.acceptFd(0);
                if (fd >= 0) {
                    m_buffers[fd];
                    ++m_connections;
                }
            }
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents != 0) serve(fds[i].fd);
        }
    }
    void serve(int fd)
    {
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(fd);
            m_buffers.erase(fd);
            return;
        }
        std::string& buffer = m_buffers[fd];
        buffer.append(chunk, static_cast<size_t>(n));
        size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (line == "CLOSE") {
                ::close(fd);
                m_buffers.erase(fd);
                return;
            }
            ++m_lines;
            loopback::writeAll(fd, "ECHO:" + line + "\n");
        }
    }

    loopback::Listener m_listener;
    std::map<int, std::string> m_buffers; // open connections and their partial lines; loop thread only
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closeAll{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_lines{0};
    std::thread m_thread;
};

// A body that begins with "BAD" fails to parse with 6012 (a recoverable error).
class LinePayload : public CPayload {
public:
    using CPayload::CPayload;
    using CMsgPart::parse;
    unsigned long parse() override { return str().compare(0, 3, "BAD") == 0 ? setError(6012, "") : setError(0, ""); }
};

// Sends the client's request line and reads one line back. Counts keep-alives; optionally bases
// isConnected on the connection, so an idle session notices a destination that went away.
class LineServerSession : public CServerSession {
public:
    using CServerSession::CServerSession;

    unsigned long generateRequestMsg() override
    {
        CClientSession* client = getClient();
        getOutputPayload()->str(client != nullptr && client->getInputPayload() != nullptr
                                    ? client->getInputPayload()->str()
                                    : std::string());
        return 0;
    }
    unsigned long sendRequestMsg() override
    {
        if (m_socket.sendBuf(*getOutputPayload()) < 0) return setError(m_socket.getError(), "", "");
        return 0;
    }
    unsigned long recvResponseMsg() override
    {
        getInputMsg()->str("");
        unsigned char trailer[] = {'\n'};
        if (m_socket.recvVarLenBuf(*getInputMsg(), nullptr, 0, trailer, 1) < 0)
            return setError(m_socket.getError(), "", "");
        return 0;
    }
    void sendKeepAlive() override { ++keepAlives; }
    int isConnected() override
    {
        const int byStatus = CServerSession::isConnected();
        return byStatus != 0 && (!watchTransport || m_socket.connected()) ? 1 : 0;
    }
    unsigned long createMsgBuffers() override
    {
        if (failBuffers) return setError(6022, "", "");
        return CServerSession::createMsgBuffers();
    }
    unsigned long rollbackTx() override
    {
        ++rollbacks;
        return 0;
    }
    int socketFd() const { return m_socket.getSocket(); }

    std::atomic<int> keepAlives{0};
    std::atomic<int> rollbacks{0};
    bool watchTransport = false;
    bool failBuffers = false;
};

// Makes LineServerSessions; options apply to every new one.
class LinePool : public CServerSessions {
public:
    using CServerSessions::CServerSessions;
    std::unique_ptr<CServerSession> createServerSession(std::string destinationId, int sessionId,
                                                        const char* section) override
    {
        auto session = std::make_unique<LineServerSession>(std::move(destinationId), sessionId, getLog(), getCfg(),
                                                           section);
        session->watchTransport = watchTransport;
        session->failBuffers = failBuffers;
        return session;
    }
    bool watchTransport = false;
    bool failBuffers = false;
};

// Reads "<destination>|<body>\n": the destination (when not empty) becomes the session's, the body
// line the request. Answers the server's response line, or "ERR <code>" after a failure.
class LineClientSession : public CClientSession {
public:
    using CClientSession::CClientSession;

    unsigned long createMsgBuffers() override
    {
        destroyMsgBuffers();
        const int id = getSessionId();
        const char* name = getSection().c_str();
        setMsgBuffers(std::make_unique<LinePayload>(id, getLog(), getCfg(), name),
                      std::make_unique<CMsgEnvelope>(id, getLog(), getCfg(), name),
                      std::make_unique<LinePayload>(id, getLog(), getCfg(), name),
                      std::make_unique<CMsgEnvelope>(id, getLog(), getCfg(), name));
        return 0;
    }
    unsigned long recvRequestMsg() override
    {
        CBufStream line;
        unsigned char trailer[] = {'\n'};
        if (m_socket.recvVarLenBuf(line, nullptr, 0, trailer, 1) < 0) return setError(m_socket.getError(), "", "");
        const std::string text = line.str();
        const size_t bar = text.find('|');
        setDestinationId(bar == std::string::npos ? std::string() : text.substr(0, bar));
        getInputMsg()->str(bar == std::string::npos ? text : text.substr(bar + 1));
        return 0;
    }
    unsigned long generateResponseMsg() override
    {
        const unsigned long code = getResponseError() != 0 ? getResponseError() : getError();
        std::string answer;
        if (code != 0)
            answer = "ERR " + std::to_string(code) + "\n";
        else if (echoing())
            answer = getOutputPayload()->str();
        else if (getServerSession() != nullptr)
            answer = getServerSession()->getInputPayload()->str();
        getOutputMsg()->str(answer);
        return 0;
    }
    unsigned long sendResponseMsg() override
    {
        if (m_socket.sendBuf(*getOutputMsg()) < 0) return setError(m_socket.getError(), "", "");
        return 0;
    }
    unsigned long commitTx() override
    {
        ++commits;
        return 0;
    }
    unsigned long rollbackTx() override
    {
        ++rollbacks;
        return 0;
    }
    unsigned long finalError() { return CTcpSession::getError(); }

    int commits = 0;
    int rollbacks = 0;
};

} // namespace lineproduct
