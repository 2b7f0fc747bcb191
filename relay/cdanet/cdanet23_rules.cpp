// relay/cdanet/cdanet23_rules.cpp -- layout rules and response layouts shared by the CDAnet version
// 2 and 3 messages.
#include "relay/cdanet/cdanet23_rules.h"

#include "relay/cdanet/cdanet_text.h"

#include <cstdint>

namespace cdanet23 {

namespace {

const ZIVAnetMsg* sourceOf(const ZIVAnetMsg& msg)
{
    return msg.getSource();
}

// The source's stored value of a field (occurrence `index`), "" without a source.
std::string_view sourceValue(const ZIVAnetMsg& msg, CDAnetFieldId id, int index)
{
    // Every access to the source goes through this helper. A message with no source yields null.
    const ZIVAnetMsg* source = sourceOf(msg);
    return source != nullptr ? source->fieldValue(id, index) : std::string_view();
}

int64_t amountOrZero(std::string_view text)
{
    // Text that cannot be scanned counts as 0, so an empty or damaged amount adds nothing.
    int64_t value = 0;
    return cdanet_text::scanInt64(text, &value) ? value : 0;
}

// Adds an amount's stored text, in whole cents, to `sum`: digits alone, or nothing (blanks and zeros
// alone). False for anything else, which is no amount to add.
bool addAmount(std::string_view text, int64_t* sum)
{
    // Blanks and zeros alone return true without scanning, because they stand for no amount.
    if (cdanet_text::isBlankOrZeros(text)) return true;
    // Amounts are at most seven digits wide; eighteen cannot overflow.
    if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    *sum += amountOrZero(text);
    return true;
}

// From a version 4 source: each line's amount takes in its lab procedures' where the sum fits.
void foldLabAmounts(ZIVAnetMsg& msg)
{
    // The caller calls this only when fromSourceOfVersion(msg, 4) holds, so the source is not null
    // here.
    const ZIVAnetMsg& source = *msg.getSource();
    for (const AmountFold& fold : kBenefitFolds) {
        // The loop walks the occurrences of the target field until one does not exist, so it
        // covers exactly the lines already read.
        for (int i = 0; msg.fieldExists(fold.into, i); ++i) {
            std::string digits;
            // When no part holds an amount, or the sum fails, the line keeps the amount as read.
            if (foldsSomething(source, fold, i) &&
                foldedAmount(source, fold, i, static_cast<size_t>(msg.fieldWidth(fold.into, i)), &digits))
                msg.setFieldValue(fold.into, digits, i);
        }
    }
}

} // namespace

bool fromSourceOfVersion(const ZIVAnetMsg& msg, int version)
{
    const ZIVAnetMsg* source = sourceOf(msg);
    return source != nullptr && source->getVersion() == version;
}

int groupCount(std::string_view raw)
{
    int count = 0;
    // Examples: "3" gives 3, "-2" gives 0 and "ab" gives 0. There is no upper bound.
    if (!cdanet_text::scanInt(raw, &count) || count < 0) return 0;
    return count;
}

int abandonTranslation(ZIVAnetMsg& msg)
{
    // The errors already recorded are kept; only the fields go.
    msg.deleteFields();
    return msg.getErrorCount();
}

// ---------------------------------------------------------------- request rules

void checkAge(ZIVAnetMsg& msg, const char* id, std::string_view value)
{
    // Both a future birthday (age below 0) and an age above 150 record the error under the field's
    // own id.
    const int age = msg.getAgeYears(value);
    if (age < 0 || age > 150) msg.addError(id, nullptr, 0, 0);
}

int schoolMandatory(const ZIVAnetMsg& msg, std::string_view c09, std::string_view c05)
{
    // Example: C09 "1" with an age of 20 gives 1, and an age of exactly 18 gives 0.
    return c09 == "1" && msg.getAgeYears(c05) > 18 ? 1 : 0;
}

void readLanguage(ZIVAnetMsg& msg, const char* const* list)
{
    const std::string_view value = msg.readField("D10", 1, list, 0);
    // Only "A" has a rule. Every other value keeps the result of the list check.
    if (value != "A") return;
    if (fromSourceOfVersion(msg, 4))
        msg.setFieldValue("D10", "E", 0);
    else
        msg.addError("D10", nullptr, 0, 0);
}

void readPayee(ZIVAnetMsg& msg, std::string_view d05, std::string_view d07, std::string_view d08)
{
    const std::string_view value = msg.readField("F01", 0, 0);
    // The address values are tested for emptiness as returned, so an address of blanks alone
    // counts as present.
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
    const std::string_view value = msg.readField("F02", 0, 0);
    // getAgeDays returns a negative value for a future date, and CDANET_UNREADABLE_DAYS for an
    // unreadable one; both fail this test.
    if (msg.getAgeDays(value) < 0) msg.addError("F02", nullptr, 0, 0);
}

std::string_view readInitialPlacement(ZIVAnetMsg& msg, const char* const* list)
{
    std::string_view value = msg.readField("F15", 1, list, 0);
    // unanswered is taken before any rewrite and is used only for sources that are not version 4.
    const bool unanswered = value == "X" || value == "O" || value.empty();
    if (fromSourceOfVersion(msg, 4)) {
        // Version 4 asks upper and lower separately; "X" (not upper) defers to the lower answer.
        if (value == "X") value = sourceValue(msg, "F18", 0);
        // Example: F15 "X" with the source's F18 "N" stores "N", while F18 "O" or an empty F18
        // stores "Y".
        if (value == "X" || value == "O" || value.empty()) value = "Y";
        msg.setFieldValue("F15", value, 0);
    } else if (unanswered) {
        msg.addError("F15", nullptr, 0, 0);
    }
    // The returned view may point into the source's F18 rather than this message's F15.
    return value;
}

void readInitialPlacementDate(ZIVAnetMsg& msg, std::string_view f15)
{
    const std::string_view value = msg.readField("F04", 0, 0);
    // Any future or unreadable date is invalid whatever the F15 answer.
    bool invalid = msg.getAgeDays(value) < 0;
    if (f15 == "N") {
        // Not an initial placement: the date of the earlier placement is required.
        invalid = cdanet_text::isEmptyOrZeros(value) || invalid;
    }
    if (invalid) msg.addError("F04", nullptr, 0, 0);
}

void readOrthodonticAnswer(ZIVAnetMsg& msg, const char* const* list)
{
    const std::string_view value = msg.readField("F05", 1, list, 0);
    if (value != "O") return;
    if (fromSourceOfVersion(msg, 4))
        msg.setFieldValue("F05", "Y", 0);
    else
        msg.addError("F05", nullptr, 0, 0);
}

void readServiceDate(ZIVAnetMsg& msg, int index)
{
    const std::string_view value = msg.readField("F09", 1, index);
    const int64_t days = msg.getAgeDays(value);
    const int line = index + 1;
    // The unreadable case is tested first because CDANET_UNREADABLE_DAYS is also below 0.
    if (days == CDANET_UNREADABLE_DAYS)
        msg.addError("F09", "invalid", 0, line);
    else if (days < 0)
        msg.addError("F09", "future", 0, line);
    else if (days > 365)
        msg.addError("F09", "more than", 0, line);
}

bool readLabFee(ZIVAnetMsg& msg, int index)
{
    // The read keeps the layout position even from a version 4 source, whose value is then
    // replaced.
    msg.readField("F13", 0, index);
    if (!fromSourceOfVersion(msg, 4)) return true;
    // Version 4 bills a second lab procedure (F36); earlier versions have one lab fee per line.
    const int64_t sum = amountOrZero(sourceValue(msg, "F13", index)) + amountOrZero(sourceValue(msg, "F36", index));
    const std::string text = std::to_string(sum);
    // No padding is added here. A width of 6 rejects 1234567, which needs 7 digits.
    if (text.size() > static_cast<size_t>(msg.getFieldLength("F13"))) return false;
    msg.setFieldValue("F13", text, index);
    return true;
}

// ---------------------------------------------------------------- responses

bool applyRejection(ZIVAnetMsg& msg, bool lineNumbers)
{
    const ZIVAnetMsg* source = sourceOf(msg);
    // The rule applies only with a source that has errors and whose transaction code differs from
    // this message's.
    if (source == nullptr || source->getErrorCount() == 0 || source->getTransactionCode() == msg.getTransactionCode())
        return false;
    msg.setFieldValue("G05", "R", 0);
    msg.setFieldValue("G06", static_cast<long>(source->getErrorCount()), 0);
    for (int i = 0; i < source->getErrorCount(); ++i) {
        int instance = 0;
        // The 'E' argument asks for the English text. Only the code and the instance are used.
        const int code = source->getError(static_cast<unsigned>(i), &instance, nullptr, nullptr, 'E');
        // Passing -1 appends a new occurrence. With lineNumbers set, F07 and G08 go in pairs, one
        // pair per source error.
        if (lineNumbers) msg.addField("F07", std::to_string(instance), std::string_view(), -1);
        msg.addField("G08", std::to_string(code), std::string_view(), -1);
    }
    return true;
}

int readAcknowledgement(ZIVAnetMsg& msg, const AckLayout& layout)
{
    msg.readField("A05", 0, 0);
    msg.readField("A07", layout.a07Mandatory, 0);
    msg.readField("B01", 0, 0);
    msg.readField("B02", 0, 0);
    msg.readField("G01", 0, 0);
    msg.readField("G05", 0, 0);
    // G06 is read before the error group that it sizes.
    const int errorLines = groupCount(msg.readField("G06", 0, 0));
    msg.readField("G07", 0, 0);
    if (layout.employerFlag) {
        msg.readField("G02", "N", 0);
        // Version 4 states the employer's certification by its form id 04.
        if (fromSourceOfVersion(msg, 4)) msg.setFieldValue("G02", sourceValue(msg, "G42", 0) == "04" ? "Y" : "N", 0);
    }
    msg.readField("G04", 0, 0);
    if (layout.language) msg.readField("G27", 0, 0);
    // Once the rule applies, the wire's error group is skipped and errorLines goes unused.
    if (layout.rejection && applyRejection(msg, layout.lineNumbers)) return msg.getErrorCount();

    for (int i = 0; i < errorLines; ++i) {
        if (layout.lineNumbers) msg.readField("F07", 0, i);
        msg.readField("G08", 0, i);
    }
    return msg.getErrorCount();
}

int readBenefits(ZIVAnetMsg& msg)
{
    msg.readField("A05", 0, 0);
    msg.readField("A07", 1, 0);
    msg.readField("B01", 0, 0);
    msg.readField("B02", 0, 0);
    msg.readField("G01", 0, 0);
    msg.readField("G03", 0, 0);
    msg.readField("G04", 0, 0);
    msg.readField("G27", 0, 0);
    msg.readField("G09", 0, 0);
    // G09 is of type A; the digit is stored all the same, as the earlier versions expect it.
    if (fromSourceOfVersion(msg, 4)) msg.setFieldValue("G09", sourceValue(msg, "A11", 0) == "N" ? "0" : "1", 0);
    // The three counts are read before the groups they size.
    const int procedures = groupCount(msg.readField("F06", 0, 0));
    const int carrierLines = groupCount(msg.readField("G10", 0, 0));
    const int noteLines = groupCount(msg.readField("G11", 0, 0));
    msg.readField("G28", 0, 0);
    msg.readField("G29", 0, 0);
    msg.readField("G30", 0, 0);

    static constexpr CDAnetFieldId kProcedureRow[] = {"F07", "G12", "G13", "G14", "G15", "G16", "G17"};
    static constexpr CDAnetFieldId kCarrierRow[] = {"G18", "G19", "G20", "G21", "G22", "G23", "G24", "G25"};
    // Each row is read in the listed column order at occurrence i before the next row starts.
    for (int i = 0; i < procedures; ++i)
        for (const CDAnetFieldId& id : kProcedureRow) msg.readField(id, 0, i);
    for (int j = 0; j < carrierLines; ++j)
        for (const CDAnetFieldId& id : kCarrierRow) msg.readField(id, 0, j);
    for (int k = 0; k < noteLines; ++k) msg.readField("G26", 0, k);
    // The fold runs last, so fieldExists stops at the procedure and carrier lines just read.
    if (fromSourceOfVersion(msg, 4)) foldLabAmounts(msg);
    return msg.getErrorCount();
}

bool foldsSomething(const ZIVAnetMsg& source, const AmountFold& fold, int index)
{
    // A nullptr part, such as G20's second part, is skipped.
    for (const char* part : fold.parts)
        if (part != nullptr && !cdanet_text::isBlankOrZeros(source.fieldValue(part, index))) return true;
    return false;
}

bool foldedAmount(const ZIVAnetMsg& source, const AmountFold& fold, int index, size_t width, std::string* digits)
{
    int64_t sum = 0;
    // The line's own amount is taken from the source too, not from this message.
    if (!addAmount(source.fieldValue(fold.into, index), &sum)) return false;
    for (const char* part : fold.parts)
        if (part != nullptr && !addAmount(source.fieldValue(part, index), &sum)) return false;
    const std::string text = std::to_string(sum);
    if (text.size() > width) return false;
    *digits = std::string(width - text.size(), '0') + text;
    return true;
}

} // namespace cdanet23
