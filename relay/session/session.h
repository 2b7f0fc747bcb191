// relay/session/session.h -- CSession: the state and hooks shared by every client and server session:
// id, status rule, error recording, message buffers, message dumps and log lines.
#pragma once

#include "relay/config/config.h"
#include "relay/logger/logger.h"
#include "relay/msgpart/bufstream.h"
#include "relay/msgpart/msgenvelope.h"
#include "relay/msgpart/payload.h"
#include "relay/thread/mutex.h"

#include <ctime>
#include <istream>
#include <memory>
#include <string>
#include <utility>

// A session's status. Changes go through CSession::setStatus, which allows only these steps:
// idle -> active, timed out or disconnecting; active -> idle or disconnecting; timed out ->
// disconnecting or disconnected; disconnecting -> disconnected. Disconnected is final.
enum sessionStatus : int {
    sessionIdle = 0,          // kept open between requests, watched by an idle monitor
    sessionActive = 1,        // serving a client; every session starts here
    sessionTimedOut = 2,      // its idle time passed without a new request
    sessionDisconnecting = 3, // being closed, or its pool is ending
    sessionDisconnected = 4,  // closed; the pool may destroy it
};

// A transaction log a client session may keep. This system keeps none: the hooks only pass a null
// pointer around, and the class is never defined.
class CTxLog;

// The common base of client and server sessions. Each session belongs to the thread that serves
// its requests; only the status and the session id may be read and changed from other threads (a
// pool or an idle monitor), and only through the operations that take the session's mutex.
// The logger and the configuration are borrowed and must outlive the session; the four message
// buffers are owned and die with it.
class CSession {
public:
    // log may be null (no log lines); cfg must not be. section names the configuration section the
    // session reads its settings from; it is kept at full length.
    CSession(int sessionId, CLogger* log, CConfig* cfg, const char* section);
    virtual ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // Replaces the four message buffers with new plain ones (input and output payload, each wrapped
    // in an envelope). Product sessions override it to make their own payloads. 0 or an error.
    virtual unsigned long createMsgBuffers();
    // Deletes the buffers: input envelope, input payload, output envelope, output payload.
    virtual void destroyMsgBuffers();
    // Database hook: the framework has no database; clears the error and returns 0.
    virtual unsigned long connectDb();
    // name as it stands when it starts with '/', '\\' or '.'; otherwise the same name beside the
    // configuration file when that can be read, else name unchanged.
    virtual std::string getConfigFilePath(std::string name);

    // Reads the session's settings; 0 here.
    virtual unsigned long configure();
    // Applies the status rule above under the mutex; a refused change leaves the status as it was.
    // Returns the status after the call.
    virtual sessionStatus setStatus(sessionStatus status);
    virtual sessionStatus getStatus();
    // 1 while disconnecting or disconnected.
    virtual int isTerminating();
    virtual void setDestinationId(std::string destinationId);
    // The explicit destination id, else "Echo" in echo mode, else the section's Destination. May be
    // empty. When the session's error is 6019 at that point, the response error is set to it.
    virtual std::string getDestinationId();
    virtual void setSessionId(int sessionId);
    // Not virtual, as writeLog: the destructor logs through them.
    int getSessionId();
    // Clears the error state of the input and output messages (their envelopes, else their
    // payloads); the texts stay.
    virtual void clearMsgBuffers();
    // Writes buffer (null: nothing) to "<dir>/<id>_<start time>_<name>" when the section's
    // DumpMsgBuffers is on; when that name is taken, "<start time>-2", "-3", ... in its place. The
    // file is private to the daemon's user (mode 0600), appears whole, and never replaces or writes
    // through anything at its name. Never changes the session's error.
    virtual void dumpMsgBuffer(std::string name, CBufStream* buffer);
    virtual void setProcessorType(std::string processorType);
    virtual std::string getProcessorType();
    virtual std::string getDatabaseSection();
    virtual CLogger* getLog();
    virtual CConfig* getCfg();
    // Null: the framework keeps no transaction log.
    virtual CTxLog* getTxLog();
    virtual long getIdleTime();
    virtual int isConnected();

