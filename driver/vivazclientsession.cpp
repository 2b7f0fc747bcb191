// driver/vivazclientsession.cpp -- CVivazClientSession: request parsing, answer translation, the
// response envelope's header and the driver's error rules on the office side.
#include "driver/vivazclientsession.h"

#include "driver/msgzuv.h"
#include "driver/refusedanswer.h"
#include "driver/vivazerr.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/payloadcdanet/translationloss.h"
#include "relay/payloadcdanet/wholemessage.h"
#include "relay/relayerr/relayerr.h"
#include "relay/session/serversession.h"
#include "relay/string_utils/string_utils.h"

#include <memory>
#include <string>
#include <vector>

CVivazClientSession::CVivazClientSession(int sessionId, CLogger* log, CConfig* cfg, const char* section,
                                         CServerSessions* pool)
    : CClientSession(-1, sessionId, log, cfg, section, pool)
{
}

CVivazClientSession::~CVivazClientSession() = default;

unsigned long CVivazClientSession::createMsgBuffers()
{
    if (getInputPayload() != nullptr && getOutputPayload() != nullptr && getInputMsg() != nullptr &&
        getOutputMsg() != nullptr)
        return 0;
    destroyMsgBuffers();
    const int id = getSessionId();
    const char* name = getSection().c_str();
    auto input = std::make_unique<CPayloadCDAnet>(id, getLog(), getCfg(), name);
    input->setProperty("MessageDirection", "REQUEST", 0);
    auto output = std::make_unique<CPayloadCDAnet>(id, getLog(), getCfg(), name);
    output->setProperty("MessageDirection", "RESPONSE", 0);
    setMsgBuffers(std::move(input), std::make_unique<CMsgEnvelope>(id, getLog(), getCfg(), name), std::move(output),
                  std::make_unique<CMsgZuv>(id, getLog(), getCfg(), name));
    return 0;
}

// No transaction log exists in this system, so detail has no reader.
unsigned long CVivazClientSession::setError(unsigned long code, std::string argument, std::string /*detail*/)
{
    code = reportSessionError(*this, "CVivazClientSession", code, argument);
    // reportSessionError wrote the error's one line; the base only keeps it.
    if (!isRelayWarning(code)) recordError(code, GetVivazErrorMsg(code, argument, 1));
    return code;
}

std::string CVivazClientSession::getPropertyStr(const char* name)
{
    if (name != nullptr && strcmpi(name, "submissionStatus") == 0) {
        if (m_submissionStatus == 0 && getError() != 0) m_submissionStatus = VIVAZ_GENERAL_ERROR;
        return std::to_string(m_submissionStatus);
    }
    if (name != nullptr && strcmpi(name, "sequence") == 0) {
        if (m_sequence.empty()) {
            CPayload* input = getInputPayload();
            const std::string a02 = input != nullptr ? input->getPropertyStr("A02", 0) : "";
            const size_t first = a02.find_first_not_of('0');
            m_sequence = first == std::string::npos ? "0" : a02.substr(first);
            // The sequence heads the envelope's comma-separated header: an A02 that is not a number
            // (an invalid field, kept as the office sent it) could add fields before the status.
            if (!CMsgZuv::isValidSequence(m_sequence)) m_sequence = "0";
        }
        return m_sequence;
    }
    return CClientSession::getPropertyStr(name);
}

unsigned long CVivazClientSession::parseRequestMsg()
{
    CPayload* input = getInputPayload();
    CPayload* output = getOutputPayload();
    CMsgEnvelope* inputMsg = getInputMsg();
    if (input == nullptr || output == nullptr || inputMsg == nullptr)
        return setError(RELAY_PAYLOAD_PARSE_ERROR, "", "");
    input->setProperty("TransactionCode", "0", 0);
    output->setProperty("TransactionCode", "0", 0);
    const unsigned long rc = inputMsg->parse();
    dumpMsgBuffer("req_client_msg.dmp", input);
    if (rc != 0) return setError(rc, "", "");
    // An A02 that is not a number cannot head the answer (the envelope says 0 instead), so the office
    // could not match the answer to its claim and would send it again: it never reaches the insurer.
    const std::string a02 = input->getPropertyStr("A02", 0);
    if (!a02.empty() && !CMsgZuv::isValidSequence(a02)) {
        writeLog(logError, "Office sequence number (A02) \"" + a02 + "\" is not a number; the request is not submitted",
                 nullptr);
        return setError(VIVAZ_GENERAL_ERROR, "", ""); // not 1034: over REST that means a malformed body
    }
    // Regenerating a claim whose text was cut would fill the missing fields with zeros and blanks,
    // and one that goes on after its layout would lose the rest; either would be signed as the
    // provider's claim: such a claim never reaches the insurer.
    auto* claim = dynamic_cast<CPayloadCDAnet*>(input);
    const std::vector<std::string> faults = claim != nullptr ? wholemessage::framingFaults(*claim)
                                                             : std::vector<std::string>();
    if (!faults.empty()) {
        writeLog(logCritical,
                 "Request " + getPropertyStr("sequence") + " is not a whole CDAnet message (" +
                     wholemessage::joined(faults) + "); it is not submitted",
                 nullptr);
        return setError(VIVAZ_GENERAL_ERROR, "", "");
    }
    return 0;
}

