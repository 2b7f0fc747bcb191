// tests/support/connect_proxy.cpp -- the CONNECT proxy: request parsing, the loopback-only connect and
// the relay loop.
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace proxytest {

namespace {

// The search starts after the first CRLF, so the request line is never matched. The name must
// match without regard to case and be followed directly by ':'. Leading spaces of the value are
// skipped, and the value runs to the line's CRLF: "Proxy-Authorization: Basic x" gives "Basic x".
// An absent header gives "".
std::string headerValue(const std::string& head, const std::string& name)
{
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        if (strncasecmp(head.c_str() + pos, name.c_str(), name.size()) == 0 && head[pos + name.size()] == ':') {
            size_t start = pos + name.size() + 1;
            while (start < head.size() && head[start] == ' ') ++start;
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return "";
}

bool sendAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a failed send instead of
        // SIGPIPE, and any error or zero-byte send returns false.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int connectLoopback(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

} // namespace

ConnectProxy::~ConnectProxy()
{
    stop();
}

bool ConnectProxy::start()
{
    // The zeroed address has port 0, so the kernel picks a free port and getsockname reads it
    // back. The wake pipe exists before the serving thread starts.
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_listenFd, 8) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&sa), &length) != 0 ||
        ::pipe(m_wakeFds) != 0)
        return false;
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread(&ConnectProxy::serveLoop, this);
    return true;
}

void ConnectProxy::stop()
{
    // The wake byte is never read, so the pipe stays readable. That ends both the accept poll and
    // any running tunnel's relay poll. Descriptors are set to -1 afterwards, so the destructor's
    // second stop() does nothing.
    if (m_thread.joinable()) {
        const char wake = 'x';
        (void)!::write(m_wakeFds[1], &wake, 1);
        m_thread.join();
    }
    for (int* fd : {&m_listenFd, &m_wakeFds[0], &m_wakeFds[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::vector<ConnectRequest> ConnectProxy::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ConnectProxy::serveLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried. The wake end is checked
        // before accepting, so stop() ends the loop even while connections are waiting.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Connections are served one at a time on this thread; the next accept waits until this
        // tunnel ends.
        serveOne(client);
        ::close(client);
    }
}

void ConnectProxy::serveOne(int client)
{
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
    }
    const size_t headEnd = head.find("\r\n\r\n") + 4;
    // Bytes that arrived after the blank line already belong to the tunnel and are forwarded
    // upstream once the 200 is sent.
    const std::string rest = head.substr(headEnd);
    head.resize(headEnd);
    ConnectRequest request;
    if (head.compare(0, 8, "CONNECT ") == 0) request.target = head.substr(8, head.find(' ', 8) - 8);
    request.proxyAuthorization = headerValue(head, "Proxy-Authorization");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    const std::string loopbackPrefix = "127.0.0.1:";
    int upstream = -1;
    if (request.target.compare(0, loopbackPrefix.size(), loopbackPrefix) == 0)
        upstream = connectLoopback(
            static_cast<unsigned short>(std::stoi(request.target.substr(loopbackPrefix.size()))));
    if (upstream < 0) {
        const char* refused = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        sendAll(client, refused, std::strlen(refused));
        return;
    }
    const char* established = "HTTP/1.1 200 Connection established\r\n\r\n";
    bool open = sendAll(client, established, std::strlen(established)) &&
                (rest.empty() || sendAll(upstream, rest.data(), rest.size()));
    // Whatever one side sends goes to the other. A close or error on either side, or the wake byte
    // from stop(), ends the tunnel.
    while (open) {
        pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) continue;
        if (fds[2].revents != 0) break;
        for (int i = 0; i < 2 && open; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            // fds[1 - i] is the opposite end, so index 0 (client) relays to upstream and index 1
            // relays back.
            open = n > 0 && sendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n));
        }
    }
    ::close(upstream);
}

} // namespace proxytest
