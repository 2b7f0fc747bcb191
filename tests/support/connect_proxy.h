// tests/support/connect_proxy.h -- a small HTTP CONNECT proxy on 127.0.0.1 for tests of proxy settings:
// it records each CONNECT request and relays the tunnel's bytes both ways.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proxytest {

// One CONNECT as the proxy received it.
struct ConnectRequest {
    std::string target;             // "host:port" of the request line
    std::string proxyAuthorization; // the Proxy-Authorization header's value, "" when absent
};

// Serves connections one after the other on its own thread from start() to stop(). A tunnel ends when
// either side closes. Only targets on 127.0.0.1 are relayed; anything else is answered 403.
class ConnectProxy {
public:
    ConnectProxy() = default;
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    bool start();
    void stop();
    unsigned short port() const { return m_port; }
    std::vector<ConnectRequest> requests() const;

private:
    void serveLoop();
    void serveOne(int client);

    int m_listenFd = -1;
    unsigned short m_port = 0;
    int m_wakeFds[2] = {-1, -1}; // written by stop() to end the serving thread's poll
    mutable std::mutex m_mutex;  // guards m_requests
    std::vector<ConnectRequest> m_requests;
    std::thread m_thread; // last: starts once everything above is set
};

} // namespace proxytest
