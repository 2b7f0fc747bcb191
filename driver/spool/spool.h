// driver/spool/spool.h -- CSpool: one pass of the batch loop over the submission directories.
#pragma once

#include "driver/spool/spoolhost.h"
#include "driver/spool/spoolscan.h"
#include "driver/spool/spoolsettings.h"
#include "driver/spool/submissionentry.h"
#include "driver/spool/submissionfiles.h"

#include <list>
#include <string>

class CServerSessions;

// Scans, then handles the request files found one at a time through an inline file session, and
// moves request and answer to their final names. Owned by the application, which runs the passes
// on its main thread; the host outlives the spool.
//
// Nothing that goes wrong with one request ends the pass, nor the thread: an exception while its
// files are opened, submitted or closed is caught around that request, which then gets the failure
// answer when its temporary answer is still open (or waits for a later pass when its request was
// never opened); an exception in the scan ends the scan, and the pass handles what was found.
class CSpool {
public:
    CSpool(CSpoolSettings settings, CSpoolHost& host);
    CSpool(const CSpool&) = delete;
    CSpool& operator=(const CSpool&) = delete;

    // One pass: scan, handle every entry found unless a terminating signal comes, log the summary.
    void runPass(CServerSessions& pool);

    // See CSpoolScan.
    void getSubmissions(std::list<CSubmissionEntry>& list) { m_scan.getSubmissions(list); }
    // See CSubmissionFiles.
    int openFiles(CSubmissionEntry& entry) { return m_files.openFiles(entry); }
    bool closeFiles(CSubmissionEntry& entry) { return m_files.closeFiles(entry); }
    // Runs one file session inline; true when it succeeded (status "0" and no exception). A
    // session that ended without writing its answer leaves the failure envelope in its place.
    bool submit(CSubmissionEntry& entry, CServerSessions& pool);

    int getFoundCount() const { return m_foundCount; }
    int getProcessedCount() const { return m_processedCount; }
    int getSucceededCount() const { return m_succeededCount; }

private:
    // Opens, submits (or answers a refused request as failed) and closes one entry, within the
    // exception barrier. It succeeded only when its answer said so and got its final name.
    void handle(CSubmissionEntry& entry, CServerSessions& pool);
    // After an exception: see the class comment. True when the request was answered (or its
    // answer attempted), so that it counts as processed.
    bool finishAfterException(CSubmissionEntry& entry);
    // The failure envelope into the temporary answer: after a session that ended without writing its
    // answer, and for a refused request.
    void writeFailureEnvelope(CSubmissionEntry& entry, const std::string& sequence);
    // True when nothing was written to the entry's open temporary answer.
    static bool answerUnwritten(const CSubmissionEntry& entry);
    void scan(std::list<CSubmissionEntry>& entries);
    // A line of the pass itself, or of the barrier: a logger that throws loses the line, nothing else.
    void logQuietly(logLevel level, const std::string& text) noexcept;
    void logSummary();

    const CSpoolSettings m_settings; // before the collaborators that keep a reference to it
    CSpoolHost& m_host;
    CSpoolScan m_scan;
    CSubmissionFiles m_files;
    int m_foundCount = 0; // the counters of the current (or last) pass
    int m_processedCount = 0;
    int m_succeededCount = 0;
};
