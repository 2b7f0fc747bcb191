// relay/session/session.cpp -- CSession: status rule, error recording, message buffers, dumps, paths.
#include "relay/session/session.h"

#include "relay/fileio/atomicfile.h"
#include "relay/relayerr/relayerr.h"
#include "relay/string_utils/clock.h"
#include "relay/string_utils/string_utils.h"
#include "relay/thread/mutex.h"
#include "relay/xsocket/errortext.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {

// Codes up to this one are logged as warnings (level 3), later ones as errors (level 2).
const unsigned long kLastWarningLevelCode = 5998;
// Longest dump file name; a longer one is refused rather than cut, since a cut name could point
// into another directory.
const size_t kMaxDumpFileName = 255;
// Dumps of one name, session id and start second; beyond that a dump is given up (and logged).
const int kMaxDumpCopies = 9999;

// The status rule from session.h as a table: a step to the same status is refused too, which
// leaves it unchanged anyway. For example, active to timed out is refused, so only an idle session
// can time out.
bool allowedStep(sessionStatus from, sessionStatus to)
{
    switch (from) {
    case sessionIdle:
        return to == sessionActive || to == sessionTimedOut || to == sessionDisconnecting;
    case sessionActive:
        return to == sessionIdle || to == sessionDisconnecting;
    case sessionTimedOut:
        return to == sessionDisconnecting || to == sessionDisconnected;
    case sessionDisconnecting:
        return to == sessionDisconnected;
    case sessionDisconnected:
        return false;
    }
    // Reached only for a value outside the enum, such as a cast int; such a status can never
    // change.
    return false;
}

} // namespace

// A null section becomes the empty string. The start time taken here later names this session's
// dump files.
CSession::CSession(int sessionId, CLogger* log, CConfig* cfg, const char* section)
    : m_sessionId(sessionId),
      m_startTime(relayclock::now()),
      m_section(section != nullptr ? section : ""),
      m_log(log),
      m_cfg(cfg)
{
    if (m_log != nullptr) m_log->write(logTrace, "CSession::CSession()", nullptr, sessionId);
}

CSession::~CSession()
{
    // In the destructor the derived parts are already gone, so only the base version can run; the
    // qualified call makes that explicit. A derived override must free its own buffers itself.
    CSession::destroyMsgBuffers();
}

unsigned long CSession::createMsgBuffers()
{
    // setMsgBuffers requires the earlier buffers to be gone, so they are freed before the new ones
    // are installed.
    destroyMsgBuffers();
    const int id = getSessionId();
    const char* name = m_section.c_str();
    // The argument order is input payload, input envelope, output payload, output envelope, as
    // setMsgBuffers expects. Each part gets this session's id, logger, configuration and section.
    setMsgBuffers(std::make_unique<CPayload>(id, m_log, m_cfg, name),
                  std::make_unique<CMsgEnvelope>(id, m_log, m_cfg, name),
                  std::make_unique<CPayload>(id, m_log, m_cfg, name),
                  std::make_unique<CMsgEnvelope>(id, m_log, m_cfg, name));
    return 0;
}

void CSession::destroyMsgBuffers()
{
    writeLog(logTrace, "CSession::destroyMsgBuffers()", nullptr);
    // Each envelope is freed before the payload it wraps, so no envelope is left pointing at a
    // freed payload.
    m_inputMsg.reset();
    m_inputPayload.reset();
    m_outputMsg.reset();
    m_outputPayload.reset();
}

void CSession::setMsgBuffers(std::unique_ptr<CPayload> inputPayload, std::unique_ptr<CMsgEnvelope> inputMsg,
                             std::unique_ptr<CPayload> outputPayload, std::unique_ptr<CMsgEnvelope> outputMsg)
{
    m_inputPayload = std::move(inputPayload);
    m_inputMsg = std::move(inputMsg);
    m_outputPayload = std::move(outputPayload);
    m_outputMsg = std::move(outputMsg);
    // A payload whose envelope is null stays unattached.
    if (m_inputMsg) m_inputMsg->setPayload(m_inputPayload.get());
    if (m_outputMsg) m_outputMsg->setPayload(m_outputPayload.get());
}

unsigned long CSession::connectDb()
{
    return setError(0, "", "");
}

