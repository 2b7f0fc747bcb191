// tests/support/loopback.h -- a listening socket on 127.0.0.1 with a kernel-chosen port, and raw
// client connections to it, for tests that need a real peer.
#pragma once

#include <functional>
#include <string>

namespace loopback {

// Binds 127.0.0.1:0, listens with backlog, and reads the port back. Closes on destruction.
class Listener {
public:
    explicit Listener(int backlog = 16);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return m_fd >= 0 && m_port != 0; }
    int fd() const { return m_fd; }
    unsigned short port() const { return m_port; }
    // One accepted connection (blocking descriptor), or -1 when none came within timeoutMs.
    int acceptFd(int timeoutMs = 5000);

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A blocking client descriptor connected to 127.0.0.1:port, or -1.
int connectFd(unsigned short port);
// The same from the local address source (another loopback address, such as 127.0.0.2: a second
// client as the server sees it); any local address when null.
int connectFdFrom(const char* source, unsigned short port);

// Connects to 127.0.0.1:port again and again, closing each connection at once, until done() holds or
// timeoutMs passed: how many connections were made. For a port that must never accept while
// something else happens (done() says when that is over).
int connectionsUntil(unsigned short port, const std::function<bool()>& done, int timeoutMs);

// A port on 127.0.0.1 where nothing listens (bound once, then released), below the ephemeral range
// where the system has one.
unsigned short closedPort();

// Writes all of data to fd; false on any failure.
bool writeAll(int fd, const std::string& data);

// Reads from fd until n bytes arrived, the peer closed or timeoutMs passed.
std::string readUpTo(int fd, size_t n, int timeoutMs = 5000);

} // namespace loopback
