// relay/session/clientsession.h -- CClientSession: the office side of the relay, serving the
// requests of one connection: receive, parse, borrow a server session, forward, answer.
#pragma once

#include "relay/session/serversession.h"
#include "relay/session/serversessions.h"
#include "relay/session/tcpsession.h"
#include "relay/thread/mutex.h"
#include "relay/thread/thread.h"

#include <memory>
#include <string>

// A rules object a client session may keep; the framework makes none.
class CRules;

// Serves one client connection (or, with descriptor -1, one request the product feeds it) on its
// own thread. A listener creates it per accepted connection and detaches it; the object deletes
// itself when run() ends. The driver's batch loop instead calls run() on its own thread and
// deletes the session itself.
//
// The pool (not owned) must outlive the session: the session holds one of the pool's use tokens
// until it is destroyed, so the pool's owner can wait for it (waitUnused). The server session it
// holds is shared with the pool; the session attaches itself to it while held and detaches before
// letting it go, so a server session never points at a client session that has ended.
//
// Receiving, parsing, building and sending messages are hooks that do nothing here: products
// override recvRequestMsg, generateResponseMsg and sendResponseMsg (and parseRequestMsg,
// waitForRequest and the others as needed). Each step hook returns 0 to go on, or a code it has
// already passed to setError(); the answer to the office is still sent after a failure.
class CClientSession : public CTcpSession, public kvt::Thread {
public:
    // fd: the accepted connection, or -1 for none. pool: the listener's (or batch loop's) pool.
    CClientSession(int fd, int sessionId, CLogger* log, CConfig* cfg, const char* section, CServerSessions* pool);
    ~CClientSession() override;

    // Reads the session's settings from its section (6027 when the name is empty), makes the
    // buffers and the optional database link, transaction log and rules, and sets up TLS.
    unsigned long configure() override;
    // The request's destination; 6019 is recorded when there is none.
    std::string getDestinationId() override;
    CTxLog* getTxLog() override;
    int isConnected() override;
    unsigned long setError(unsigned long code, std::string argument, std::string detail) override;
    // The own error, else the held server session's.
    unsigned long getError() override;
    std::string getErrorMsg() override;
    // Status disconnecting, connection closed, status disconnected.
    void disconnect() override;
    unsigned long startTx() override;
    // Records the code to answer the office with; an empty text for a non-zero code takes the
    // code's own text.
    unsigned long setResponseError(unsigned long code, std::string text) override;

    // With a connection: authenticateClientHost, then authenticateClientCertificate.
    virtual unsigned long authenticateClient();
    // Refuses (6024) a peer whose address is not in the section's AllowedClientHosts, a list of
    // dotted addresses separated by blanks or commas; an empty list admits every host.
    virtual unsigned long authenticateClientHost();
    // Accepts every facility; the framework never calls it.
    virtual unsigned long authenticateFacility(std::string facilityId);
    // With TLS and SslVerify on: refuses (6025) a client without a certificate that chains to the
    // configured CA file.
    virtual unsigned long authenticateClientCertificate();
    virtual unsigned long generateRequestInquiryMsg();
    virtual unsigned long sendRequestInquiryMsg();
    // Reads the request into the input envelope (products).
    virtual unsigned long recvRequestMsg();
    // Parses the input envelope; its result becomes the session's error.
    virtual unsigned long parseRequestMsg();
    // Builds the answer in the output envelope (products).
    virtual unsigned long generateResponseMsg();
    // Sends the output envelope (products).
    virtual unsigned long sendResponseMsg();
    virtual unsigned long sendRequestInquiry();
    // recvRequestMsg, then parseRequestMsg.
    virtual unsigned long recvRequest();
    virtual unsigned long validateRequest();
    virtual unsigned long validateRequest(const char* destinationId);
    // In echo mode fills the output payload from the echo file or the request first; then
    // generateResponseMsg and sendResponseMsg.
    virtual unsigned long sendResponse();
    // True when a request is waiting: before the first one within the read/write time-out, after
    // it within IdleTime (never with IdleTime 0).
    virtual int waitForRequest();
    virtual unsigned long createRules();
    // destroyRules, destroyTxLog and updateActiveSessionCount are not virtual: the destructor runs
    // them, where no override would be called.
    void destroyRules();
    virtual unsigned long createTxLog();
    void destroyTxLog();
    // Whether the connection may go on after a request ended with code.
    virtual int isRecoverableError(unsigned long code);
    virtual unsigned long logTransactionRequest();
    virtual unsigned long logTransaction();
    // The request cycle; also the thread's body.
    void run() override;
    void final() override;
    CRules* getRules() { return m_rules; }
    virtual unsigned long getResponseError();
    // Adds delta to the count of running client sessions; the new count.
    int updateActiveSessionCount(int delta);

    // The server session held for the current request, or null; valid until the session lets it
    // go (a change of destination or the end of run()).
    CServerSession* getServerSession() { return m_serverSession.get(); }
    std::string getResponseErrorText() const { return m_responseErrorText; }

    static int getActiveSessionCount();

protected:
    // One request: receive, destination, server session, forward, answer, commit or roll back.
    // 0 to wait for the next request, else the code that ends the connection.
    unsigned long serveRequest();
    unsigned long acceptTls();
    unsigned long findDestination(std::string& destination);
    unsigned long chooseServerSession(const std::string& destination);
    unsigned long obtainServerSession(const std::string& destination);
    unsigned long forwardRequest();
    unsigned long finishTransaction(unsigned long e);
    void clearRecoveredErrors();
    unsigned long runLogoutScripts(unsigned long e);
    // Lets the held server session go: idle when keep is true, else disconnected; detaches first.
    void releaseServerSession(bool keep);
    void loadEchoResponse();
    bool echoing() const { return m_echoMode != 0; }

    CServerSessions* const m_pool;                   // borrowed; outlives the session
    std::shared_ptr<CServerSession> m_serverSession; // shared with the pool
    std::string m_previousDestination;
    CRules* m_rules = nullptr;
    CTxLog* m_txLog = nullptr;
    int m_firstRequest = 1;
    unsigned long m_responseError = 0;
    std::string m_responseErrorText;
    int m_sslVerify = 0;     // verify the client's certificate
    std::string m_sslCaFile; // the CA it must chain to

private:
    bool m_counted = false; // run() counted this session among the running ones

    static int activeSessions; // guarded by activeSessionMutex
    static kvt::Mutex activeSessionMutex;
};
