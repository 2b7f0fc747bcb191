// relay/payloadcdanet/wholemessage.cpp -- the whole-message checks of requests and answers.
#include "relay/payloadcdanet/wholemessage.h"

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanet_text.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/string_utils/string_utils.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace {

// The reading errors that say the text is not all of the message (see truncationFaults).
constexpr int kTruncationCodes[] = {44, 133};
// Error 3: A03 missing or not a version this payload accepts.
constexpr int kUnreadableVersion = 3;
// A04 follows A01-A03 at the same place in every version.
constexpr size_t kCodeOffset = 20;
constexpr size_t kCodeWidth = 2;
// The request for outstanding transactions: its answers carry their own transactions' A02.
constexpr int kOutstandingTransactions = 4;
// G06 counts at most 99 entries in every version.
constexpr int kMaxCarrierCodes = 99;

// Error 44: the text's length differs from its A07.
constexpr int kLengthMismatch = 44;
// Transaction codes run below 25.
constexpr int kCodeCount = 25;

// Whether the version lays out the transaction code with A07: a fresh message reads a header of the
// code followed by zeros and keeps A07 when its layout has one.
bool probeStatesLength(int version, int code)
{
    std::unique_ptr<ZIVAnetMsg> probe = CPayloadCDAnet::newMessage(version);
    if (!probe) return true;
    probe->setDirection("RESPONSE");
    probe->setTransactionCode(code);
    char header[32];
    // NOLINTNEXTLINE(cert-err33-c): 22 characters always fit
    std::snprintf(header, sizeof header, "%018d%02d%02d", 0, version, code);
    probe->parse((std::string(header) + std::string(64, '0')).c_str());
    return probe->fieldExists("A07", 0);
}

// A message whose layout has no A07 (the header alone of an answer the version does not lay out,
// such as a version 4 answer 24) states no length: its 044 says nothing about its text. Which
// version lays out which code with A07 never changes: worked out once.
bool statesLength(const ZIVAnetMsg& message)
{
    using Table = std::array<std::array<bool, kCodeCount>, 3>;
    static const Table kTable = [] {
        Table table{};
        for (int version = 2; version <= 4; ++version)
            for (int code = 0; code < kCodeCount; ++code) table[version - 2][code] = probeStatesLength(version, code);
        return table;
    }();
    const int version = message.getVersion();
    const int code = message.getTransactionCode();
    if (version < 2 || version > 4 || code <= 0 || code >= kCodeCount) return true;
    return kTable[version - 2][code];
}

// The codes the answer's carrier lists in G08 (as many as G06 counts); none in a request.
std::vector<int> carrierCodes(CPayloadCDAnet& payload)
{
    std::vector<int> codes;
    int count = 0;
    if (!cdanet_text::scanInt(payload.getPropertyStr("G06", 0), &count)) return codes;
    for (int i = 0; i < std::min(count, kMaxCarrierCodes) && payload.propertyExists("G08", i) != 0; ++i) {
        int code = 0;
        if (cdanet_text::scanInt(payload.getPropertyStr("G08", i), &code)) codes.push_back(code);
    }
    return codes;
}

// "NNN: English text" for each recorded error among `wanted` that the carrier does not list itself.
std::vector<std::string> readingErrors(CPayloadCDAnet& payload, const int* wanted, size_t wantedCount)
{
    std::vector<std::string> faults;
    ZIVAnetMsg* message = payload.getCDAnetMsg();
    if (message == nullptr) return faults;
    const std::vector<int> carrier = carrierCodes(payload);
    const char* text = nullptr;
    // NOLINTNEXTLINE(bugprone-infinite-loop): getError(i) reads the i-th error, 0 past the last
    for (unsigned i = 0; int code = message->getError(i, nullptr, &text, nullptr, 'E'); ++i) {
        if (std::find(wanted, wanted + wantedCount, code) == wanted + wantedCount) continue;
        if (code == kLengthMismatch && !statesLength(*message)) continue;
        if (std::find(carrier.begin(), carrier.end(), code) != carrier.end()) continue;
        const std::string fault = stringfmt("%03d: ", code) + (text != nullptr ? text : "");
        if (std::find(faults.begin(), faults.end(), fault) == faults.end()) faults.push_back(fault);
    }
    return faults;
}

// A field of digits only (an office sequence), as a number; false for anything else.
bool digitsValue(const std::string& text, unsigned long long* value)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::stoull(text);
    return true;
}

// The answer's header: A03 readable, A04 a response transaction code.
void addHeaderFaults(CPayloadCDAnet& answer, const std::string& text, std::vector<std::string>& faults)
{
    const std::vector<std::string> version = readingErrors(answer, &kUnreadableVersion, 1);
    faults.insert(faults.end(), version.begin(), version.end());
    const std::string a04 = text.substr(kCodeOffset, kCodeWidth);
    int code = 0;
    if (!cdanet_text::scanInt(a04, &code) || !cdanetIsResponseCode(code))
        faults.push_back("A04 \"" + a04 + "\" is not a response transaction code");
}

void addSequenceFault(CPayloadCDAnet& answer, CPayloadCDAnet& request, std::vector<std::string>& faults)
{
    const ZIVAnetMsg* claim = request.getCDAnetMsg();
    if (claim != nullptr && claim->getTransactionCode() == kOutstandingTransactions) return;
    const std::string answered = answer.getPropertyStr("A02", 0);
    const std::string asked = request.getPropertyStr("A02", 0);
    unsigned long long answeredNumber = 0;
    unsigned long long askedNumber = 0;
    if (!digitsValue(answered, &answeredNumber) || !digitsValue(asked, &askedNumber) || answeredNumber != askedNumber)
        faults.push_back("A02 \"" + answered + "\" is not the claim's sequence \"" + asked + "\"");
}

// A text cut short whose A07 was made to state the shorter length records no 044; its layout still
// reaches past its end, and the fields there were never read from it.
void addShortTextFault(CPayloadCDAnet& payload, std::vector<std::string>& faults)
{
    const ZIVAnetMsg* message = payload.getCDAnetMsg();
    if (message != nullptr && message->readPastEnd())
        faults.push_back(
            stringfmt("the text ends before the fields its layout announces (%lu bytes)", payload.length()));
}

} // namespace

namespace wholemessage {

std::vector<std::string> truncationFaults(CPayloadCDAnet& payload)
{
    std::vector<std::string> faults = readingErrors(payload, kTruncationCodes,
                                                    sizeof kTruncationCodes / sizeof kTruncationCodes[0]);
    if (faults.empty()) addShortTextFault(payload, faults);
    return faults;
}

std::vector<std::string> answerFaults(CPayloadCDAnet& answer, CPayloadCDAnet& request)
{
    std::vector<std::string> faults;
    const std::string text = answer.str();
    if (answer.getCDAnetMsg() == nullptr || text.size() < kCodeOffset + kCodeWidth) {
        faults.push_back("it is not a CDAnet message of a known version");
        return faults;
    }
    if (text.find('\0') != std::string::npos) faults.push_back("it holds a NUL byte");
    addHeaderFaults(answer, text, faults);
    const std::vector<std::string> truncation = truncationFaults(answer);
    faults.insert(faults.end(), truncation.begin(), truncation.end());
    addSequenceFault(answer, request, faults);
    return faults;
}

std::string joined(const std::vector<std::string>& faults)
{
    std::string text;
    for (const std::string& fault : faults) text += (text.empty() ? "" : "; ") + fault;
    return text;
}

} // namespace wholemessage
