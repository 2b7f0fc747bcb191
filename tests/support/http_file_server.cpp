// tests/support/http_file_server.cpp -- the loopback HTTP file server of the download tests.
#include "support/http_file_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace httptest {

namespace {

// The request head (up to the blank line), or what came before the peer closed or 5 s passed.
std::string readHead(int fd)
{
    // Each read waits at most 5 s for data. Reading stops at the blank line, at 64 KiB, on close
    // or on timeout.
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    return head;
}

// "GET /a/b.crl HTTP/1.1" -> "/a/b.crl"
std::string requestPath(const std::string& head)
{
    // The text between the first and second spaces; the rest of the head when there is no second
    // space, and "" when there is no space at all. A query string stays part of the path.
    const size_t start = head.find(' ');
    if (start == std::string::npos) return "";
    const size_t end = head.find(' ', start + 1);
    return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::string response(int code, const std::string& reason, const std::string& extraHeader, const std::string& body,
                     const std::string& type)
{
    // extraHeader must end with its own CRLF. Content-Length is the body's size, and Connection:
    // close makes the client expect the end of the data.
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extraHeader + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// The accepting thread starts as the object is built and runs until the destructor sets m_stop.
HttpFileServer::HttpFileServer() : m_acceptor(&HttpFileServer::acceptLoop, this) {}

HttpFileServer::~HttpFileServer()
{
    m_stop = true;
    // The acceptor is joined first so no worker is added while the list is taken. Workers are
    // joined outside the lock because answerFor needs m_mutex. Stalling, dripping and flooding
    // workers watch m_stop, so they end.
    m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto& t : workers) t.join();
}

std::string HttpFileServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void HttpFileServer::serve(const std::string& path, const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each setter replaces the path's answer; requests that arrive later get the newest one.
    m_answers[path] = Answer{Answer::kBody, 200, body};
}

void HttpFileServer::answerStatus(const std::string& path, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = Answer{Answer::kStatus, status, ""};
}

void HttpFileServer::redirect(const std::string& path, const std::string& location)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = Answer{Answer::kRedirect, 302, location};
}

void HttpFileServer::hangUp(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = Answer{Answer::kHangUp, 0, ""};
}

void HttpFileServer::stall(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = Answer{Answer::kStall, 0, ""};
}

void HttpFileServer::drip(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = Answer{Answer::kDrip, 200, ""};
}

void HttpFileServer::flood(const std::string& path, long long bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = Answer{Answer::kFlood, 200, "", bytes};
}

int HttpFileServer::hits(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_hits.find(path);
    // Every request counts, including those for paths without a configured answer.
    return it == m_hits.end() ? 0 : it->second;
}

void HttpFileServer::acceptLoop()
{
    while (!m_stop) {
        // m_stop is checked between accept waits, so the loop notices it within one wait. Each
        // connection gets its own worker thread, kept for the destructor to join.
        const int fd = m_listener.acceptFd(50);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back(&HttpFileServer::answer, this, fd);
    }
}

HttpFileServer::Answer HttpFileServer::answerFor(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_hits[path];
    const auto it = m_answers.find(path);
    // A path nobody configured gets a default-built Answer.
    return it == m_answers.end() ? Answer{} : it->second;
}

void HttpFileServer::answer(int fd)
{
    const std::string head = readHead(fd);
    // The hit is counted even for a head that never completed; its path is then "" or whatever
    // came before the first space.
    const Answer a = answerFor(requestPath(head));
    switch (a.kind) {
    case Answer::kBody:
        loopback::writeAll(fd, response(200, "OK", "", a.text, "application/pkix-crl"));
        break;
    case Answer::kRedirect:
        loopback::writeAll(fd, response(302, "Found", "Location: " + a.text + "\r\n", "", "text/html"));
        break;
    case Answer::kStatus:
        loopback::writeAll(fd,
                           response(a.code, "Error", "",
                                    "<html><body><h1>" + std::to_string(a.code) + "</h1></body></html>", "text/html"));
        break;
    case Answer::kHangUp:
        // Closes without writing anything.
        break;
    case Answer::kStall:
        holdOpen(fd);
        break;
    case Answer::kDrip:
        dripTo(fd);
        break;
    case Answer::kFlood:
        floodTo(fd, a.bytes);
        break;
    }
    ::close(fd);
}

bool HttpFileServer::waitWritable(int fd, int timeoutMs) const
{
    // Polls in 50 ms steps so a stop is seen. It returns false on an error or hangup, or once
    // stopping; after timeoutMs with no readiness it still returns true unless stopping.
    for (int waited = 0; !m_stop && waited < timeoutMs; waited += 50) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) > 0) return (p.revents & (POLLERR | POLLHUP)) == 0;
    }
    return !m_stop;
}

void HttpFileServer::holdOpen(int fd) const
{
    char buf[256];
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        // Never answers. It reads and discards what the client sends until the client closes, a
        // read fails or the server stops.
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

void HttpFileServer::dripTo(int fd) const
{
    // It announces 1000000 bytes but then sends one '0' roughly every 100 ms. The two 50 ms empty
    // polls act as pauses that check m_stop. It ends when a send fails or on stop.
    if (!loopback::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\n"
                                "Content-Length: 1000000\r\nConnection: close\r\n\r\n"))
        return;
    while (waitWritable(fd, 100)) {
        for (int i = 0; i < 2 && !m_stop; ++i) ::poll(nullptr, 0, 50);
        if (m_stop || ::send(fd, "0", 1, MSG_NOSIGNAL) != 1) return;
    }
}

void HttpFileServer::floodTo(int fd, long long bytes) const
{
    // Without Content-Length the body ends when the connection closes.
    if (!loopback::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\nConnection: close\r\n\r\n"))
        return;
    const std::string block(65536, '0');
    while (bytes > 0 && waitWritable(fd, 1000)) {
        // Sends at most one 64 KiB block at a time and subtracts only what was sent: 150000 bytes
        // go as 65536, 65536 and 18928 when every send completes. EAGAIN or EINTR goes back to
        // waiting.
        const size_t n = static_cast<size_t>(std::min<long long>(bytes, static_cast<long long>(block.size())));
        const ssize_t sent = ::send(fd, block.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (sent <= 0) return;
        bytes -= sent;
    }
}

} // namespace httptest
