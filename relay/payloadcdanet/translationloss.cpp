// relay/payloadcdanet/translationloss.cpp -- the fields an answer's translation leaves out, and
// which of them are the insurer's verdict or benefits.
#include "relay/payloadcdanet/translationloss.h"

#include "relay/cdanet/zivanetmsg.h"
#include "relay/string_utils/string_utils.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Beyond the amounts (every field of type "D"): the verdict, and the lines and notes of benefits.
const char* const kVerdictAndBenefitIds[] = {
    "G05", "G06", "G08", "G07",                      // status, error codes, disposition message
    "F06", "F07", "G14", "G16", "G17", "G57", "G60", // procedure lines: count, line, percentages, notes
    "G10", "G18", "G19", "G22", "G24", "G25",        // carrier-issued procedures
    "G11", "G26", "G41", "G45",                      // note lines
};

bool isVerdictOrBenefit(const CDAnetFldDef& field)
{
    if (std::strcmp(field.type, "D") == 0) return true;
    return std::any_of(std::begin(kVerdictAndBenefitIds), std::end(kVerdictAndBenefitIds),
                       [&](const char* id) { return std::strcmp(id, field.id) == 0; });
}

bool holdsSomething(std::string_view value)
{
    return value.find_first_not_of(" 0") != std::string_view::npos;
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

std::string listed(const std::vector<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + id;
    return text;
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
        (known && isVerdictOrBenefit(*field) ? loss.refused : loss.dropped).emplace_back(field->id);
    }
    return loss;
}

std::string refusalText(const Loss& loss, const ZIVAnetMsg& translated)
{
    return stringfmt("a version %d %02d has no place for the insurer's ", translated.getVersion(),
                     translated.getTransactionCode()) +
           listed(loss.refused);
}

std::string dropText(const Loss& loss, const ZIVAnetMsg& answer, const ZIVAnetMsg& translated)
{
    const bool one = loss.dropped.size() == 1;
    return listed(loss.dropped) + stringfmt(" of the insurer's version %d %02d %s no place in version %d and %s dropped",
                                            answer.getVersion(), answer.getTransactionCode(), one ? "has" : "have",
                                            translated.getVersion(), one ? "is" : "are");
}

} // namespace translationloss
