// driver/vivaz_batch.cpp -- CVivaz's batch loop: passes over the submission directories, one request
// file at a time through an inline file session, and the moves of request and answer files.
//
// A submission's state is in its file names (R/D = root directory / destination id, defaults shown):
//   input.S                 request waiting
//   input.S + _utput.S      being handled (or a guard: see closeFiles)
//   _nput.S + _utput.S      request handled, answer not yet published (a crash between two renames)
//   _nput.S + output.S      done
// A request is only ever submitted while its temporary answer did not exist before the pass: the
// temporary answer is created exclusively first, so any leftover of it keeps the claim from going
// to the insurer twice until someone removes it.
#include "driver/vivaz.h"

#include "driver/vivazfileclientsession.h"
#include "relay/session/serversessions.h"
#include "relay/sighandle/sighandle.h"
#include "relay/string_utils/string_utils.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kOpenInputTries = 4;
const unsigned long kOpenInputPauseMs = 250;
const int kCannotCreateAnswer = 1001;
const int kCannotOpenRequest = 1033;

// The rename of a file is durable only once its directory is synced.
int syncDirectory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// "_" followed by base without its first character, then "." and the suffix.
std::string hiddenName(const std::string& base, const std::string& suffix)
{
    return "_" + (base.empty() ? std::string() : base.substr(1)) + "." + suffix;
}

} // namespace

void CVivaz::sleep(unsigned long ms)
{
    pause(ms > 999999 ? (ms / 1000) * 1000 : ms);
}

std::string CVivaz::tempOutputPath(const CSubmissionEntry& entry) const
{
    return m_rootDir + "/" + entry.destinationId + "/" + hiddenName(m_outputFilename, entry.suffix);
}

std::string CVivaz::handledInputPath(const CSubmissionEntry& entry) const
{
    return m_rootDir + "/" + entry.destinationId + "/" + hiddenName(m_inputFilename, entry.suffix);
}

void CVivaz::run()
{
    std::unique_ptr<CServerSessions> pool = createSubmissionPool();
    for (;;) {
        runPass(*pool);
        if (terminating() != 0) {
            logLine(logInfo, stringfmt("Signal %d received\n", signal_number.load()));
            break;
        }
        for (long step = 0; step < m_sleepSeconds && terminating() == 0; ++step)
            sleep(1000);
    }
    // Idle destination sessions of the loop end under their monitors; the destructor waits for them.
    pool->terminateSessions();
}

void CVivaz::runPass(CServerSessions& pool)
{
    std::list<CSubmissionEntry> entries;
    getSubmissions(entries);
    m_foundCount = static_cast<int>(entries.size());
    m_processedCount = 0;
    m_succeededCount = 0;
    if (m_foundCount > 0)
        logLine(logDebug, stringfmt("Found %d input", m_foundCount) + (m_foundCount == 1 ? "" : "s"));

    while (terminating() == 0 && !entries.empty()) {
        CSubmissionEntry& entry = entries.front();
        if (openFiles(entry) == 0) {
            ++m_processedCount;
            if (submit(entry, pool))
                ++m_succeededCount;
            closeFiles(entry);
        }
        entries.pop_front();
        sleep(m_submissionPauseMs);
    }

    if (m_processedCount > 0)
        logLine(logInfo, stringfmt("Processed %d transaction", m_processedCount) +
                             (m_processedCount == 1 ? "" : "s") +
                             stringfmt(": %d succeeded", m_succeededCount) +
                             stringfmt(", %d failed", m_processedCount - m_succeededCount));
}

bool CVivaz::submit(CSubmissionEntry& entry, CServerSessions& pool)
{
    bool succeeded = false;
    bool ended = false;
    std::unique_ptr<CVivazFileClientSession> session;
    try {
        session = std::make_unique<CVivazFileClientSession>(entry, m_currentSessionId, m_log, &m_config, "Main",
                                                            &pool);
        session->run();
        ended = true;
        succeeded = session->getPropertyStr("submissionStatus") == "0";
    } catch (...) {
        logLine(logError, "File session for " + entry.inputPath + " ended by an exception");
    }

    // A session that ended without writing its answer (an exception, or a failure before the
    // request cycle) still owes the office an envelope.
    if (entry.tempOutputFile != nullptr && std::ftell(entry.tempOutputFile) == 0) {
        std::string sequence = "0";
        try {
            if (session)
                sequence = session->getPropertyStr("sequence");
        } catch (...) {
        }
        writeFailureEnvelope(entry, sequence);
        succeeded = false;
    }
    return ended && succeeded;
}

void CVivaz::writeFailureEnvelope(CSubmissionEntry& entry, const std::string& sequence)
{
    const std::string envelope = sequence + ",1001," + entry.suffix + ",";
    // A failed write leaves the stream's error flag set; closeFiles then publishes nothing.
    if (std::fwrite(envelope.data(), 1, envelope.size(), entry.tempOutputFile) != envelope.size())
        logLine(logError, "Failure writing to output file " + entry.outputPath);
    else
        logLine(logInfo, stringfmt("Wrote %lu bytes to output file ", static_cast<unsigned long>(envelope.size())) +
                             entry.outputPath);
}

void CVivaz::getSubmissions(std::list<CSubmissionEntry>& list)
{
    list.clear();
    for (const std::string& id : m_destinations)
        getSubmissions(list, id);
}