// Only an answer that is whole, readable and answers this claim reaches the office with status 0;
// the carrier's own error codes in it are its verdict and pass. Returns 0 or 1001, logged here at
// level 1 with the answer itself, so that nothing the insurer sent is lost.
unsigned long CVivazClientSession::checkAnswer(CPayload& answer, CPayload& request)
{
    auto* insurers = dynamic_cast<CPayloadCDAnet*>(&answer);
    auto* claim = dynamic_cast<CPayloadCDAnet*>(&request);
    if (insurers == nullptr || claim == nullptr) return 0;
    const std::vector<std::string> faults = wholemessage::answerFaults(*insurers, *claim);
    return faults.empty() ? 0 : refuseAnswer(answer, wholemessage::joined(faults));
}

// A translation reads only what the office's layout of the code has a place for: it must not leave
// the insurer's verdict, benefits or amounts behind, and the amounts it holds within others must
// fit. Answers in the office's own version are carried whole.
unsigned long CVivazClientSession::checkTranslation(CPayload& output, CPayload& answer)
{
    auto* translated = dynamic_cast<CPayloadCDAnet*>(&output);
    auto* insurers = dynamic_cast<CPayloadCDAnet*>(&answer);
    if (translated == nullptr || insurers == nullptr || translated->getCDAnetMsg() == nullptr ||
        insurers->getCDAnetMsg() == nullptr)
        return 0;
    const ZIVAnetMsg& from = *insurers->getCDAnetMsg();
    const ZIVAnetMsg& to = *translated->getCDAnetMsg();
    if (from.getVersion() == to.getVersion()) return 0;
    const translationloss::Loss loss = translationloss::lossOf(from, to);
    if (loss.refusesAnswer()) return refuseAnswer(answer, translationloss::refusalText(loss, to));
    const std::string prefix = "Answer to request " + getPropertyStr("sequence") + ": ";
    if (!loss.dropped.empty()) writeLog(logWarning, prefix + translationloss::dropText(loss, from, to), nullptr);
    if (!loss.folded.empty()) writeLog(logInfo, prefix + translationloss::foldText(loss, from, to), nullptr);
    return 0;
}

unsigned long CVivazClientSession::refuseAnswer(CPayload& answer, const std::string& faults)
{
    logRefusedAnswer(*this, getPropertyStr("sequence"), faults, answer);
    return VIVAZ_GENERAL_ERROR;
}

unsigned long CVivazClientSession::generateResponseMsg()
{
    CPayload* input = getInputPayload();
    CPayload* output = getOutputPayload();
    CMsgEnvelope* outputMsg = getOutputMsg();
    if (input == nullptr || output == nullptr || outputMsg == nullptr) return 0;
    const long version = input->getPropertyInt("Version", 0);
    unsigned long error = 0;
    if (version == 0) {
        error = RELAY_PAYLOAD_PARSE_ERROR;
    } else {
        output->setProperty("Version", std::to_string(version), 0);
        CServerSession* server = getServerSession();
        CPayload* answer = server != nullptr ? server->getInputPayload() : nullptr;
        // An answer that already failed on the insurer's side is not judged again.
        if (answer != nullptr && getError() == 0) error = checkAnswer(*answer, *input);
        if (answer != nullptr && error == 0) {
            output->translate(answer);
            error = output->length() == 0 ? RELAY_PAYLOAD_PARSE_ERROR : checkTranslation(*output, *answer);
            if (error == 0) {
                fillPayeeFromRequest(*output, *answer, *input);
                error = output->parse();
            }
        }
    }
    if (error != 0) setError(error, "", "");
    populateResponseHeader();
    outputMsg->generate();
    dumpMsgBuffer("rsp_client_msg.dmp", output);
    return 0;
}

// An answer in a version whose layout has a payee code (F01), translated from the insurer's version
// that has none (a version 2 answer 21 to a version 4 office), would carry "0": no payee at all,
// and an answer the office's software rejects. The payee is the one the office asked for in its
// claim, which this session holds. The translation itself is left as it is.
void CVivazClientSession::fillPayeeFromRequest(CPayload& output, CPayload& answer, CPayload& request)
{
    if (output.length() == 0 || output.propertyExists("F01", 0) == 0 || answer.propertyExists("F01", 0) != 0 ||
        request.propertyExists("F01", 0) == 0)
        return;
    output.setProperty("F01", request.getPropertyStr("F01", 0), 0);
    output.generate();
}

int CVivazClientSession::waitForRequest()
{
    const int pending = m_requestPending;
    m_requestPending = 0;
    return pending;
}

void CVivazClientSession::populateResponseHeader()
{
    CMsgEnvelope* outputMsg = getOutputMsg();
    if (outputMsg == nullptr) return;
    outputMsg->setProperty("sequence", getPropertyStr("sequence"), 0);
    outputMsg->setProperty("status", getPropertyStr("submissionStatus"), 0);
    outputMsg->setProperty("suffix", m_suffix, 0);
}

void CVivazClientSession::logMessage(std::string text, std::istream* data)
{
    CLogger* log = getLog();
    const bool dump = log != nullptr && log->getLevel() >= logDebug;
    writeLog(logInfo, text, dump ? data : nullptr);
}
