// tests/support/http_file_server.h -- a small HTTP/1.1 file server on 127.0.0.1 for download tests:
// serves byte strings by path, counts requests per path, and can be told to fail, answer with an
// error status or redirect.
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

    // Requests received for path so far.
    int hits(const std::string& path) const;

private:
    struct Answer {
        enum Kind { kBody, kStatus, kRedirect, kHangUp } kind = kStatus;
        int code = 404;
        std::string text;  // body or location
    };
    void acceptLoop();
    void answer(int fd);
    Answer answerFor(const std::string& path);

    loopback::Listener m_listener;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;             // guards m_answers, m_hits and m_workers
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_hits;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;                 // last: starts once everything above exists
};

}  // namespace httptest
