// driver/vivazserversession.cpp -- CVivazServerSession: version choice, request building, request
// format and error rules of the driver's destination session.
#include "driver/vivazserversession.h"

#include "driver/vivazerr.h"
#include "relay/config/config.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/relayerr/relayerr.h"
#include "relay/session/clientsession.h"
#include "relay/string_utils/string_utils.h"

#include <memory>

namespace {

// Read from the [Main] section of the configuration, whatever destination section this session
// uses.
constexpr const char* kMainSection = "Main";
constexpr long kDefaultMaxCrlSize = 4L * 1024 * 1024; // [Main] MaxCrlSize, bytes

// 2, 3 or 4 for "cdanet2".."cdanet4" in any case; 0 for anything else.
int versionOf(const std::string& name)
{
    // Matching is on the upper-cased name, so "Cdanet3" gives 3, while "cdanet", "cdanet5" or an
    // empty name give 0.
    const std::string u = upper(name);
    if (u == "CDANET2") return 2;
    if (u == "CDANET3") return 3;
    if (u == "CDANET4") return 4;
    return 0;
}

} // namespace

CVivazServerSession::CVivazServerSession(std::string destinationId, int sessionId, CLogger* log, CConfig* cfg,
                                         const char* section)
    : CServerSession(std::move(destinationId), sessionId, log, cfg, section)
{
}

CVivazServerSession::~CVivazServerSession() = default;

unsigned long CVivazServerSession::configure()
{
    // The base is configured first; on its failure its code is returned unchanged and no [Main]
    // setting is read.
    const unsigned long rc = CServerSession::configure();
    if (rc != 0) return rc;
    CConfig* cfg = getCfg();
    m_rootDir = cfg->getValueStr(kMainSection, "RootDir");
    m_proxyServer = cfg->getValueStr(kMainSection, "ProxyServer");
    m_proxyUserId = cfg->getValueStr(kMainSection, "ProxyUserId");
    m_proxyPassword = cfg->getValueStr(kMainSection, "ProxyPassword");
    m_proxyPort = static_cast<int>(cfg->getValueInt(kMainSection, "ProxyPort"));
    m_readWriteTimeout = static_cast<int>(cfg->getValueInt(kMainSection, "ReadWriteTimeout"));
    m_connectTimeout = static_cast<int>(cfg->getValueInt(kMainSection, "ConnectTimeout"));
    // A revocation list of the network is some kilobytes; the limit only keeps a distribution point
    // that sends without end from filling the root directory. Not set (or not positive): the default.
    const long maxCrlSize = cfg->getValueInt(kMainSection, "MaxCrlSize");
    m_maxCrlSize = maxCrlSize > 0 ? maxCrlSize : kDefaultMaxCrlSize;
    return rc;
}

std::string CVivazServerSession::chooseVersionName()
{
    // A Payload value in the session's section always wins; the office request's Version is
    // consulted only when that value is empty. Example: Payload empty and request Version 2 gives
    // "cdanet2"; Version 3, no client or no input payload gives "cdanet4".
    std::string choice = getCfg()->getValueStr(getSection().c_str(), "Payload");
    if (choice.empty()) {
        CClientSession* client = getClient();
        CPayload* request = client != nullptr ? client->getInputPayload() : nullptr;
        if (request != nullptr && request->getPropertyInt("Version", 0) == 2) choice = "cdanet2";
    }
    if (choice.empty()) choice = "cdanet4";
    writeLog(logTrace, "Server session payload = " + choice, nullptr);
    return choice;
}

unsigned long CVivazServerSession::createMsgBuffers()
{
    const int version = versionOf(chooseVersionName());
    // The old buffers go before the version is checked, so a failed call leaves none.
    destroyMsgBuffers();
    if (version == 0) {
        // A stale pair of another version must never go out under an unknown setting.
        m_payloadName = "unknown";
        return setError(RELAY_INVALID_PAYLOAD_NAME, "", "");
    }
    const int id = getSessionId();
    const char* name = getSection().c_str();
    auto input = std::make_unique<CPayloadCDAnet>(id, getLog(), getCfg(), name);
    // The input payload holds the destination's answer and the output payload the request sent;
    // both carry the chosen version as text, e.g. "4".
    input->setProperty("MessageDirection", "RESPONSE", 0);
    input->setProperty("Version", std::to_string(version), 0);
    auto output = std::make_unique<CPayloadCDAnet>(id, getLog(), getCfg(), name);
    output->setProperty("MessageDirection", "REQUEST", 0);
    output->setProperty("Version", std::to_string(version), 0);
    setMsgBuffers(std::move(input), std::make_unique<CMsgEnvelope>(id, getLog(), getCfg(), name), std::move(output),
                  std::make_unique<CMsgEnvelope>(id, getLog(), getCfg(), name));
    // This name is what generateRequestMsg compares against "CDAnet" without regard to case, so
    // every set of buffers created here gets its A01 from Prefix; "unknown" never reaches that
    // step because no buffers exist then.
    m_payloadName = "cdanet";
    return 0;
}

