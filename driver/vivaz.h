// driver/vivaz.h -- CVivaz: the claims driver's application: its defaults and settings, the
// destinations, the version banner, libcurl's process-wide state and the batch loop, whose passes
// over the submission directories the spool (driver/spool/) makes.
#pragma once

#include "driver/spool/spool.h"
#include "driver/spool/spoolhost.h"
#include "relay/relay/relay.h"

#include <chrono>
#include <istream>
#include <memory>
#include <string>
#include <vector>

class CServerSessions;

// One object per process, made by main. Everything here runs on the main thread except what the
// framework's listener threads call (getNextSessionId, terminating, onListenerFinal, ...).
//
// libcurl's global state lives as long as this object: initialised by the constructor and cleaned
// up by the destructor only after every listener has stopped and every client and server session
// thread has ended, since a session may be downloading a revocation list until then.
class CVivaz : public CRelay, private CSpoolHost {
public:
    CVivaz();
    ~CVivaz() override;

    // The listeners, then the client and server session threads they started (each bounded):
    // true when all have ended.
    bool stop() override;
    // The REST listener.
    CListener* createListener() override;
    // The framework's defaults, then the driver's (configuration file "vivaz.conf").
    void setConfigDefaults() override;
    // The version banner (built-in texts, not the configured ones).
    std::string copyrightMessage() override;
    // The batch loop: passes over the submission directories until a terminating signal.
    void run() override;
    // The framework's configure, then the driver's settings whatever its result; returns the
    // framework's result, or 0 (error EINVAL) when checkSettings refuses the configuration.
    int configure(int argc, const char** argv) override;
    // Takes the session id of every file submission, then the framework's initialize.
    int initialize() override;
    // Warns of the listener settings the REST listener ignores, then starts the listeners.
    int startListeners() override;

    // Appends the id of every section named "Destination..." (any case), blanks trimmed.
    void getDestinations();
    // Pauses ms milliseconds; a value above 999999 in whole seconds.
    void sleep(unsigned long ms);

    const std::vector<std::string>& getDestinationList() const { return m_destinations; }
    const std::string& getRootDir() const { return m_rootDir; }
    int getCurrentSessionId() const { return m_currentSessionId; }
    // The counters of the current (or last) pass.
    int getFoundCount() { return spool().getFoundCount(); }
    int getProcessedCount() { return spool().getProcessedCount(); }
    int getSucceededCount() { return spool().getSucceededCount(); }

protected:
    // 1 when the configuration passes the start-up checks (see settingscheck.h); else 0, with the
    // reason on standard error and at level 1 in the log (a line of the log for each of its lines),
    // and EINVAL as the error: the process then ends before it detaches.
    int checkSettings();
    // The batch loop's own pool of destination sessions; tests give other transports.
    virtual std::unique_ptr<CServerSessions> createSubmissionPool();
    // Longest wait at shut-down for session threads to end before libcurl is cleaned up, in ms.
    // Not virtual: the destructor waits through stop().
    unsigned long sessionStopLimitMs() const { return 5000; }

    // One pass of the spool.
    void runPass(CServerSessions& pool);
    // The spool, made on first use from the settings read by configure.
    CSpool& spool();

    void logLine(logLevel level, const std::string& text, std::istream* data = nullptr);

    std::string m_inputFilename;
    std::string m_outputFilename;
    std::string m_rootDir;
    long m_sleepSeconds = 0;
    unsigned long m_submissionPauseMs = 500;  // after each request file; [Main] SubmissionPause
    off_t m_maxInputFileSize = 0;             // largest request file read, in bytes
    std::chrono::milliseconds m_settle{1000}; // how long a request file must stay unchanged
    std::vector<std::string> m_destinations;  // in the configuration's section order
    int m_currentSessionId = 0;               // carried by every file submission

private:
    // True when every client and server session thread ended within sessionStopLimitMs.
    bool waitForSessionThreads();

    // The spool's hooks.
    CLogger* spoolLog() override { return m_log; }
    CConfig* spoolConfig() override { return &m_config; }
    int spoolSessionId() override { return m_currentSessionId; }
    void spoolPause(unsigned long ms) override { sleep(ms); }
    bool spoolStopping() override { return terminating() != 0; }

    std::unique_ptr<CSpool> m_spool;
    bool m_curlReady = false;
};