std::string CSession::getConfigFilePath(std::string name)
{
    writeLog(logTrace, "CSession::getConfigFilePath(" + name + ")", nullptr);
    std::string result = name;
    // Names starting with '/', '\' or '.' are taken as they stand. With config
    // "/etc/relay/relay.ini" and name "keys.pem", the candidate is "/etc/relay/keys.pem". A
    // backslash is looked for only when the config path has no '/'. A config path with neither
    // gives no candidate, and name is returned as is.
    if (!name.empty() && name[0] != '/' && name[0] != '\\' && name[0] != '.') {
        const std::string configFile = m_cfg != nullptr ? m_cfg->getFileName() : std::string();
        std::string candidate;
        size_t cut = configFile.rfind('/');
        if (cut != std::string::npos) {
            candidate = configFile.substr(0, cut) + "/" + name;
        } else if ((cut = configFile.rfind('\\')) != std::string::npos) {
            candidate = configFile.substr(0, cut) + "\\" + name;
        }
        // The candidate replaces name only when it can be read. Otherwise name is kept, relative
        // to the working directory.
        if (!candidate.empty() && ::access(candidate.c_str(), R_OK) == 0) result = candidate;
    }
    writeLog(logTrace, "Using filepath: " + result, nullptr);
    return result;
}

unsigned long CSession::configure()
{
    return 0;
}

sessionStatus CSession::setStatus(sessionStatus status)
{
    kvt::MutexLock lock(m_mutex);
    // A refused step is dropped silently. Callers learn the outcome only from the returned status.
    if (allowedStep(m_status, status)) m_status = status;
    return m_status;
}

sessionStatus CSession::getStatus()
{
    kvt::MutexLock lock(m_mutex);
    return m_status;
}

int CSession::isTerminating()
{
    kvt::MutexLock lock(m_mutex);
    return m_status == sessionDisconnecting || m_status == sessionDisconnected ? 1 : 0;
}

void CSession::setDestinationId(std::string destinationId)
{
    m_destinationId = std::move(destinationId);
}

std::string CSession::getDestinationId()
{
    writeLog(logTrace, "CSession::getDestinationId()", nullptr);
    std::string destination = m_destinationId;
    if (destination.empty()) {
        if (m_echoMode != 0)
            destination = "Echo";
        else if (m_cfg != nullptr)
            destination = m_cfg->getValueStr(m_section.c_str(), "Destination");
    }
    // The resolve failure becomes the code answered to the client. This base setResponseError
    // ignores it; derived sessions keep it.
    if (getError() == RELAY_CANNOT_RESOLVE_DESTINATION) setResponseError(RELAY_CANNOT_RESOLVE_DESTINATION, "");
    return destination;
}

void CSession::setSessionId(int sessionId)
{
    // This line is logged with the new id before the lock is taken, so the session's mutex is
    // never held while the logger writes.
    if (m_log != nullptr) m_log->write(logTrace, "CSession::setSessionId()", nullptr, sessionId);
    kvt::MutexLock lock(m_mutex);
    m_sessionId = sessionId;
}

int CSession::getSessionId()
{
    kvt::MutexLock lock(m_mutex);
    return m_sessionId;
}

void CSession::clearMsgBuffers()
{
    // An envelope's erase is used when there is one; the bare payload's erase only when there is
    // none.
    if (m_inputMsg)
        m_inputMsg->erase();
    else if (m_inputPayload)
        m_inputPayload->erase();
    if (m_outputMsg)
        m_outputMsg->erase();
    else if (m_outputPayload)
        m_outputPayload->erase();
}

// The file name is made of our own values only (configured directory, session id, start time, a
// count and the caller's fixed name), so nothing a peer sends can choose where a dump goes.
void CSession::dumpMsgBuffer(std::string name, CBufStream* buffer)
{
    // Without a configuration, or with DumpMsgBuffers at 0, nothing is written and nothing is
    // logged.
    if (m_cfg == nullptr || m_cfg->getValueInt(m_section.c_str(), "DumpMsgBuffers") == 0) return;
    std::string dir = m_cfg->getValueStr(m_section.c_str(), "DumpDir");
    // DumpDir wins over DumpDirectory. With neither set, dumps go to the working directory.
    if (dir.empty()) dir = m_cfg->getValueStr(m_section.c_str(), "DumpDirectory");
    std::string prefix;
    if (name.empty() || name[0] != '/') prefix = dir.empty() ? "./" : dir + "/";

    char id[16];
    // The id is padded to four digits: 7 gives "0007", while 12345 stays "12345".
    std::snprintf(id, sizeof id, "%04d", getSessionId()); // NOLINT(cert-err33-c): any int fits
    const std::string stamp = timestampStr(static_cast<long>(m_startTime), "%04d%02d%02d%02d%02d%02d");

    // A dump never replaces another: sessions that share an id and a start second (the batch
    // loop's claims, a reused destination session) count on in the time part, "<stamp>-2", ...
    std::string fileName;
    int rc = EEXIST;
    // For id 7, stamp S and name "req", the first try is "0007_S_req", then "0007_S-2_req" and so
    // on while the name exists. Any other result, success included, ends the loop. After 9999
    // taken names the dump is abandoned.
    for (int copy = 1; rc == EEXIST && copy <= kMaxDumpCopies; ++copy) {
        const std::string time = copy == 1 ? stamp : stamp + "-" + std::to_string(copy);
        fileName = prefix + id + "_" + time + "_" + name;
        // Preset so that an overlong name ends the loop and is reported as a failure without any
        // write.
        rc = ENAMETOOLONG;
        if (fileName.size() <= kMaxDumpFileName)
            rc = writeNewFileAtomically(fileName, buffer != nullptr ? buffer->str() : std::string(), 0600);
    }
    if (rc == 0)
        writeLog(logDebug, "Dumped message buffer " + fileName, nullptr);
    else
        writeLog(logWarning, "Failed dumping message to " + fileName.substr(0, kMaxDumpFileName), nullptr);
}

