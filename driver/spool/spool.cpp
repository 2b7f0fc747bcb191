// driver/spool/spool.cpp -- CSpool: the pass, the file sessions run inline, the failure envelope and
// the exception barrier around each request.
#include "driver/spool/spool.h"

#include "driver/msgzuv.h"
#include "driver/vivazerr.h"
#include "driver/vivazfileclientsession.h"
#include "relay/session/serversessions.h"
#include "relay/string_utils/string_utils.h"

#include <cstdio>
#include <memory>
#include <utility>

CSpool::CSpool(CSpoolSettings settings, CSpoolHost& host)
    : m_settings(std::move(settings)), m_host(host), m_scan(m_settings, host), m_files(m_settings, host)
{
}

void CSpool::runPass(CServerSessions& pool)
{
    std::list<CSubmissionEntry> entries;
    scan(entries);
    m_foundCount = static_cast<int>(entries.size());
    m_processedCount = 0;
    m_succeededCount = 0;
    if (m_foundCount > 0)
        logQuietly(logDebug, stringfmt("Found %d input", m_foundCount) + (m_foundCount == 1 ? "" : "s"));

    while (!m_host.spoolStopping() && !entries.empty()) {
        handle(entries.front(), pool);
        entries.pop_front();
        m_host.spoolPause(m_settings.submissionPauseMs);
    }
    logSummary();
}

void CSpool::scan(std::list<CSubmissionEntry>& entries)
{
    try {
        getSubmissions(entries);
    } catch (...) {
        logQuietly(logError, "Scan of the submission directories ended by an exception; the pass handles what it "
                             "found");
    }
}

void CSpool::logSummary()
{
    if (m_processedCount > 0)
        logQuietly(logInfo, stringfmt("Processed %d transaction", m_processedCount) +
                                (m_processedCount == 1 ? "" : "s") + stringfmt(": %d succeeded", m_succeededCount) +
                                stringfmt(", %d failed", m_processedCount - m_succeededCount));
}

void CSpool::handle(CSubmissionEntry& entry, CServerSessions& pool)
{
    bool counted = false;
    try {
        const int status = openFiles(entry);
        if (status != 0 && status != CSubmissionFiles::kRefusedRequest) return;
        ++m_processedCount;
        counted = true;
        if (!entry.tempOutputFile) return; // refused where no answer can be named, and already moved aside
        bool succeeded = false;
        if (status == CSubmissionFiles::kRefusedRequest)
            writeFailureEnvelope(entry, "0");
        else
            succeeded = submit(entry, pool);
        // An answer the office cannot find under its name is a failure, whatever it says.
        if (closeFiles(entry) && succeeded) ++m_succeededCount;
    } catch (...) {
        logQuietly(logError, "Handling of " + entry.inputPath + " ended by an exception");
        if (finishAfterException(entry) && !counted) ++m_processedCount;
    }
}

// The temporary answer is the claim's guard. Still open, it ends the request properly: a request
// never opened was never submitted, so it waits for a later pass; any other gets the failure
// envelope unless its answer was written, and is closed as usual. Already closed (the exception
// came while the files were moved), it stays wherever closeFiles left it, and keeps the claim from
// a second submission if it is still there.
bool CSpool::finishAfterException(CSubmissionEntry& entry)
{
    if (!entry.tempOutputFile) return false;
    try {
        if (!entry.inputFile && entry.status != CSubmissionFiles::kRefusedRequest) {
            m_files.discardTempAnswer(entry);
            return false;
        }
        if (answerUnwritten(entry)) writeFailureEnvelope(entry, "0");
        closeFiles(entry);
        return true;
    } catch (...) {
        logQuietly(logError, "Answering " + entry.inputPath +
                                 " after an exception failed; its temporary answer "
                                 "keeps it from a second submission");
        return true;
    }
}

void CSpool::logQuietly(logLevel level, const std::string& text) noexcept
{
    try {
        spoolLogLine(m_host, level, text);
    } catch (...) {
    }
}

bool CSpool::answerUnwritten(const CSubmissionEntry& entry)
{
    return entry.tempOutputFile && std::ftell(entry.tempOutputFile.get()) == 0 &&
           std::ferror(entry.tempOutputFile.get()) == 0;
}

bool CSpool::submit(CSubmissionEntry& entry, CServerSessions& pool)
{
    bool succeeded = false;
    bool ended = false;
    std::unique_ptr<CVivazFileClientSession> session;
    try {
        session = std::make_unique<CVivazFileClientSession>(entry, m_host.spoolSessionId(), m_host.spoolLog(),
                                                            m_host.spoolConfig(), "Main", &pool);
        session->run();
        ended = true;
        succeeded = session->getPropertyStr("submissionStatus") == "0";
        if (CMsgEnvelope* answer = session->getOutputMsg()) entry.answer = answer->str();
    } catch (...) {
        spoolLogLine(m_host, logError, "File session for " + entry.inputPath + " ended by an exception");
    }

    // A session that ended without writing its answer (an exception, or a failure before the
    // request cycle) still owes the office an envelope. One whose write failed keeps what it could
    // not write as the answer, for closeFiles to log in full.
    if (answerUnwritten(entry)) {
        std::string sequence = "0";
        try {
            if (session) sequence = session->getPropertyStr("sequence");
        } catch (...) {
        }
        writeFailureEnvelope(entry, sequence);
        succeeded = false;
    }
    return ended && succeeded;
}

void CSpool::writeFailureEnvelope(CSubmissionEntry& entry, const std::string& sequence)
{
    CMsgZuv zuv(m_host.spoolSessionId(), m_host.spoolLog(), m_host.spoolConfig(), "Main");
    zuv.setProperty("sequence", sequence, 0);
    zuv.setProperty("status", std::to_string(VIVAZ_GENERAL_ERROR), 0);
    zuv.setProperty("suffix", entry.suffix, 0);
    zuv.generate();
    const std::string envelope = zuv.str();
    entry.answer = envelope;
    // A failed write leaves the stream's error flag set; closeFiles then publishes nothing.
    if (std::fwrite(envelope.data(), 1, envelope.size(), entry.tempOutputFile.get()) != envelope.size())
        spoolLogLine(m_host, logError, "Failure writing to output file " + entry.outputPath);
    else
        spoolLogLine(m_host, logInfo,
                     stringfmt("Wrote %lu bytes to output file ", static_cast<unsigned long>(envelope.size())) +
                         entry.outputPath);
}
