// relay/cdanet/cdanet23_rules.cpp -- layout rules and response layouts shared by the CDAnet version
// 2 and 3 messages.
#include "relay/cdanet/cdanet23_rules.h"

#include "relay/cdanet/cdanet_text.h"

#include <cstdint>

namespace cdanet23 {

namespace {

const char kWhiteSpace[] = " \t\n\r\v\f";

const ZIVAnetMsg* sourceOf(const ZIVAnetMsg& msg) { return msg.getSource(); }

// The source's stored value of a field (occurrence `index`), "" without a source.
std::string sourceValue(const ZIVAnetMsg& msg, const char* id, int index)
{
    const ZIVAnetMsg* source = sourceOf(msg);
    return source != nullptr ? source->getFieldValue(id, index) : std::string();
}

int64_t amountOrZero(const std::string& text)
{
    int64_t value = 0;
    return cdanet_text::scanInt64(text, &value) ? value : 0;
}

} // namespace

bool fromSourceOfVersion(const ZIVAnetMsg& msg, int version)
{
    const ZIVAnetMsg* source = sourceOf(msg);
    return source != nullptr && source->getVersion() == version;
}

std::string trimBoth(const std::string& text)
{
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

int groupCount(const std::string& raw)
{
    int count = 0;
    if (!cdanet_text::scanInt(raw, &count) || count < 0) return 0;
    return count;
}

int abandonTranslation(ZIVAnetMsg& msg)
{
    msg.deleteFields();
    return msg.getErrorCount();
}

// ---------------------------------------------------------------- request rules

void checkAge(ZIVAnetMsg& msg, const char* id, const std::string& value)
{
    const int age = msg.getAgeYears(value);
    if (age < 0 || age > 150) msg.addError(id, nullptr, 0, 0);
}

int schoolMandatory(const ZIVAnetMsg& msg, const std::string& c09, const std::string& c05)
{
    return c09 == "1" && msg.getAgeYears(c05) > 18 ? 1 : 0;
}

void readLanguage(ZIVAnetMsg& msg, const char* const* list)
{
    const std::string value = msg.parseField("D10", 1, list, 0);
    if (value != "A") return;
    if (fromSourceOfVersion(msg, 4)) msg.setFieldValue("D10", "E", 0);
    else msg.addError("D10", nullptr, 0, 0);
}

void readPayee(ZIVAnetMsg& msg, const std::string& d05, const std::string& d07, const std::string& d08)
{
    const std::string value = msg.parseField("F01", 0, 0);
    if (value == "1") {
        if (d05.empty()) msg.addError("D05", nullptr, 0, 0);
        if (d07.empty()) msg.addError("D07", nullptr, 0, 0);
        if (d08.empty()) msg.addError("D08", nullptr, 0, 0);
    } else if (value == "4" && fromSourceOfVersion(msg, 4)) {
        msg.setFieldValue("F01", "0", 0);
    }
}

void readAccidentDate(ZIVAnetMsg& msg)
{
    const std::string value = msg.parseField("F02", 0, 0);
    if (msg.getAgeDays(value) < 0) msg.addError("F02", nullptr, 0, 0);
}

std::string readInitialPlacement(ZIVAnetMsg& msg, const char* const* list)
{
    std::string value = msg.parseField("F15", 1, list, 0);
    const bool unanswered = value == "X" || value == "O" || value.empty();
    if (fromSourceOfVersion(msg, 4)) {
        // Version 4 asks upper and lower separately; "X" (not upper) defers to the lower answer.
        if (value == "X") value = sourceValue(msg, "F18", 0);
        if (value == "X" || value == "O" || value.empty()) value = "Y";
        msg.setFieldValue("F15", value, 0);
    } else if (unanswered) {
        msg.addError("F15", nullptr, 0, 0);
    }
    return value;
}

void readInitialPlacementDate(ZIVAnetMsg& msg, const std::string& f15)
{
    const std::string value = msg.parseField("F04", 0, 0);
    bool invalid = msg.getAgeDays(value) < 0;
    if (f15 == "N") {
        // Not an initial placement: the date of the earlier placement is required.
        const size_t lastNonZero = value.find_last_not_of('0');
        invalid = lastNonZero == std::string::npos || invalid;
    }
    if (invalid) msg.addError("F04", nullptr, 0, 0);
}

void readOrthodonticAnswer(ZIVAnetMsg& msg, const char* const* list)
{
    const std::string value = msg.parseField("F05", 1, list, 0);
    if (value != "O") return;
    if (fromSourceOfVersion(msg, 4)) msg.setFieldValue("F05", "Y", 0);
    else msg.addError("F05", nullptr, 0, 0);
}

void readServiceDate(ZIVAnetMsg& msg, int index)
{
    const std::string value = msg.parseField("F09", 1, index);
    const int64_t days = msg.getAgeDays(value);
    const int line = index + 1;
    if (days == CDANET_UNREADABLE_DAYS) msg.addError("F09", "invalid", 0, line);
    else if (days < 0) msg.addError("F09", "future", 0, line);
    else if (days > 365) msg.addError("F09", "more than", 0, line);
}

bool readLabFee(ZIVAnetMsg& msg, int index)
{
    msg.parseField("F13", 0, index);
    if (!fromSourceOfVersion(msg, 4)) return true;
    // Version 4 bills a second lab procedure (F36); earlier versions have one lab fee per line.
    const int64_t sum = amountOrZero(sourceValue(msg, "F13", index)) + amountOrZero(sourceValue(msg, "F36", index));
    const std::string text = std::to_string(sum);
    if (text.size() > static_cast<size_t>(msg.getFieldLength("F13"))) return false;
    msg.setFieldValue("F13", text, index);
    return true;
}

// ---------------------------------------------------------------- responses

bool applyRejection(ZIVAnetMsg& msg, bool lineNumbers)
{
    const ZIVAnetMsg* source = sourceOf(msg);
    if (source == nullptr || source->getErrorCount() == 0 ||
        source->getTransactionCode() == msg.getTransactionCode())
        return false;
    msg.setFieldValue("G05", "R", 0);
    msg.setFieldValue("G06", static_cast<long>(source->getErrorCount()), 0);
    for (int i = 0; i < source->getErrorCount(); ++i) {
        int instance = 0;
        const int code = source->getError(static_cast<unsigned>(i), &instance, nullptr, nullptr, 'E');
        if (lineNumbers) msg.addField("F07", std::to_string(instance), std::string(), -1);
        msg.addField("G08", std::to_string(code), std::string(), -1);
    }
    return true;
}

int readAcknowledgement(ZIVAnetMsg& msg, const AckLayout& layout)
{
    msg.parseField("A05", 0, 0);
    msg.parseField("A07", layout.a07Mandatory, 0);
    msg.parseField("B01", 0, 0);
    msg.parseField("B02", 0, 0);
    msg.parseField("G01", 0, 0);
    msg.parseField("G05", 0, 0);
    const int errorLines = groupCount(msg.parseField("G06", 0, 0));
    msg.parseField("G07", 0, 0);
    if (layout.employerFlag) {
        msg.parseField("G02", "N", 0);
        // Version 4 states the employer's certification by its form id 04.
        if (fromSourceOfVersion(msg, 4)) msg.setFieldValue("G02", sourceValue(msg, "G42", 0) == "04" ? "Y" : "N", 0);
    }
    msg.parseField("G04", 0, 0);
    if (layout.language) msg.parseField("G27", 0, 0);
    if (layout.rejection && applyRejection(msg, layout.lineNumbers)) return msg.getErrorCount();

    for (int i = 0; i < errorLines; ++i) {
        if (layout.lineNumbers) msg.parseField("F07", 0, i);
        msg.parseField("G08", 0, i);
    }
    return msg.getErrorCount();
}

int readBenefits(ZIVAnetMsg& msg)
{
    msg.parseField("A05", 0, 0);
    msg.parseField("A07", 1, 0);
    msg.parseField("B01", 0, 0);
    msg.parseField("B02", 0, 0);
    msg.parseField("G01", 0, 0);
    msg.parseField("G03", 0, 0);
    msg.parseField("G04", 0, 0);
    msg.parseField("G27", 0, 0);
    msg.parseField("G09", 0, 0);
    // G09 is of type A; the digit is stored all the same, as the earlier versions expect it.
    if (fromSourceOfVersion(msg, 4)) msg.setFieldValue("G09", sourceValue(msg, "A11", 0) == "N" ? "0" : "1", 0);
    const int procedures = groupCount(msg.parseField("F06", 0, 0));
    const int carrierLines = groupCount(msg.parseField("G10", 0, 0));
    const int noteLines = groupCount(msg.parseField("G11", 0, 0));
    msg.parseField("G28", 0, 0);
    msg.parseField("G29", 0, 0);
    msg.parseField("G30", 0, 0);

    static const char* const kProcedureRow[] = {"F07", "G12", "G13", "G14", "G15", "G16", "G17"};
    static const char* const kCarrierRow[] = {"G18", "G19", "G20", "G21", "G22", "G23", "G24", "G25"};
    for (int i = 0; i < procedures; ++i)
        for (const char* id : kProcedureRow) msg.parseField(id, 0, i);
    for (int j = 0; j < carrierLines; ++j)
        for (const char* id : kCarrierRow) msg.parseField(id, 0, j);
    for (int k = 0; k < noteLines; ++k) msg.parseField("G26", 0, k);
    return msg.getErrorCount();
}

} // namespace cdanet23