    // Records code (0 clears it) with its text "Error (%ld): ..." or "Warning (%ld): ..." built
    // from argument, and logs that text with detail hex-dumped after it: codes up to 5998 at level
    // 3, from 5999 at level 2. Every code is recorded, warnings too. Returns code.
    virtual unsigned long setError(unsigned long code, std::string argument, std::string detail);
    virtual unsigned long getError();
    virtual std::string getErrorMsg();
    // One log line with this session's id; data (may be null) is hex-dumped after it.
    void writeLog(logLevel level, std::string text, std::istream* data);

    virtual unsigned long executeLoginScript();
    virtual unsigned long executeLogoutScript();
    // Scripts need a connection: the base runs none and returns 0.
    virtual unsigned long executeScript(std::string path, int checkOnly);
    virtual void disconnect();

    // Transaction hooks: 0 each.
    virtual unsigned long startTx();
    virtual unsigned long preCommitTx();
    virtual unsigned long commitTx();
    virtual unsigned long rollbackTx();

    // "destinationId" and "processorType" (any case) from the session, any other name from the input
    // payload (first occurrence). Empty for a null name or before the buffers exist.
    virtual std::string getPropertyStr(const char* name);
    virtual CPayload* getPayload();
    virtual CPayload* getInputPayload();
    virtual CPayload* getOutputPayload();
    virtual CMsgEnvelope* getInputMsg();
    virtual CMsgEnvelope* getOutputMsg();
    // The code to answer the client with; client and server sessions keep it. 0 here.
    virtual unsigned long setResponseError(unsigned long code, std::string text);

protected:
    // Records code (0 clears it) and its text as the session's error without writing a line: for a
    // product's setError that has logged the error in its own words, so each error is logged once.
    void recordError(unsigned long code, std::string message);

public:
    // Keeps token alive for as long as the session exists, its base part included. An owner that
    // lends the session its logger or pool hands it a use token (CUseTracker) and waits for it
    // before freeing them.
    void holdUseToken(std::shared_ptr<void> token) { m_useToken = std::move(token); }

private:
    // Declared first so that it is released last, after every line the session's destruction
    // writes to its logger.
    std::shared_ptr<void> m_useToken;

protected:
    // Installs new message buffers (any may be null), attaching each payload to its envelope. The
    // earlier buffers must have been destroyed first (destroyMsgBuffers).
    void setMsgBuffers(std::unique_ptr<CPayload> inputPayload, std::unique_ptr<CMsgEnvelope> inputMsg,
                       std::unique_ptr<CPayload> outputPayload, std::unique_ptr<CMsgEnvelope> outputMsg);
    const std::string& getSection() const { return m_section; }
    time_t getStartTime() const { return m_startTime; }

    // Settings that the derived configure() reads; used only by the session's own thread.
    long m_idleTime = 0;    // seconds the session may wait for more work
    int m_echoMode = 0;     // non-zero: answer locally instead of forwarding
    std::string m_echoFile; // content of the echo answer
    std::string m_processorType;
    std::string m_databaseSection;
    std::string m_destinationId; // set explicitly; see getDestinationId()
    std::string m_loginScript;
    std::string m_logoutScript;

    // Guards m_status and m_sessionId here; derived sessions guard more with it (a server
    // session's client link). A pool takes its own mutex before this one, never the reverse; the
    // logger's mutex is never held while taking it.
    kvt::Mutex m_mutex;

private:
    unsigned long m_error = 0;
    std::string m_errorMsg;
    int m_sessionId;          // guarded by m_mutex
    const time_t m_startTime; // names the dump files
    const std::string m_section;
    sessionStatus m_status = sessionActive; // guarded by m_mutex
    CLogger* const m_log;                   // borrowed; may be null
    CConfig* const m_cfg;                   // borrowed
    std::unique_ptr<CPayload> m_inputPayload;
    std::unique_ptr<CPayload> m_outputPayload;
    std::unique_ptr<CMsgEnvelope> m_inputMsg;  // wraps m_inputPayload
    std::unique_ptr<CMsgEnvelope> m_outputMsg; // wraps m_outputPayload
};
