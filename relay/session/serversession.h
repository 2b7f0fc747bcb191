// relay/session/serversession.h -- CServerSession: the insurer side of the relay, one connection
// towards one destination that forwards the requests a client session hands it.
#pragma once

#include "relay/routes/routes.h"
#include "relay/session/tcpsession.h"
#include "relay/thread/mutex.h"

#include <memory>
#include <string>

class CClientSession;

// One session towards the destination whose configuration section it was made for ("Destination "
// and the destination id). Made, handed out and reused by a pool (CServerSessions), which shares
// its ownership with the client session that holds it and with the idle monitor that keeps it
// between requests: the object lives until the last of them lets go, so always hold it through a
// std::shared_ptr (an idle session without one cannot be kept and is disconnected instead).
//
// It is used by one thread at a time: the client session's that holds it, or, while it is idle,
// its idle monitor's. Other threads touch only its status, session id and client link, under the
// session's mutex. The framework does no protocol work here: generateRequestMsg, sendRequestMsg,
// recvResponseMsg and the other hooks are for the product's sessions to override.
class CServerSession : public CTcpSession, public std::enable_shared_from_this<CServerSession> {
public:
    // section names the destination's configuration section; no connection is made yet.
    CServerSession(std::string destinationId, int sessionId, CLogger* log, CConfig* cfg, const char* section);
    ~CServerSession() override;

    // Reads the destination's settings (idle and keep-alive times, scripts, time-outs, tries, TLS,
    // echo mode, database section), then makes the message buffers, the database link and the
    // route chooser. Runs again each time the pool hands the session to a new client, with the
    // connection kept. 0 or the first failing step's code.
    unsigned long configure() override;
    // The attached client session's transaction log; none without one.
    CTxLog* getTxLog() override;
    // True while the session is idle or active. Products may base it on their transport; the idle
    // monitor relies on it to notice a connection the remote side has closed.
    int isConnected() override;
    // Status disconnecting, the connection closed (none in echo mode), status disconnected.
    void disconnect() override;
    // Forwards to the attached client session, which answers the office with it; without one,
    // returns code.
    unsigned long setResponseError(unsigned long code, std::string text) override;
    // Also names the socket's log lines with the new id.
    void setSessionId(int sessionId) override;

    // Starts a detached idle monitor that keeps the session for the next client. 0, or non-zero
    // when it cannot start (then nothing watches the session).
    virtual int startIdleMonitor();
    // Hooks for products; 0 here. Each returns 0 to go on or a code it passed to setError().
    virtual unsigned long recvRequestInquiryMsg();
    virtual unsigned long parseRequestInquiryMsg();
    // Builds the outgoing request in the output buffers from the client's request.
    virtual unsigned long generateRequestMsg();
    virtual unsigned long sendRequestMsg();
    // Receives the response into the input envelope.
    virtual unsigned long recvResponseMsg();
    // Parses the input envelope; its result becomes the session's error (0 clears it).
    virtual unsigned long parseResponseMsg();
    // Makes the route chooser when the section names a RouteFile and Routes is not "0"; 0.
    virtual unsigned long createRoutes();
    // Not virtual: the destructor runs it, where no override would be called.
    void destroyRoutes();
    // Connects to the destination: Url (or Endpoint), overridden by Address and Port, else a route
    // from the route file; ConnectTries attempts. 0, 6021 without an address, a route-file code, or
    // the last connection failure. Also the client's response error. In echo mode: 0, no socket.
    virtual unsigned long connect();
    // Releases the session after a client's work: kept open under an idle monitor when IdleTime
    // is above 0, the session holds no error and is not terminating; disconnected otherwise.
    virtual void idle();
    virtual unsigned long recvRequestInquiry();
    // generateRequestMsg, then sendRequestMsg; in echo mode 0 at once.
    virtual unsigned long sendRequest();
    // recvResponseMsg, then parseResponseMsg; in echo mode the echo file or the client's request.
    // A failure becomes the client's response error unless it has one or this session ends.
    virtual unsigned long recvResponse();
    // Called by the idle monitor every KeepAliveTime seconds while the session is idle; the
    // monitor holds the idle-work lock meanwhile, so no client uses the connection.
    virtual void sendKeepAlive();
    virtual unsigned long getResponseError();
    // Adds delta to the count of live server sessions; the new count. Not virtual: constructor and
    // destructor run it.
    int updateActiveSessionCount(int delta);

    void setClient(CClientSession* client);
    CClientSession* getClient();
    int getKeepAliveTime() const { return m_keepAliveTime; }
    // The destination the session was made for. Fixed at construction, so a pool may compare it
    // from any thread while another thread uses the session.
    const std::string& getPoolDestinationId() const { return m_poolDestinationId; }
    // Held by the idle monitor while it acts on the session (connection check, keep-alive,
    // time-out); a pool that has just reactivated the session takes it once before handing the
    // session out, so the new client never shares the connection with the monitor.
    // Lock order: this one before the session's own mutex; never taken under a pool's mutex.
    kvt::Mutex& getIdleWorkMutex() { return m_idleWorkMutex; }

    static int getActiveSessionCount();

protected:
    unsigned long echoResponse();
    unsigned long failConnect(unsigned long code);
    void configureTls();

    std::string m_url;
    std::string m_address; // host or dotted address of the next connection
    int m_port = 0;
    int m_keepAliveTime = 0; // seconds between keep-alives while idle; 0 none
    int m_connectTries = 1;
    std::unique_ptr<CRoutes> m_routes;

private:
    const std::string m_poolDestinationId;
    kvt::Mutex m_idleWorkMutex;
    CClientSession* m_client = nullptr; // borrowed; guarded by m_mutex

    static int activeSessions; // guarded by activeSessionMutex
    static kvt::Mutex activeSessionMutex;
};
