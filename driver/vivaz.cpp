// driver/vivaz.cpp -- CVivaz: defaults, the driver's settings, destinations, version banner,
// libcurl's global state, the application's place in the framework's life cycle, and the batch loop:
// passes over the submission directories, one request file at a time through an inline file
// session, and the moves of request and answer files.
//
// A submission's state is in its file names (R/D = root directory / destination id, defaults shown):
//   input.S                 request waiting
//   input.S + _utput.S      being handled (or a guard: see closeFiles)
//   _nput.S + _utput.S      request handled, answer not yet published (a crash between two renames)
//   _nput.S + output.S      done
// A request is only ever submitted while its temporary answer did not exist before the pass: the
// temporary answer is created exclusively first, so any leftover of it keeps the claim from going
// to the insurer twice until someone removes it. Room for the largest answer is reserved in it
// before the claim goes out, so that an answer is never lost to a full file system.
//
// A request file is taken only once it is complete (CSubmissionWatch), and read only when it is a
// regular file of at most [Main] MaxInputFileSize bytes; anything else is answered as failed and
// moved aside like a handled request, without a byte of it read or sent.
#include "driver/vivaz.h"

#include "driver/msgzuv.h"
#include "driver/requestfile.h"
#include "driver/vivazerr.h"
#include "driver/vivazfileclientsession.h"
#include "driver/vivazlistener.h"
#include "driver/vivazserversessions.h"
#include "relay/fileio/fileutil.h"
#include "relay/relayerr/relayerr.h"
#include "relay/session/clientsession.h"
#include "relay/session/serversession.h"
#include "relay/session/serversessions.h"
#include "relay/sighandle/sighandle.h"
#include "relay/string_utils/string_utils.h"
#include "relay/thread/thread.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

const char* const kMain = "Main";
const char* const kListener = "Listener";
const char* const kGlobal = "";

const char* const kShortName = "VIVAZ";
const char* const kDescription = "Vivaz Service Bridge";
const char* const kVersion = "2.0.3.2";
const char* const kCopyright = "Copyright (c) Vivaz developers. All rights reserved.";

const size_t kDestinationPrefixLength = 11; // "Destination"
const off_t kDefaultMaxInputFileSize = 10485760;

struct Default {
    const char* section;
    const char* key;
    const char* value;
};

// Written over the framework's defaults before the configuration file is read; keys match without
// regard to case, so "LogLevel" replaces the framework's "logLevel".
const Default kDefaults[] = {
    {kGlobal, "LogDir", ""},
    {kGlobal, "LogLevel", "4"},
    {kGlobal, "LogFile", "vivaz.log"},
    {kGlobal, "LogMaxSize", "512000"},
    {kGlobal, "ApplicationName", "VIVAZ"},
    {kGlobal, "ApplicationDesc", "Vivaz Service Bridge"},
    {kGlobal, "Version", "2.0.3.2"},
    {kGlobal, "ReadWriteTimeout", "60"},
    {kGlobal, "ConnectTimeout", "20"},
    {kGlobal, "DetectParseErrors", "0"},
    {kGlobal, "WS-Addressing", "1"},
    {kGlobal, "WS-Security", "0"},
    {kGlobal, "ProviderOidPrefix", "2.16.840.1.113883.3.20.1."},
    {kGlobal, "OfficeOidPrefix", "2.16.840.1.113883.3.20.2."},
    {kGlobal, "CertificateExportRetries", "5"},
    {kGlobal, "CertificateExportRetrySleep", "500"},
    {kListener, "Port", "9000"},
    {kListener, "Path", "/dentalClaim"},
    {kListener, "CertificateCN", "CDA Network Security"},
    {kListener, "LogFile", "vivaz_rest.log"},
    {kMain, "RootDir", "."},
    {kMain, "DumpMsgBuffers", "0"},
    {kMain, "InputFilename", "input"},
    {kMain, "OutputFilename", "output"},
    {kMain, "PayloadType", "CDAnet"},
    {kMain, "ProxyServer", ""},
    {kMain, "ProxyPort", "0"},
    {kMain, "ProxyUserId", ""},
    {kMain, "ProxyPassword", ""},
    {kMain, "SleepSeconds", "1"},
    // Bytes; far above the largest CDAnet message, so that only a file that is no claim is refused.
    {kMain, "MaxInputFileSize", "10485760"},
    {kMain, "MaxRetries", "1"},
    {kMain, "CrlRefreshDelay", "86400"},
    {kMain, "KeyStoreFile", "providerkeys"},
    // A setting, not a secret of the code: every installation sets its own in vivaz.conf.
    {kMain, "KeyStorePassword", "Tq4Rm7Lw2Zx"},
    {kMain, "CaKeyStoreFile", "cacerts"},
};

