// tests/support/http_file_server.h -- a small HTTP/1.1 file server on 127.0.0.1 for download tests:
// serves byte strings by path, counts requests per path, and can be told to fail, answer with an
// error status, redirect, or misbehave as a distribution point that stalls, drips or floods.
#pragma once

#include "support/loopback.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

// Serves until destroyed. Each connection is answered on its own thread (so concurrent clients
// really overlap) and closed after one answer. Paths not set up get a 404 page.
class HttpFileServer {
public:
    HttpFileServer();
    ~HttpFileServer();
    HttpFileServer(const HttpFileServer&) = delete;
    HttpFileServer& operator=(const HttpFileServer&) = delete;

    bool ok() const { return m_listener.ok(); }
    unsigned short port() const { return m_listener.port(); }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;

    // Answers path with 200 and body.
    void serve(const std::string& path, const std::string& body);
    // Answers path with status and a small HTML page.
    void answerStatus(const std::string& path, int status);
    // Answers path with 302 and Location: location.
    void redirect(const std::string& path, const std::string& location);
    // Closes connections for path without answering (the client sees an empty reply).
    void hangUp(const std::string& path);
    // Holds connections for path open without a byte of answer until the client leaves or the
    // server ends.
    void stall(const std::string& path);
    // Answers path with 200 and a long announced body of which one byte comes every 100 ms, until
    // the client leaves or the server ends.
    void drip(const std::string& path);
    // Answers path with 200 and bytes bytes of body whose length is not announced (the end of the
    // connection ends it), as fast as the client reads, until the client leaves or the server ends.
    void flood(const std::string& path, long long bytes);

    // Requests received for path so far.
    int hits(const std::string& path) const;

private:
    struct Answer {
        enum Kind { kBody, kStatus, kRedirect, kHangUp, kStall, kDrip, kFlood } kind = kStatus;
        int code = 404;
        std::string text;    // body or location
        long long bytes = 0; // flood: body length
    };
    void acceptLoop();
    // Until the client leaves or the server ends: false then.
    bool waitWritable(int fd, int timeoutMs) const;
    void holdOpen(int fd) const;
    void dripTo(int fd) const;
    void floodTo(int fd, long long bytes) const;
    void answer(int fd);
    Answer answerFor(const std::string& path);

    loopback::Listener m_listener;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex; // guards m_answers, m_hits and m_workers
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_hits;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor; // last: starts once everything above exists
};

} // namespace httptest
