// tests/support/loopback.cpp -- loopback listener and raw client helpers for socket tests.
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace loopback {

namespace {

struct sockaddr_in loopbackAddress(unsigned short port)
{
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

unsigned short boundPort(int fd)
{
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    return ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : 0;
}

// Binds 127.0.0.1:port (0: any free port) and releases it; the port bound, 0 when it could not be.
unsigned short bindAndRelease(unsigned short port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = loopbackAddress(port);
    unsigned short bound = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0) bound = boundPort(fd);
    if (fd >= 0) ::close(fd);
    return bound;
}

// The first port of the kernel's ephemeral range; 0 when unknown.
unsigned ephemeralRangeStart()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned start = 0;
    range >> start;
    return start;
}

} // namespace

Listener::Listener(int backlog)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = loopbackAddress(0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_fd, backlog) != 0)
        return;
    m_port = boundPort(m_fd);
}

Listener::~Listener()
{
    if (m_fd >= 0) ::close(m_fd);
}

int Listener::acceptFd(int timeoutMs)
{
    struct pollfd p = {m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int connectFd(unsigned short port)
{
    return connectFdFrom(nullptr, port);
}

int connectFdFrom(const char* source, unsigned short port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && source != nullptr) {
        struct sockaddr_in local = loopbackAddress(0);
        if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    struct sockaddr_in sa = loopbackAddress(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

int connectionsUntil(unsigned short port, const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int made = 0;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        const int fd = connectFd(port);
        if (fd >= 0) {
            ++made;
            ::close(fd);
        }
        // Often enough to see a port open for a millisecond, without starving the process watched.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return made;
}

unsigned short closedPort()
{
    // A port released after bind(0) goes back to the ephemeral range, which every listener bound to
    // port 0 and every outgoing connection draw from: another test process running at the same time
    // can take it before the caller binds it. Below that range only explicit binds take a port, so
    // a free one picked at random there stays free.
    constexpr unsigned kLowest = 16384;
    const unsigned ceiling = ephemeralRangeStart();
    if (ceiling > kLowest + 1024) {
        thread_local std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<unsigned> below(kLowest, ceiling - 1);
        for (int attempt = 0; attempt < 64; ++attempt) {
            const unsigned short port = bindAndRelease(static_cast<unsigned short>(below(pick)));
            if (port != 0) return port;
        }
    }
    return bindAndRelease(0);
}

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t r = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

std::string readUpTo(int fd, size_t n, int timeoutMs)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        char buf[4096];
        ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

} // namespace loopback
