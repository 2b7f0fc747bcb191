// relay/payloadcdanet/wholemessage.cpp -- the whole-message checks of requests and answers.
#include "relay/payloadcdanet/wholemessage.h"

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanet_text.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/string_utils/string_utils.h"

#include <algorithm>
#include <vector>

namespace {

// A03 and A04 follow A01-A02 at the same place in every version.
constexpr size_t kVersionOffset = 18;
constexpr size_t kCodeOffset = 20;
constexpr size_t kFieldWidth = 2;
// The request for outstanding transactions: its answers are earlier transactions of their own.
constexpr int kOutstandingTransactions = 4;
// The reconciliations, whose B01 (and in 16 also B02) belong to the payments they list.
constexpr int kPaymentReconciliation = 15;
constexpr int kReconciliationSummary = 16;

// Reading errors: A03 missing or not a version; A07 not the text's length; a request's embedded
// transaction whose length is not what the text holds.
constexpr int kUnreadableVersion = 3;
constexpr int kLengthMismatch = 44;
constexpr int kEmbeddedLengthMismatch = 133;

// "NNN: English text" of an error code of the table.
std::string errorLine(int code)
{
    for (const CDAnetErrDef* row = ZIVAnetMsg::errorDefs; row->code != 0; ++row)
        if (row->code == code) return stringfmt("%03d: ", code) + row->english;
    return stringfmt("%03d", code);
}

bool recorded(const ZIVAnetMsg& message, int wanted)
{
    // NOLINTNEXTLINE(bugprone-infinite-loop): getError(i) reads the i-th error, 0 past the last
    for (unsigned i = 0; int code = message.getError(i, nullptr, nullptr, nullptr, 'E'); ++i)
        if (code == wanted) return true;
    return false;
}

// A field of digits only (an office sequence), as a number; false for anything else.
bool digitsValue(const std::string& text, unsigned long long* value)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::stoull(text);
    return true;
}

std::string codeText(int code)
{
    return stringfmt("%02d", code);
}

// A03 states the version the answer was read in; A04 is a response code that answers the claim.
void addHeaderFaults(const ZIVAnetMsg& answer, const ZIVAnetMsg& claim, const std::string& text,
                     std::vector<std::string>& faults)
{
    if (text.compare(kVersionOffset, kFieldWidth, codeText(answer.getVersion())) != 0)
        faults.push_back(errorLine(kUnreadableVersion));
    const std::string a04 = text.substr(kCodeOffset, kFieldWidth);
    int code = 0;
    if (!cdanet_text::scanInt(a04, &code) || !cdanetIsResponseCode(code)) {
        faults.push_back("A04 \"" + a04 + "\" is not a response transaction code");
    } else if (!cdanetAnswers(claim.getTransactionCode(), code)) {
        faults.push_back("transaction " + a04 + " does not answer a request " + codeText(claim.getTransactionCode()));
    }
}

// An answer that its version keeps as the header alone can pass only as it stands; one the office's
// version does not lay out would lose all but its header in translation.
void addLayoutFaults(CPayloadCDAnet& answer, const ZIVAnetMsg& claim, std::vector<std::string>& faults)
{
    const ZIVAnetMsg& message = *answer.getCDAnetMsg();
    const int code = message.getTransactionCode();
    if (!cdanetIsResponseCode(code)) return;
    const bool laidOut = CPayloadCDAnet::hasLayout(message.getVersion(), code);
    if (laidOut) {
        const std::vector<std::string> framing = wholemessage::framingFaults(answer);
        faults.insert(faults.end(), framing.begin(), framing.end());
    }
    if (claim.getVersion() == message.getVersion()) return;
    if (!laidOut)
        faults.push_back(stringfmt("transaction %02d has no layout in version %d: ", code, message.getVersion()) +
                         stringfmt("its text cannot be re-expressed in version %d", claim.getVersion()));
    else if (!CPayloadCDAnet::hasLayout(claim.getVersion(), code))
        faults.push_back(
            stringfmt("transaction %02d has no layout in version %d, the office's: ", code, claim.getVersion()) +
            "its text would be lost");
}