// The directory of the program's path: the text before its last '/' or '\'; "." without either.
std::string programDirectory(const char* program)
{
    const std::string path = program != nullptr ? program : "";
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

const int kOpenInputTries = 4;
const unsigned long kOpenInputPauseMs = 250;
const int kCannotCreateAnswer = VIVAZ_GENERAL_ERROR;
const int kCannotOpenRequest = VIVAZ_READ_INPUT_ERROR;
const int kRefusedRequest = VIVAZ_REQUEST_INVALID;

// The largest answer: the envelope's header (a sequence of at most 6 digits, a status of at most 4,
// the suffix and 3 commas) and the largest CDAnet message, whose length field has 5 digits.
const off_t kLargestCdanetMessage = 99999;
const off_t kLargestHeaderWithoutSuffix = 6 + 4 + 3;

off_t largestAnswer(const std::string& suffix)
{
    return kLargestCdanetMessage + kLargestHeaderWithoutSuffix + static_cast<off_t>(suffix.size());
}

// "_" followed by base without its first character, then "." and the suffix.
std::string hiddenName(const std::string& base, const std::string& suffix)
{
    return "_" + (base.empty() ? std::string() : base.substr(1)) + "." + suffix;
}

} // namespace

CVivaz::CVivaz()
{
    // Once per process, before any thread that could download a revocation list exists.
    m_curlReady = curl_global_init(0) == CURLE_OK;
}

// Order matters: listeners first (their threads call this object), then the session threads they
// started, then the logger and socket layer, and libcurl last, so no revocation-list download can
// still be running when its global state goes. A session thread that outlives the wait keeps
// libcurl alive for the rest of the process rather than risk a clean-up under it.
CVivaz::~CVivaz()
{
    const bool ended = CVivaz::stop(); // this class's own: a subclass's override is gone by now
    cleanup();
    if (m_curlReady && ended)
        curl_global_cleanup();
}

bool CVivaz::stop()
{
    const bool listenersEnded = CRelay::stop();
    return waitForSessionThreads() && listenersEnded;
}

bool CVivaz::waitForSessionThreads()
{
    const unsigned long stepMs = 50;
    unsigned long waited = 0;
    while (CClientSession::getActiveSessionCount() > 0 || CServerSession::getActiveSessionCount() > 0) {
        if (waited >= sessionStopLimitMs()) {
            logLine(logError, "Session threads still running at shut-down; libcurl is left initialised");
            return false;
        }
        kvt::Thread::sleep(stepMs);
        waited += stepMs;
    }
    return true;
}

CListener* CVivaz::createListener()
{
    return new CVivazListener(this);
}

void CVivaz::setConfigDefaults()
{
    CRelay::setConfigDefaults();
    m_config.setFileName(setFilePath("vivaz.conf", ""));
    for (const Default& d : kDefaults)
        m_config.setValue(d.section, d.key, d.value);
}

std::string CVivaz::copyrightMessage()
{
    char text[512];
    // NOLINTNEXTLINE(cert-err33-c): a longer banner is only cut
    std::snprintf(text, sizeof text, "%s - %s\nVersion %s built %s %s\n%s", kShortName, kDescription, kVersion,
                  __DATE__, __TIME__, kCopyright);
    std::string banner = text;
    // The compiler pads a one-digit day with a blank ("Jan  9 2024").
    const size_t doubleBlank = banner.find("  ");
    if (doubleBlank != std::string::npos)
        banner.erase(doubleBlank, 1);
    return banner;
}

int CVivaz::configure(int argc, const char** argv)
{
    const int result = CRelay::configure(argc, argv);

    m_sleepSeconds = m_config.getValueInt(kMain, "SleepSeconds");
    m_submissionPauseMs = m_config.getValueMs(kMain, "SubmissionPause", m_submissionPauseMs);
    // A request file is complete once unchanged for a pause between passes, and at least a second.
    m_watch.setSettle(std::chrono::seconds(std::max(m_sleepSeconds, 1L)));
    m_maxInputFileSize = static_cast<off_t>(m_config.getValueInt(kMain, "MaxInputFileSize"));
    if (m_maxInputFileSize <= 0)
        m_maxInputFileSize = kDefaultMaxInputFileSize;
    m_inputFilename = m_config.getValueStr(kMain, "InputFilename");
    if (m_inputFilename.empty())
        m_inputFilename = "input";
    m_outputFilename = m_config.getValueStr(kMain, "OutputFilename");
    if (m_outputFilename.empty())
        m_outputFilename = "output";

    m_rootDir = m_config.getValueStr(kMain, "RootDir");
    if ((m_rootDir.empty() || m_rootDir == ".") && argc > 0) {
        m_rootDir = programDirectory(argv[0]);
        m_config.setValue(kMain, "RootDir", m_rootDir);
    }
    if (m_config.getValueStr(kMain, "LogDir").empty())
        m_config.setValue(kMain, "LogDir", m_rootDir);

    m_minSessionId = static_cast<int>(m_config.getValueInt(kMain, "SessionIdMin"));
    m_maxSessionId = static_cast<int>(m_config.getValueInt(kMain, "SessionIdMax"));

    getDestinations();
    return result;
}