void CSession::setProcessorType(std::string processorType)
{
    m_processorType = std::move(processorType);
}

std::string CSession::getProcessorType()
{
    return m_processorType;
}

std::string CSession::getDatabaseSection()
{
    return m_databaseSection;
}

CLogger* CSession::getLog()
{
    return m_log;
}

CConfig* CSession::getCfg()
{
    return m_cfg;
}

CTxLog* CSession::getTxLog()
{
    return nullptr;
}

long CSession::getIdleTime()
{
    return m_idleTime;
}

int CSession::isConnected()
{
    return 0;
}

unsigned long CSession::setError(unsigned long code, std::string argument, std::string detail)
{
    // The cast matches %ld, whatever width unsigned long has.
    if (code != 0) writeLog(logTrace, stringfmt("CSession::setError(%ld)", static_cast<long>(code)), nullptr);
    // The error is recorded first so that the logged text is m_errorMsg. Code 0 also clears the
    // message and writes nothing.
    recordError(code, code != 0 ? GetRelayErrorMsg(code, argument, 1) : std::string());
    if (code == 0) return 0;
    CBufStream details;
    details << detail;
    // The stream is rewound so the logger dumps detail from its start.
    details.seekg(0);
    // For example, 5998 is logged as a warning and 5999 as an error.
    writeLog(code <= kLastWarningLevelCode ? logWarning : logError, m_errorMsg, &details);
    return m_error;
}

void CSession::recordError(unsigned long code, std::string message)
{
    m_error = code;
    m_errorMsg = std::move(message);
}

unsigned long CSession::getError()
{
    return m_error;
}

std::string CSession::getErrorMsg()
{
    return m_errorMsg;
}

void CSession::writeLog(logLevel level, std::string text, std::istream* data)
{
    // The level first: a dropped line must not take the session's lock for its id.
    if (m_log != nullptr && level <= m_log->getLevel()) m_log->write(level, text, data, getSessionId());
}

// The base executeScript runs nothing, so both script hooks return 0 here.
unsigned long CSession::executeLoginScript()
{
    return executeScript(m_loginScript, 0);
}

unsigned long CSession::executeLogoutScript()
{
    return executeScript(m_logoutScript, 0);
}

unsigned long CSession::executeScript(std::string /*path*/, int /*checkOnly*/)
{
    return 0;
}

void CSession::disconnect() {}

unsigned long CSession::startTx()
{
    return 0;
}

unsigned long CSession::preCommitTx()
{
    return 0;
}

unsigned long CSession::commitTx()
{
    return 0;
}

unsigned long CSession::rollbackTx()
{
    return 0;
}

std::string CSession::getPropertyStr(const char* name)
{
    // Even "destinationId" and "processorType" give an empty string until the buffers exist.
    if (name == nullptr || !m_inputPayload) return std::string();
    // The name is matched regardless of case, so "DESTINATIONID" matches too.
    if (strcmpi(name, "destinationId") == 0) return m_destinationId;
    if (strcmpi(name, "processorType") == 0) return m_processorType;
    // Index 0 selects the first occurrence of the property in the input payload.
    return m_inputPayload->getPropertyStr(name, 0);
}

CPayload* CSession::getPayload()
{
    // Here the payload of a session is its input payload.
    return getInputPayload();
}

CPayload* CSession::getInputPayload()
{
    return m_inputPayload.get();
}

CPayload* CSession::getOutputPayload()
{
    return m_outputPayload.get();
}

CMsgEnvelope* CSession::getInputMsg()
{
    return m_inputMsg.get();
}

CMsgEnvelope* CSession::getOutputMsg()
{
    return m_outputMsg.get();
}

unsigned long CSession::setResponseError(unsigned long /*code*/, std::string /*text*/)
{
    return 0;
}