void addSequenceFault(CPayloadCDAnet& answer, CPayloadCDAnet& request, std::vector<std::string>& faults)
{
    const std::string answered = answer.getPropertyStr("A02", 0);
    const std::string asked = request.getPropertyStr("A02", 0);
    unsigned long long answeredNumber = 0;
    unsigned long long askedNumber = 0;
    if (!digitsValue(answered, &answeredNumber) || !digitsValue(asked, &askedNumber) || answeredNumber != askedNumber)
        faults.push_back("A02 \"" + answered + "\" is not the claim's sequence \"" + asked + "\"");
}

// Of B01 (provider) and B02 (office), those an answer of the code holds outside its groups: the
// reconciliations list payments to several providers in groups of B01 (15) or B01 and B02 (16).
std::vector<const char*> providerIdsOutsideGroups(int code)
{
    if (code == kReconciliationSummary) return {};
    if (code == kPaymentReconciliation) return {"B02"};
    return {"B01", "B02"};
}

// Where both the answer (outside its groups) and the claim have them, they are the claim's.
void addProviderFaults(CPayloadCDAnet& answer, CPayloadCDAnet& request, std::vector<std::string>& faults)
{
    for (const char* id : providerIdsOutsideGroups(answer.getCDAnetMsg()->getTransactionCode())) {
        if (answer.propertyExists(id, 0) == 0 || request.propertyExists(id, 0) == 0) continue;
        const std::string answered = rtrim(answer.getPropertyStr(id, 0));
        const std::string asked = rtrim(request.getPropertyStr(id, 0));
        if (answered != asked)
            faults.push_back(std::string(id) + " \"" + answered + "\" is not the claim's \"" + asked + "\"");
    }
}

} // namespace

namespace wholemessage {

std::vector<std::string> framingFaults(CPayloadCDAnet& payload)
{
    std::vector<std::string> faults;
    const ZIVAnetMsg* message = payload.getCDAnetMsg();
    if (message == nullptr) return faults;
    const int code = message->getTransactionCode();
    if (code == 0) {
        const std::string text = payload.str();
        const char* kind = message->getDirection() == CDANET_REQUEST ? "request" : "response";
        faults.push_back("A04 \"" + text.substr(std::min(text.size(), kCodeOffset), kFieldWidth) + "\" is not a " +
                         kind + " transaction code");
        return faults;
    }
    if (!CPayloadCDAnet::hasLayout(message->getVersion(), code)) {
        faults.push_back(stringfmt("transaction %02d has no layout in version %d", code, message->getVersion()));
        return faults;
    }
    if (!message->statesWireLength()) faults.push_back(errorLine(kLengthMismatch));
    if (cdanetIsRequestCode(code) && recorded(*message, kEmbeddedLengthMismatch))
        faults.push_back(errorLine(kEmbeddedLengthMismatch));
    if (message->readPastEnd()) {
        if (faults.empty())
            faults.push_back(
                stringfmt("the text ends before the fields its layout announces (%lu bytes)", payload.length()));
    } else if (message->unreadLength() > 0) {
        faults.push_back(stringfmt("%lu characters follow the last field its layout reads", message->unreadLength()));
    }
    return faults;
}

std::vector<std::string> answerFaults(CPayloadCDAnet& answer, CPayloadCDAnet& request)
{
    std::vector<std::string> faults;
    const std::string text = answer.str();
    const ZIVAnetMsg* claim = request.getCDAnetMsg();
    if (answer.getCDAnetMsg() == nullptr || claim == nullptr || text.size() < kCodeOffset + kFieldWidth) {
        faults.push_back("it is not a CDAnet message of a known version");
        return faults;
    }
    if (text.find('\0') != std::string::npos) faults.push_back("it holds a NUL byte");
    addHeaderFaults(*answer.getCDAnetMsg(), *claim, text, faults);
    addLayoutFaults(answer, *claim, faults);
    if (claim->getTransactionCode() != kOutstandingTransactions) {
        addSequenceFault(answer, request, faults);
        addProviderFaults(answer, request, faults);
    }
    return faults;
}

std::string joined(const std::vector<std::string>& faults)
{
    std::string text;
    for (const std::string& fault : faults) text += (text.empty() ? "" : "; ") + fault;
    return text;
}

} // namespace wholemessage
