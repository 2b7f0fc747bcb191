// relay/payloadcdanet/translationloss.cpp -- the fields an answer's translation leaves out, and
// which of them are the insurer's verdict or amounts.
#include "relay/payloadcdanet/translationloss.h"

#include "relay/cdanet/cdanet23_rules.h"
#include "relay/cdanet/cdanet_text.h"
#include "relay/cdanet/zivanetmsg.h"
#include "relay/string_utils/string_utils.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Beyond the amounts: the verdict, and the lines and notes of benefits.
const char* const kVerdictAndBenefitIds[] = {
    "G05", "G06", "G08", "G07",                      // status, error codes, disposition message
    "F06", "F07", "G14", "G16", "G17", "G57", "G60", // procedure lines: count, line, percentages, notes
    "G10", "G18", "G19", "G22", "G24", "G25",        // carrier-issued procedures
    "G11", "G26", "G41", "G45",                      // note lines
};

// Version 4's total payable of a 21 (G55): the total benefit plus the payment adjustment.
constexpr const char* kTotalPayable = "G55";
constexpr cdanet23::AmountFold kTotalPayableSum = {"G28", {"G33", nullptr}};

bool isAmount(const CDAnetFldDef& field)
{
    return std::strcmp(field.type, "D") == 0;
}

bool isVerdictOrBenefit(const CDAnetFldDef& field)
{
    return std::any_of(std::begin(kVerdictAndBenefitIds), std::end(kVerdictAndBenefitIds),
                       [&](const char* id) { return std::strcmp(id, field.id) == 0; });
}

bool holdsSomething(std::string_view value)
{
    return !cdanet_text::isBlankOrZeros(value);
}

// The office's field of the same meaning: the same id under the same name.
const CDAnetFldDef* counterpart(const ZIVAnetMsg& translated, const CDAnetFldDef& field)
{
    const CDAnetFldDef* own = translated.findFieldDef(field.id);
    return own != nullptr && std::strcmp(own->name, field.name) == 0 ? own : nullptr;
}

// Whether some occurrence of the field holds something that `translated` does not carry.
bool leftOut(const ZIVAnetMsg& answer, const ZIVAnetMsg& translated, const CDAnetFldDef& field, bool known)
{
    for (int i = 0; answer.fieldExists(field.id, i); ++i) {
        if (known && translated.fieldExists(field.id, i)) continue;
        if (holdsSomething(answer.fieldValue(field.id, i))) return true;
    }
    return false;
}

