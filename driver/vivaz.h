// driver/vivaz.h -- CVivaz: the claims driver's application: its defaults and settings, the
// destinations, the version banner, libcurl's process-wide state and the batch loop over the
// submission directories.
#pragma once

#include "driver/submissionentry.h"
#include "driver/submissionwatch.h"
#include "relay/relay/relay.h"

#include <istream>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CServerSessions;
class CVivazFileClientSession;

// One object per process, made by main. Everything here runs on the main thread except what the
// framework's listener threads call (getNextSessionId, terminating, onListenerFinal, ...).
//
// libcurl's global state lives as long as this object: initialised by the constructor and cleaned
// up by the destructor only after every listener has stopped and every client and server session
// thread has ended, since a session may be downloading a revocation list until then.
class CVivaz : public CRelay {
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
    // framework's result.
    int configure(int argc, const char** argv) override;
    // Takes the session id of every file submission, then the framework's initialize.
    int initialize() override;

    // Appends the id of every section named "Destination..." (any case), blanks trimmed.
    void getDestinations();
    // Empties list, then scans the directory of every destination; a request file not seen again
    // is forgotten by the completeness watch.
    void getSubmissions(std::list<CSubmissionEntry>& list);
    // Appends one destination's complete request files (see CSubmissionWatch); an unreadable
    // directory adds nothing, silently.
    void getSubmissions(std::list<CSubmissionEntry>& list, const std::string& destinationId);
    // Sets the entry's paths, creates the temporary answer exclusively, reserves room in it for the
    // largest answer and opens the request. Returns the entry's status: 0 with both files open;
    // 1001 or 1033 with none (the request is left for a later pass); 1034 when the request is
    // refused (no regular file, or larger than MaxInputFileSize): only the temporary answer is
    // open, and the request is to be answered as failed and moved aside with closeFiles.
    int openFiles(CSubmissionEntry& entry);
    // Finishes the answer (flushed, cut to what was written, synced, closed and checked), then moves
    // the request to its handled name and the answer to its final name. See the comment in the
    // source for what a failure or a crash between the steps leaves behind.
    void closeFiles(CSubmissionEntry& entry);
    // Pauses ms milliseconds; a value above 999999 in whole seconds.
    void sleep(unsigned long ms);

    const std::vector<std::string>& getDestinationList() const { return m_destinations; }
    const std::string& getRootDir() const { return m_rootDir; }
    int getCurrentSessionId() const { return m_currentSessionId; }
    int getFoundCount() const { return m_foundCount; }
    int getProcessedCount() const { return m_processedCount; }
    int getSucceededCount() const { return m_succeededCount; }

    // The temporary answer's path for an entry whose paths are set: "_" + the answer base name
    // without its first character + "." + suffix, beside the request.
    std::string tempOutputPath(const CSubmissionEntry& entry) const;
    // The handled request's path: "_" + the request base name without its first character + "." +
    // suffix.
    std::string handledInputPath(const CSubmissionEntry& entry) const;

protected:
    // The batch loop's own pool of destination sessions; tests give other transports.
    virtual std::unique_ptr<CServerSessions> createSubmissionPool();
    // Longest wait at shut-down for session threads to end before libcurl is cleaned up, in ms.
    // Not virtual: the destructor waits through stop().
    unsigned long sessionStopLimitMs() const { return 5000; }

    // One pass: scan, handle every entry found unless a terminating signal comes, log the summary.
    void runPass(CServerSessions& pool);
    // Runs one file session inline; true when it succeeded (status "0" and no exception).
    bool submit(CSubmissionEntry& entry, CServerSessions& pool);
    // The failure envelope into the temporary answer: after a session that ended without writing its
    // answer, and for a refused request.
    void writeFailureEnvelope(CSubmissionEntry& entry, const std::string& sequence);
    // True when the request file named requestName in the open directory dirFd is complete.
    bool isRequestComplete(int dirFd, const std::string& destinationId, const std::string& requestName);
    // Creates the temporary answer exclusively; false (logged) when it exists or cannot be made.
    bool createTempAnswer(CSubmissionEntry& entry, const std::string& temp);
    // Reserves room for the largest answer; false (logged, the temporary answer removed) without it.
    bool reserveAnswer(CSubmissionEntry& entry, const std::string& temp);
    // Closes and removes the temporary answer.
    void discardTempAnswer(CSubmissionEntry& entry, const std::string& temp);
    // Flushes, cuts, syncs and closes the temporary answer; true when all of it reached the file.
    bool finishAnswer(CSubmissionEntry& entry, const std::string& temp);
    // The answer that could not be written, at level 1 with its whole text, so it is never lost.
    void logLostAnswer(const CSubmissionEntry& entry, const std::string& temp);
    // The request could not be moved: the answer gets its final name as a second link and the
    // temporary answer stays, so the request is never submitted again.
    void publishKeepingGuard(CSubmissionEntry& entry, const std::string& temp);

    void logLine(logLevel level, const std::string& text, std::istream* data = nullptr);

    std::string m_inputFilename;
    std::string m_outputFilename;
    std::string m_rootDir;
    long m_sleepSeconds = 0;
    unsigned long m_submissionPauseMs = 500; // after each request file; [Main] SubmissionPause
    off_t m_maxInputFileSize = 0;            // largest request file read, in bytes
    CSubmissionWatch m_watch;                // what the scans saw of each request file
    int m_foundCount = 0;
    int m_processedCount = 0;
    int m_succeededCount = 0;
    std::vector<std::string> m_destinations; // in the configuration's section order
    int m_currentSessionId = 0;              // carried by every file submission

private:
    // True when every client and server session thread ended within sessionStopLimitMs.
    bool waitForSessionThreads();

    bool m_curlReady = false;
};