void CVivaz::getDestinations()
{
    for (std::string name = m_config.getFirstSectionName(); !name.empty(); name = m_config.getNextSectionName()) {
        if (name.size() < kDestinationPrefixLength ||
            strcmpi(name.substr(0, kDestinationPrefixLength).c_str(), "Destination") != 0)
            continue;
        m_destinations.push_back(alltrim(name.substr(kDestinationPrefixLength)));
    }
}

int CVivaz::initialize()
{
    m_currentSessionId = getNextSessionId();
    return CRelay::initialize();
}

std::unique_ptr<CServerSessions> CVivaz::createSubmissionPool()
{
    return std::make_unique<CVivazServerSessions>(m_log, &m_config);
}

void CVivaz::logLine(logLevel level, const std::string& text, std::istream* data)
{
    if (m_log != nullptr)
        m_log->write(level, text, data, m_currentSessionId);
}

// ---- the batch loop -----------------------------------------------------------------------------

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
        const int status = openFiles(entry);
        if (status == 0) {
            ++m_processedCount;
            if (submit(entry, pool))
                ++m_succeededCount;
            closeFiles(entry);
        } else if (status == kRefusedRequest) {
            ++m_processedCount;
            writeFailureEnvelope(entry, "0");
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
        if (CMsgEnvelope* answer = session->getOutputMsg())
            entry.answer = answer->str();
    } catch (...) {
        logLine(logError, "File session for " + entry.inputPath + " ended by an exception");
    }

    // A session that ended without writing its answer (an exception, or a failure before the
    // request cycle) still owes the office an envelope. One whose write failed keeps what it could
    // not write as the answer, for closeFiles to log in full.
    if (entry.tempOutputFile != nullptr && std::ftell(entry.tempOutputFile) == 0 &&
        std::ferror(entry.tempOutputFile) == 0) {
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
    CMsgZuv zuv(m_currentSessionId, m_log, &m_config, "Main");
    zuv.setProperty("sequence", sequence, 0);
    zuv.setProperty("status", std::to_string(VIVAZ_GENERAL_ERROR), 0);
    zuv.setProperty("suffix", entry.suffix, 0);
    zuv.generate();
    const std::string envelope = zuv.str();
    entry.answer = envelope;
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
    m_watch.beginScan();
    for (const std::string& id : m_destinations)
        getSubmissions(list, id);
    m_watch.endScan();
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
        const std::string suffix = name.substr(name.rfind('.') + 1);
        if (isRequestComplete(::dirfd(dir), destinationId, marker + suffix))
            list.emplace_back(destinationId, suffix);
    }
    ::closedir(dir);
}