std::string listed(const std::vector<std::string>& items, const char* separator = ", ")
{
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

// A version 4 21 in version 2 or 3: its layout holds the lab amounts within the lines' amounts.
bool foldsAmounts(const ZIVAnetMsg& answer, const ZIVAnetMsg& translated)
{
    return answer.getVersion() == 4 && translated.getVersion() < 4 && translated.getTransactionCode() == 21;
}

const cdanet23::AmountFold* foldOf(const char* id)
{
    for (const cdanet23::AmountFold& fold : cdanet23::kBenefitFolds)
        for (const char* part : fold.parts)
            if (part != nullptr && std::strcmp(part, id) == 0) return &fold;
    return nullptr;
}

// "G12 + G43 + G02 of line 1".
std::string sumText(const cdanet23::AmountFold& fold, int index)
{
    std::string text = fold.into;
    for (const char* part : fold.parts)
        if (part != nullptr) text += std::string(" + ") + part;
    return text + stringfmt(" of line %d", index + 1);
}

// How the office holds an amount the translation left out.
enum class Held {
    Lost,   // nowhere
    Folded, // exactly, within another amount
    Unfit,  // its sum does not fit the office's amount, named in the loss's unfit sums
};

// A lab amount of a line: every occurrence that holds something is in the line's amount, which
// holds the line's sum exactly.
Held heldInLine(const ZIVAnetMsg& answer, const ZIVAnetMsg& translated, const CDAnetFldDef& field,
                const cdanet23::AmountFold& fold, std::vector<std::string>& unfit)
{
    Held held = Held::Folded;
    for (int i = 0; answer.fieldExists(field.id, i); ++i) {
        if (!holdsSomething(answer.fieldValue(field.id, i))) continue;
        if (!translated.fieldExists(fold.into, i)) return Held::Lost;
        std::string sum;
        if (!cdanet23::foldedAmount(answer, fold, i, static_cast<size_t>(translated.fieldWidth(fold.into, i)), &sum)) {
            const std::string text = sumText(fold, i);
            if (std::find(unfit.begin(), unfit.end(), text) == unfit.end()) unfit.push_back(text);
            held = Held::Unfit;
        } else if (translated.fieldValue(fold.into, i) != sum) {
            return Held::Lost;
        }
    }
    return held;
}

// The total payable, where it is the total benefit plus the adjustment, is the office's total
// benefit; an adjustment other than zero is an amount of its own, which the office cannot hold.
bool heldAsTotalBenefit(const ZIVAnetMsg& answer, const ZIVAnetMsg& translated)
{
    std::string sum;
    return translated.fieldExists(kTotalPayableSum.into, 0) &&
           cdanet23::foldedAmount(answer, kTotalPayableSum, 0, static_cast<size_t>(answer.fieldWidth(kTotalPayable, 0)),
                                  &sum) &&
           answer.fieldValue(kTotalPayable, 0) == sum;
}

Held heldWithin(const ZIVAnetMsg& answer, const ZIVAnetMsg& translated, const CDAnetFldDef& field,
                std::vector<std::string>& unfit)
{
    if (!foldsAmounts(answer, translated)) return Held::Lost;
    if (const cdanet23::AmountFold* fold = foldOf(field.id)) return heldInLine(answer, translated, field, *fold, unfit);
    if (std::strcmp(field.id, kTotalPayable) == 0)
        return heldAsTotalBenefit(answer, translated) ? Held::Folded : Held::Lost;
    return Held::Lost;
}

std::string messageText(const ZIVAnetMsg& message)
{
    return stringfmt("version %d %02d", message.getVersion(), message.getTransactionCode());
}

} // namespace

namespace translationloss {

Loss lossOf(const ZIVAnetMsg& answer, const ZIVAnetMsg& translated)
{
    Loss loss;
    const CDAnetFldDef* table = answer.fieldTable();
    if (table == nullptr) return loss;
    for (const CDAnetFldDef* field = table; field->id != nullptr; ++field) {
        const bool known = counterpart(translated, *field) != nullptr;
        if (!leftOut(answer, translated, *field, known)) continue;
        const Held held = heldWithin(answer, translated, *field, loss.unfit);
        if (held == Held::Folded) loss.folded.emplace_back(field->id);
        if (held != Held::Lost) continue;
        const bool refused = isAmount(*field) || (known && isVerdictOrBenefit(*field));
        (refused ? loss.refused : loss.dropped).emplace_back(field->id);
    }
    return loss;
}

std::string refusalText(const Loss& loss, const ZIVAnetMsg& translated)
{
    const std::string office = "a " + messageText(translated);
    std::vector<std::string> faults;
    if (!loss.refused.empty()) faults.push_back(office + " has no place for the insurer's " + listed(loss.refused));
    for (const std::string& sum : loss.unfit) faults.push_back("the insurer's " + sum + " do not fit " + office);
    return listed(faults, "; ");
}

std::string dropText(const Loss& loss, const ZIVAnetMsg& answer, const ZIVAnetMsg& translated)
{
    const bool one = loss.dropped.size() == 1;
    return listed(loss.dropped) + stringfmt(" of the insurer's %s %s no place in version %d and %s dropped",
                                            messageText(answer).c_str(), one ? "has" : "have", translated.getVersion(),
                                            one ? "is" : "are");
}

std::string foldText(const Loss& loss, const ZIVAnetMsg& answer, const ZIVAnetMsg& translated)
{
    return listed(loss.folded) + stringfmt(" of the insurer's %s %s held within other amounts in version %d",
                                           messageText(answer).c_str(), loss.folded.size() == 1 ? "is" : "are",
                                           translated.getVersion());
}

} // namespace translationloss