void CVivaz::getSubmissions(std::list<CSubmissionEntry>& list, const std::string& destinationId)
{
    DIR* dir = ::opendir((m_rootDir + "/" + destinationId).c_str());
    if (dir == nullptr)
        return;
    const std::string marker = m_inputFilename + ".";
    while (const dirent* found = ::readdir(dir)) {
        const std::string name = found->d_name;
        if (name.find(marker) == std::string::npos)
            continue;
        list.emplace_back(destinationId, name.substr(name.rfind('.') + 1));
    }
    ::closedir(dir);
}

int CVivaz::openFiles(CSubmissionEntry& entry)
{
    const std::string dir = m_rootDir + "/" + entry.destinationId;
    entry.inputPath = dir + "/" + m_inputFilename + "." + entry.suffix;
    entry.outputPath = dir + "/" + m_outputFilename + "." + entry.suffix;
    const std::string temp = tempOutputPath(entry);
    entry.status = 0;

    // Exclusive: an existing temporary answer means the claim is being, or may have been, submitted.
    const int tempFd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int createError = errno;
    if (tempFd >= 0) {
        entry.tempOutputFile = ::fdopen(tempFd, "wb+");
        if (entry.tempOutputFile == nullptr) {
            createError = errno;
            ::close(tempFd);
            ::unlink(temp.c_str());
        }
    }
    if (entry.tempOutputFile == nullptr) {
        if (createError == EEXIST)
            logLine(logError, "Temporary output file " + temp + " already exists. Are other VIVAZ instances running?");
        else
            logLine(logError, "Couldn't create temporary output file " + temp);
        entry.status = kCannotCreateAnswer;
        return entry.status;
    }

    int inputFd = -1;
    for (int attempt = 0; attempt < kOpenInputTries && inputFd < 0; ++attempt) {
        inputFd = ::open(entry.inputPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (inputFd < 0) {
            logLine(logWarning, "Couldn't open input file " + entry.inputPath + ", trying again");
            sleep(kOpenInputPauseMs);
        }
    }
    if (inputFd >= 0) {
        entry.inputFile = ::fdopen(inputFd, "rb");
        if (entry.inputFile == nullptr)
            ::close(inputFd);
    }
    if (entry.inputFile == nullptr) {
        logLine(logError, "Couldn't open input file " + entry.inputPath + ". Is ZUV monitoring this directory?");
        std::fclose(entry.tempOutputFile);
        entry.tempOutputFile = nullptr;
        ::unlink(temp.c_str());
        entry.status = kCannotOpenRequest;
    }
    return entry.status;
}

// The answer is made durable and checked before anything moves; only a whole answer is published.
//  - Answer incomplete (a write, flush, sync or close failed): nothing moves. The request and the
//    temporary answer stay; the latter guards the request from a second submission (every pass
//    reports it as existing) until someone removes it.
//  - Request cannot be moved: the answer is published under its final name by a second link and
//    the temporary answer stays as the guard, since the request still has its waiting name.
//  - A crash between moving the request and the answer leaves _nput.S and _utput.S: never
//    submitted again, the answer waits under its temporary name.
void CVivaz::closeFiles(CSubmissionEntry& entry)
{
    const std::string temp = tempOutputPath(entry);
    const std::string handled = handledInputPath(entry);
    const bool answerWhole = finishAnswer(entry, temp);
    if (entry.inputFile != nullptr) {
        std::fclose(entry.inputFile);
        entry.inputFile = nullptr;
    } else {
        return;
    }
    if (!answerWhole) {
        logLine(logError, "Output file " + temp + " is incomplete and was not published; " + entry.inputPath +
                              " is not submitted again while it exists");
        return;
    }
    if (::rename(entry.inputPath.c_str(), handled.c_str()) != 0) {
        logLine(logError, "Couldn't rename input file " + entry.inputPath + " to " + handled);
        publishKeepingGuard(entry, temp);
    } else if (::rename(temp.c_str(), entry.outputPath.c_str()) != 0) {
        logLine(logError, "Couldn't rename output file " + temp + " to " + entry.outputPath);
    }
    const int rc = syncDirectory(m_rootDir + "/" + entry.destinationId);
    if (rc != 0)
        logLine(logError, stringfmt("Error %d syncing directory ", rc) + m_rootDir + "/" + entry.destinationId);
}

bool CVivaz::finishAnswer(CSubmissionEntry& entry, const std::string& temp)
{
    FILE* answer = entry.tempOutputFile;
    entry.tempOutputFile = nullptr;
    if (answer == nullptr)
        return false;
    // The error flag says that an earlier write of the session came up short.
    bool whole = std::ferror(answer) == 0;
    int error = 0;
    if (std::fflush(answer) != 0)
        error = errno;
    else if (::fsync(::fileno(answer)) != 0)
        error = errno;
    if (std::fclose(answer) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        if (m_log != nullptr)
            m_log->write(logError, stringfmt("Error %d closing temporary output file ", error) + temp);
        whole = false;
    }
    return whole;
}

void CVivaz::publishKeepingGuard(CSubmissionEntry& entry, const std::string& temp)
{
    if (::unlink(entry.outputPath.c_str()) != 0 && errno != ENOENT)
        logLine(logError, "Couldn't remove old output file " + entry.outputPath);
    if (::link(temp.c_str(), entry.outputPath.c_str()) != 0)
        logLine(logError, "Couldn't link output file " + temp + " to " + entry.outputPath);
    logLine(logError, "Kept " + temp + " so that " + entry.inputPath +
                          " is not submitted again; remove both once the answer is collected");
}