bool CVivaz::isRequestComplete(int dirFd, const std::string& destinationId, const std::string& requestName)
{
    struct stat status {};
    // A request gone since the listing has nothing to wait for: opening it says what became of it.
    if (::fstatat(dirFd, requestName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    return m_watch.isComplete(destinationId + "/" + requestName, status);
}

int CVivaz::openFiles(CSubmissionEntry& entry)
{
    const std::string dir = m_rootDir + "/" + entry.destinationId;
    entry.inputPath = dir + "/" + m_inputFilename + "." + entry.suffix;
    entry.outputPath = dir + "/" + m_outputFilename + "." + entry.suffix;
    const std::string temp = tempOutputPath(entry);
    entry.status = 0;

    if (!createTempAnswer(entry, temp) || !reserveAnswer(entry, temp)) {
        entry.status = kCannotCreateAnswer;
        return entry.status;
    }

    RequestFileOpening request;
    for (int attempt = 0; attempt < kOpenInputTries; ++attempt) {
        request = openRequestFile(entry.inputPath, m_maxInputFileSize);
        if (request.file != nullptr || !request.refusal.empty())
            break;
        logLine(logWarning, "Couldn't open input file " + entry.inputPath + ", trying again");
        sleep(kOpenInputPauseMs);
    }
    if (!request.refusal.empty()) {
        // Answered as failed and moved aside by the caller, so that no later pass sees it again.
        logLine(logError, "Input file " + entry.inputPath + " refused: " + request.refusal +
                              "; it is answered as failed and not submitted");
        entry.status = kRefusedRequest;
    } else if (request.file == nullptr) {
        logLine(logError, "Couldn't open input file " + entry.inputPath + ". Is ZUV monitoring this directory?");
        discardTempAnswer(entry, temp);
        entry.status = kCannotOpenRequest;
    } else {
        entry.inputFile = request.file;
        entry.inputSize = request.size;
    }
    return entry.status;
}

// Exclusive: an existing temporary answer means the claim is being, or may have been, submitted.
bool CVivaz::createTempAnswer(CSubmissionEntry& entry, const std::string& temp)
{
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
    if (entry.tempOutputFile != nullptr)
        return true;
    if (createError == EEXIST)
        logLine(logError, "Temporary output file " + temp + " already exists. Are other VIVAZ instances running?");
    else
        logLine(logError, "Couldn't create temporary output file " + temp);
    return false;
}

// Without the room for its answer the claim waits in its directory for a later pass: an answer
// that could not be written after the insurer took the claim would be lost to the office.
bool CVivaz::reserveAnswer(CSubmissionEntry& entry, const std::string& temp)
{
    const off_t size = largestAnswer(entry.suffix);
    const int rc = ::posix_fallocate(::fileno(entry.tempOutputFile), 0, size);
    if (rc == 0)
        return true;
    std::string reason; // strerror is not safe in threads
    GetRelayBaseErrorText(static_cast<unsigned long>(rc), "", reason);
    logLine(logError, stringfmt("Couldn't reserve %lld bytes for temporary output file ", static_cast<long long>(size)) +
                          temp + stringfmt(" (error %d: ", rc) + reason + "); " + entry.inputPath +
                          " is tried again in a later pass");
    discardTempAnswer(entry, temp);
    return false;
}

void CVivaz::discardTempAnswer(CSubmissionEntry& entry, const std::string& temp)
{
    std::fclose(entry.tempOutputFile); // NOLINT(cert-err33-c): the discarded answer is unlinked next
    entry.tempOutputFile = nullptr;
    ::unlink(temp.c_str());
}

// The answer is made durable and checked before anything moves; only a whole answer is published.
//  - Answer incomplete (a write, flush, truncation, sync or close failed): nothing moves and the
//    answer is logged in full. The request and the temporary answer stay; the latter guards the
//    request from a second submission (every pass reports it as existing) until someone removes it.
//  - Request cannot be moved: the answer is published under its final name by a second link and
//    the temporary answer stays as the guard, since the request still has its waiting name.
//  - A crash between moving the request and the answer leaves _nput.S and _utput.S: never
//    submitted again, the answer waits under its temporary name.
// A refused request was never opened, and is moved the same way.
void CVivaz::closeFiles(CSubmissionEntry& entry)
{
    const std::string temp = tempOutputPath(entry);
    const std::string handled = handledInputPath(entry);
    const bool answerWhole = finishAnswer(entry, temp);
    const bool requestHeld = entry.inputFile != nullptr || entry.status == kRefusedRequest;
    if (entry.inputFile != nullptr) {
        std::fclose(entry.inputFile); // NOLINT(cert-err33-c): the request was only read
        entry.inputFile = nullptr;
    }
    if (!requestHeld)
        return;
    if (!answerWhole) {
        logLine(logError, "Output file " + temp + " is incomplete and was not published; " + entry.inputPath +
                              " is not submitted again while it exists");
        logLostAnswer(entry, temp);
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
    off_t written = -1;
    if (std::fflush(answer) != 0 || (written = ::ftello(answer)) < 0)
        error = errno; // NOLINT(bugprone-branch-clone): each step keeps the errno of its own failure
    // The room reserved beyond the answer goes back.
    else if (::ftruncate(::fileno(answer), written) != 0)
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

void CVivaz::logLostAnswer(const CSubmissionEntry& entry, const std::string& temp)
{
    std::istringstream text(entry.answer);
    logLine(logCritical,
            stringfmt("Answer of %lu bytes for ", static_cast<unsigned long>(entry.answer.size())) +
                entry.inputPath + " could not be written to " + temp + "; it follows in full:",
            &text);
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