unsigned long CVivazServerSession::generateRequestMsg()
{
    CClientSession* client = getClient();
    CPayload* output = getOutputPayload();
    CMsgEnvelope* outputMsg = getOutputMsg();
    CMsgEnvelope* inputMsg = getInputMsg();
    // Nothing is cleared or translated unless all four pieces exist, e.g. after a failed
    // createMsgBuffers.
    if (client == nullptr || output == nullptr || outputMsg == nullptr || inputMsg == nullptr)
        return setError(VIVAZ_GENERAL_ERROR, "", "");
    // The answer to this request alone may be read back from the input message.
    inputMsg->str("");
    if (inputMsg->getPayload() != nullptr) inputMsg->getPayload()->str("");

    CMsgEnvelope* clientInput = client->getInputMsg();
    // The outgoing envelope carries the "header" property of the office's incoming envelope.
    if (clientInput != nullptr) outputMsg->setProperty("header", clientInput->getPropertyStr("header", 0), 0);
    output->setProperty("TransactionCode", "0", 0);
    CPayload* request = client->getInputPayload();
    if (request != nullptr) output->translate(request);
    if (strcmpi(m_payloadName.c_str(), "CDAnet") == 0) applyPrefix(output);
    output->generate();
    // An empty generated request is refused rather than sent.
    if (output->length() == 0) return setError(VIVAZ_GENERAL_ERROR, "", "");

    CLogger* log = getLog();
    // Above level 4 the whole translated payload is written at level 5; otherwise only the line is
    // logged.
    if (log != nullptr && log->getLevel() > logInfo)
        writeLog(logDebug, "Translated input message", output);
    else
        writeLog(logInfo, "Translated input message", nullptr);
    dumpMsgBuffer("req_server_msg.dmp", output);
    return 0;
}

void CVivazServerSession::applyPrefix(CPayload* output)
{
    const char* section = getSection().c_str();
    const std::string prefix = getCfg()->getValueStr(section, "Prefix");
    // Prefix is skipped only when its value is empty and the entry is absent; a Prefix entry that
    // is present but empty sets A01 to an empty string.
    if (prefix.empty() && getCfg()->entryExists(section, "Prefix") == 0) return;
    // A03 is the payload's version, 0 when unset.
    const std::string a01 = expandPrefix(prefix, output->getPropertyInt("A03", 0));
    output->setProperty("A01", a01, 0);
    writeLog(logDebug, "Set CDAnet prefix field to " + a01, nullptr);
}

std::string CVivazServerSession::expandPrefix(std::string prefix, long version)
{
    const std::string number = std::to_string(version);
    size_t p = prefix.find("%V");
    // Trace with version 4: "X%V" becomes "X4"; "%%V" is found at index 1, the preceding "%" makes
    // the three characters "%%V", one "%" is erased and "%V" remains. The search resumes one past
    // p, which is inside the inserted digits, so it never re-reads them as a marker.
    while (p != std::string::npos) {
        if (p > 0 && prefix.compare(p - 1, 3, "%%V") == 0)
            prefix.erase(p, 1);
        else
            prefix = prefix.substr(0, p) + number + prefix.substr(p + 2);
        p = prefix.find("%V", p + 1);
    }
    return prefix;
}

std::string CVivazServerSession::getRequestFormat()
{
    std::string type = upper(getCfg()->getValueStr(kMainSection, "PayloadType"));
    // Any other PayloadType is returned upper-cased as it stands, e.g. "xml" gives "XML".
    if (type != "CDANET") return type;
    CPayload* output = getOutputPayload();
    const long version = output != nullptr ? output->getPropertyInt("A03", 0) : 0;
    // Without an output payload or with A03 0 the plain "CDANET" is returned.
    return version != 0 ? type + std::to_string(version) : type;
}

// No transaction log exists in this system, so detail has no reader.
unsigned long CVivazServerSession::setError(unsigned long code, std::string argument, std::string /*detail*/)
{
    // reportSessionError may map the code and writes its log line; what follows works on the
    // mapped code.
    code = reportSessionError(*this, "CVivazServerSession", code, argument);
    // reportSessionError wrote the error's one line; the base only keeps it.
    if (!isRelayWarning(code)) recordError(code, GetVivazErrorMsg(code, argument, 1));
    return code;
}

void CVivazServerSession::logMessage(std::string text, std::istream* data)
{
    CLogger* log = getLog();
    // The text always goes out at level 4; the data stream is passed only when the logger is at
    // level 5 or more.
    const bool dump = log != nullptr && log->getLevel() >= logDebug;
    writeLog(logInfo, text, dump ? data : nullptr);
}
