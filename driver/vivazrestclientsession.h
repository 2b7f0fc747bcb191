// driver/vivazrestclientsession.h -- CVivazRestClientSession: one office request as a JSON POST over
// HTTP(S): read the body, check path and members, answer with the envelope as JSON or an error page;
// with the count of a listener's sessions still alive, which the session keeps up to date.
#pragma once

#include "driver/restheaderscan.h"
#include "driver/soap/soapcontext.h"
#include "driver/vivazclientsession.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct soap;

// The REST sessions of one listener that still exist, in all and per client address. The sessions
// write to the listener's logger and use its pool up to the last line of their destructors, so the
// listener waits here before either goes. Shared by the listener and its sessions.
class RestSessionCount {
public:
    // Where a client stands against its share of the listener's connections.
    enum class Share {
        within,       // it holds fewer sessions than its share: the connection is served
        reached,      // it holds its share; the first refusal since it last held fewer
        stillReached, // it holds its share and was refused before
    };

    void enter(const std::string& client);
    // A session ends: it leaves the count, and client's share unless it left that already.
    void leave(const std::string& client, bool holdsShare);
    // A session answers its client, whose connection ends with the answer: client may open another,
    // though the session lives on.
    void leaveShare(const std::string& client);
    // True once no session is left; false when limit passed first.
    bool waitUntilNone(std::chrono::milliseconds limit);
    // True once fewer than most sessions are left; false when limit passed first.
    bool waitUntilBelow(int most, std::chrono::milliseconds limit);
    // Where client stands against share sessions.
    Share shareOf(const std::string& client, int share);

private:
    struct Client {
        int live = 0;         // its sessions that have not answered yet
        bool refused = false; // refused since it last held fewer than its share
    };

    void dropClient(const std::string& client);

    std::mutex m_mutex;             // guards m_live and m_clients; a leaf lock
    std::condition_variable m_left; // signalled whenever m_live drops
    int m_live = 0;
    std::map<std::string, Client> m_clients; // only clients with a live session
};

// Holds one place in a RestSessionCount for the lifetime of the object (none without a count).
// The session's first base, so the place is given back only after every other part of the
// session, logging destructors included, is gone. The client's share is given back earlier, when
// the answer goes out: a session's last steps after its answer (the pause before its destination
// session is let go) hold no connection of the client's.
class RestSessionSlot {
public:
    // client: the connection's peer address, the key of its share.
    RestSessionSlot(std::shared_ptr<RestSessionCount> count, std::string client);
    ~RestSessionSlot();
    RestSessionSlot(const RestSessionSlot&) = delete;
    RestSessionSlot& operator=(const RestSessionSlot&) = delete;

protected:
    // The answer is going out and the connection ends with it: the client's share no longer counts
    // this session. Given back before the last byte, so that an office may send its next claim as
    // soon as it has this answer; an answer fits the socket's buffer, so a client that does not read
    // it holds nothing.
    void answering();

private:
    std::shared_ptr<RestSessionCount> m_count;
    std::string m_client;
    bool m_holdsShare = true;
};

// Serves exactly one request of one connection on its own detached thread, then deletes itself
// and with it the connection's context (a copy of the listener's, owned here). The TLS handshake,
// when the listener serves TLS, runs first on this thread; it and the request's header must be
// done within [Listener] HeaderTimeout of the session's creation (the accept), the body within
// ReadWriteTimeout: a client that sends nothing, or its header a byte now and then, is soon gone. Any failure after the request was read
// is still answered with HTTP 200 and an envelope of status 1001; only a request that cannot be
// read (400) or a wrong path (404) gets an HTML page.
class CVivazRestClientSession : private RestSessionSlot, public CVivazClientSession {
public:
    // count: the listener's count of live sessions, or null.
    CVivazRestClientSession(struct soap* connection, int sessionId, CLogger* log, CConfig* cfg, const char* section,
                            CServerSessions* pool, std::shared_ptr<RestSessionCount> count = nullptr);
    ~CVivazRestClientSession() override;

    // The request cycle; an exception escaping it is logged at level 2 and ends this request
    // only (see the .cpp).
    void run() override;
    // The TLS handshake when the connection is TLS, within the header's time: 0, or 7000 +
    // gSOAP's error (then the connection is dropped without an answer).
    unsigned long authenticateClient() override;
    // Reads the HTTP request: 1033 when it cannot be read, its header is late or malformed (see
    // RestHeaderScan), is no POST, is larger than [Listener]
    // MaxRequestSize, does not match its Content-Length, has a Content-Encoding, a transfer coding
    // other than chunked or two framings, is not JSON or nests deeper than 64 levels; 1055 for
    // another path than [Listener] Path; 1034 without "input" and "destination". On 0 the input
    // envelope holds the request in code page 850 and the destination id is set.
    unsigned long recvRequestMsg() override;
    // The error page for a failed receive, else the JSON answer; 1001 when the answer could not
    // be written (a SOAP fault then goes out instead).
    unsigned long sendResponseMsg() override;

private:
    // How the request says where its body ends.
    enum class Framing {
        none,    // neither header seen (yet)
        length,  // Content-Length
        chunked, // Transfer-Encoding: chunked
    };

    static int mysend(struct soap* connection, const char* bytes, size_t length);
    static size_t myrecv(struct soap* connection, char* buffer, size_t size);
    static int checkHeader(struct soap* connection, const char* key, const char* value);

    // Receives from the connection while the header arrives: within the header's deadline, each
    // byte checked; 0 (the end of the request) once the deadline passed or the header is refused.
    size_t receiveHeader(char* buffer, size_t size);
    bool headerLate() const;
    // The header's time left as a gSOAP time-out (negative: microseconds), at least a microsecond.
    int headerTimeLeft() const;
    void logReceived(const char* bytes, size_t length);
    unsigned long readBody(std::string& body);
    void releaseConnection();
    void endConnection();
    void sendPage(int status, const char* page);
    bool sentErrorPage(unsigned long code);
    // The JSON answer {"output": envelope in UTF-8}, HTTP 200; false when it could not be sent.
    bool sendEnvelope(const std::string& envelope);
    // After an exception, before any byte of an answer went out.
    void answerFailure();
    std::string configuredDestination(const std::string& requested);

    CSoapContext m_soapContext;                                        // the connection, until answered
    int (*m_savedSend)(struct soap*, const char*, size_t);             // the context's own send
    size_t (*m_savedRecv)(struct soap*, char*, size_t);                // the context's own receive
    int (*m_savedParseHeader)(struct soap*, const char*, const char*); // the context's header reader
    unsigned long m_receiveError = 0;                                  // why the last receive failed
    Framing m_framing = Framing::none;                                 // of the request being read
    RestHeaderScan m_headerScan;                                       // of the request being read
    bool m_headerRefused = false;                                      // late or malformed, and logged
    std::chrono::steady_clock::time_point m_headerDeadline;            // handshake and header done by then
    bool m_answerStarted = false;                                      // an answer has begun to go out
};
