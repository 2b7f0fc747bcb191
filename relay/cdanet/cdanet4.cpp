// relay/cdanet/cdanet4.cpp -- the CDAnet version 4 message: its dictionary and the request layouts
// 01-09 with their rules and the rewrites of requests read from an older version. The response
// layouts live in cdanet4_responses.cpp.
#include "relay/cdanet/cdanet4.h"

#include "relay/cdanet/cdanet_text.h"

#include <algorithm>
#include <climits>

using cdanet_text::rtrimSpace;
using cdanet_text::scanInt;

const CDAnetFldDef ZIVAnet4Msg::CDAnet4Flds[] = {
#include "relay/cdanet/cdanet4_fields.inc"
};

namespace {

// Bounds of the message length A07 of each request, from the widths of its shortest and longest
// form (07's minimum is the network's, not its shortest form).
struct RequestLength {
    int code;
    int min;
    int max;
};
const RequestLength kRequestLengths[] = {
    {1, 444, 1502}, {2, 164, 164}, {3, 424, 1471}, {4, 64, 64},           {5, 63, 63},
    {6, 77, 77},    {7, 830, 4866}, {8, 214, 244}, {9, 164, 9999999},
};

const RequestLength& requestLength(int code)
{
    for (const RequestLength& row : kRequestLengths)
        if (row.code == code) return row;
    return kRequestLengths[0];
}

// Text without leading and trailing white space.
std::string trimBoth(const std::string& text)
{
    const std::string right = rtrimSpace(text);
    const size_t first = right.find_first_not_of(" \t\n\r\v\f");
    return first == std::string::npos ? std::string() : right.substr(first);
}

bool isEmptyOrZeros(const std::string& text) { return text.find_first_not_of('0') == std::string::npos; }

} // namespace

ZIVAnet4Msg::ZIVAnet4Msg(const char* wire) : ZIVAnetMsg(wire)
{
    setVersion(4);
    setFieldTable(CDAnet4Flds);
}

// ---------------------------------------------------------------- shared helpers

bool ZIVAnet4Msg::sourceBelow(int version) const { return m_source != nullptr && m_source->getVersion() < version; }

int ZIVAnet4Msg::sourceWidth(const char* id, int index) const
{
    const ZIVAnetFld* field = m_source != nullptr ? m_source->getField(id, index) : nullptr;
    return field != nullptr ? field->getLength() : 0;
}

int ZIVAnet4Msg::widthWithin(long maxLength, int width) const
{
    const long room = maxLength - getRecordLength();
    if (room <= 0 || width <= 0) return 0;
    return static_cast<int>(std::min<long>(width, room));
}

int ZIVAnet4Msg::boundedNumber(const char* id, const std::string& value)
{
    int count = 0;
    if (!scanInt(value, &count) || count < 0) return 0;
    // A value from the wire never exceeds what the field's width can state; one from a source
    // set at another width might, and must not make a group of millions of fields.
    long largest = 1;
    for (int digits = getFieldLength(id); digits > 0 && largest <= INT_MAX / 10; --digits) largest *= 10;
    return static_cast<int>(std::min<long>(count, largest - 1));
}

void ZIVAnet4Msg::parseRequestStart(int code, bool rewriteA10, int a07Index)
{
    parseField("A05", 1, 0);
    parseField("A06", 1, 0);
    const std::string a10 = parseField("A10", 1, 1, 1, 0);
    // Older versions have no encryption method; version 4 states "1", none.
    if (rewriteA10 && rtrimSpace(a10).empty() && sourceBelow(4)) setFieldValue("A10", 1L, 0);
    const RequestLength& length = requestLength(code);
    parseField("A07", 1, length.min, length.max, a07Index);
}

void ZIVAnet4Msg::parseProviderIds()
{
    parseField("A09", 1, 0);
    parseField("B01", 1, 0);
    parseField("B02", 1, 0);
}

void ZIVAnet4Msg::parseBillingProvider(bool office)
{
    parseField("B03", 1, 0);
    if (office) parseField("B04", 1, 0);
    // Version 2 has no billing provider: the treating provider bills.
    if (!sourceBelow(3)) return;
    setFieldValue("B03", m_source->getFieldValue("B01", 0), 0);
    if (office) setFieldValue("B04", m_source->getFieldValue("B02", 0), 0);
}

void ZIVAnet4Msg::checkPolicyNumberBlank(const char* id, const std::string& value)
{
    if (trimBoth(value).find(' ') != std::string::npos) addError(id, nullptr, 0, 0);
}

void ZIVAnet4Msg::checkAge(const char* id, const std::string& date)
{
    const int age = getAgeYears(date);
    if (age < 0 || age > 150) addError(id, nullptr, 0, 0);
}

void ZIVAnet4Msg::checkNotFuture(const char* id, const std::string& date, int instance)
{
    // The unreadable mark is below 0 as well.
    if (getAgeDays(date) < 0) addError(id, nullptr, 0, instance);
}

void ZIVAnet4Msg::checkInitialPlacement(const char* dateId, const std::string& answer, const std::string& date)
{
    // "N" (not an initial placement) needs the date of the earlier placement; any answer forbids a
    // future date. An all-zero date has age 0.
    bool bad = getAgeDays(date) < 0;
    if (answer == "N" && isEmptyOrZeros(date)) bad = true;
    if (bad) addError(dateId, nullptr, 0, 0);
}

// ---------------------------------------------------------------- claim, predetermination, 07

int ZIVAnet4Msg::parseTx01() { return parseClaim(CLAIM_FORM); }
int ZIVAnet4Msg::parseTx03() { return parseClaim(PREDETERMINATION_FORM); }
int ZIVAnet4Msg::parseTx07() { return parseClaim(ATTACHMENT_CLAIM_FORM); }

int ZIVAnet4Msg::parseClaim(ClaimForm form)
{
    const bool predetermination = form == PREDETERMINATION_FORM;
    parseRequestStart(form == CLAIM_FORM ? 1 : (predetermination ? 3 : 7), true, 0);

    const std::string a08 = parseField("A08", 0, 0);
    if (sourceBelow(4)) {
        // The older e-mail flag becomes the materials-forwarded code.
        if (a08 == "0") setFieldValue("A08", " ", 0);
        else if (a08 == "1") setFieldValue("A08", "E", 0);
        else if (a08 == "2") setFieldValue("A08", "C", 0);
    }
    parseProviderIds();
    parseBillingProvider(true);
    parseField("B05", 0, 0);
    parseField("B06", 0, 1, 13, 0);

    checkPolicyNumberBlank("C01", parseField("C01", 1, 0));
    parseField("C11", 0, 0);
    const std::string c02 = parseField("C02", 0, 0);
    parseField("C17", 0, 0);
    parseField("C03", 1, 1, 5, 0);
    parseField("C04", 0, VAL_CDA4_SEX, 0);
    const std::string c05 = parseField("C05", 1, 0);
    checkAge("C05", c05);
    parseField("C06", 1, 0);
    parseField("C07", 1, 0);
    parseField("C08", 0, 0);
    const std::string c09 = parseField("C09", 1, 1, 4, 0);
    if (c09 == "0" && sourceBelow(4)) setFieldValue("C09", "4", 0);
    // A student past 18 names the school.
    parseField("C10", c09 == "1" && getAgeYears(c05) > 18 ? 1 : 0, 0);
    const std::string c12 = parseField("C12", 0, 0);
    const std::string c18 = parseField("C18", c12 == "A" || c12 == "N" ? 1 : 0, 0, 1, 0);

    checkAge("D01", parseField("D01", 1, 0));
    parseField("D02", 1, 0);
    parseField("D03", 1, 0);
    parseField("D04", 0, 0);
    const std::string d05 = parseField("D05", 0, 0);
    parseField("D06", 0, 0);
    const std::string d07 = parseField("D07", 0, 0);
    const std::string d08 = parseField("D08", 0, VAL_CDA4_PROV, 0);
    parsePostalCodeField("D09", d08.c_str());
    parseField("D10", 1, VAL_CDA4_LANG, 0);
    parseField("D11", 0, 0);

    const std::string e18 = parseField("E18", 1, VAL_CDA4_YNX, 0);
    const std::string e20 = parseField("E20", 0, 0, 1, 0);
    // The coverage flag and the count of secondary records must agree.
    if ((e18 == "Y" || e18 == "O") ? e20 != "1" : e20 != "0") addError("E20", nullptr, 0, 0);
    const std::string f06 = parseField("F06", 1, 1, 7, 0);
    const std::string f22 = parseField("F22", 0, 0, 50, 0);
    std::string f25;
    std::string g39;
    if (predetermination) f25 = parseField("F25", 0, 0, 1, 0);
    if (form == ATTACHMENT_CLAIM_FORM) g39 = parseField("G39", 0, 0, 3360, 0);

    // Older versions have no coverage flag: a secondary policy number means secondary coverage.
    std::string secondaryCount = e20;
    if (rtrimSpace(e18).empty() && sourceBelow(4)) {
        const bool secondary = !trimBoth(m_source->getFieldValue("E02", 0)).empty();
        setFieldValue("E18", secondary ? "Y" : "N", 0);
        setFieldValue("E20", secondary ? 1L : 0L, 0);
        secondaryCount = secondary ? "1" : "0";
    }
    SecondaryAddress secondaryAddress;
    if (secondaryCount == "1") secondaryAddress = parseSecondaryRecord();

    if (!predetermination) {
        const std::string f01 = parseField("F01", 1, 1, 4, 0);
        // Payment to the subscriber needs the subscriber's address (tested as read: only a field
        // that was not read at all is empty).
        if (f01 == "1") {
            if (d05.empty()) addError("D05", nullptr, 0, 0);
            if (d07.empty()) addError("D07", nullptr, 0, 0);
            if (d08.empty()) addError("D08", nullptr, 0, 0);
            if (e20 == "1") {
                if (secondaryAddress.e11.empty()) addError("E11", nullptr, 0, 0);
                if (secondaryAddress.e13.empty()) addError("E13", nullptr, 0, 0);
                if (secondaryAddress.e14.empty()) addError("E14", nullptr, 0, 0);
            }
        }
        if (f01 == "0" && sourceBelow(4)) setFieldValue("F01", "4", 0);
    }
    checkNotFuture("F02", parseField("F02", 0, 0), 0);
    if (!predetermination) parseField("F03", 0, 0);
    const std::string f15 = parseField("F15", 1, VAL_CDA4_YNX, 0);
    checkInitialPlacement("F04", f15, parseField("F04", 0, 0));
    const std::string f18 = parseField("F18", 1, VAL_CDA4_YNX, 0);
    checkInitialPlacement("F19", f18, parseField("F19", 0, 0));
    parseField("F05", 1, VAL_CDA4_YN, 0);
    parseField("F20", 0, 0);
    parseField("F21", 0, 0);

    parseExtractedTeeth(form, boundedNumber("F22", f22));
    if (predetermination) {
        parsePredeterminationPages();
        if (f25 == "1") parseOrthodonticBlock();
    }
    parseProcedureLines(form, boundedNumber("F06", f06));
    if (c18 == "1") parsePlanRecord(c12, c02);
    if (c12 != "N" && rtrimSpace(c02).empty()) addError("C02", nullptr, 0, 0);

    int embeddedLength = 0;
    if (form == ATTACHMENT_CLAIM_FORM && scanInt(g39, &embeddedLength) && embeddedLength > 0)
        parseEmbeddedClaimTransaction(embeddedLength);
    return getErrorCount();
}

ZIVAnet4Msg::SecondaryAddress ZIVAnet4Msg::parseSecondaryRecord()
{
    SecondaryAddress address;
    parseField("E19", 1, 0);
    parseField("E01", 1, 0);
    checkPolicyNumberBlank("E02", parseField("E02", 1, 0));
    parseField("E05", 0, 0);
    parseField("E03", 1, 0);
    parseField("E17", 0, 0);
    parseField("E06", 1, 1, 5, 0);
    checkAge("E04", parseField("E04", 1, 0));
    parseField("E08", 1, 0);
    parseField("E09", 1, 0);
    parseField("E10", 0, 0);
    address.e11 = parseField("E11", 0, 0);
    parseField("E12", 0, 0);
    address.e13 = parseField("E13", 0, 0);
    address.e14 = parseField("E14", 0, VAL_CDA4_PROV, 0);
    parsePostalCodeField("E15", address.e14.c_str());
    parseField("E16", 1, VAL_CDA4_LANG, 0);
    parseField("E07", 0, 0);
    return address;
}

void ZIVAnet4Msg::parseExtractedTeeth(ClaimForm form, int count)
{
    for (int i = 0; i < count; ++i) {
        parseField("F23", 1, i);
        const std::string f24 = parseField("F24", 1, i);
        if (form != PREDETERMINATION_FORM) checkNotFuture("F24", f24, i + 1);
    }
}

void ZIVAnet4Msg::parsePredeterminationPages()
{
    const std::string g46 = parseField("G46", 1, 1, 9, 0);
    const std::string g47 = parseField("G47", 1, 1, 9, 0);
    // Older versions send a predetermination on one page.
    if (sourceBelow(4)) {
        setFieldValue("G46", 1L, 0);
        setFieldValue("G47", 1L, 0);
    }
    int current = 0;
    int last = 0;
    if (scanInt(g46, &current) && scanInt(g47, &last) && last != 0 && current > last) addError("G46", nullptr, 0, 0);
}

void ZIVAnet4Msg::parseOrthodonticBlock()
{
    parseField("F37", 1, 0);
    parseField("F26", 0, 0);
    parseField("F27", 0, 0);
    parseField("F28", 1, 0);
    parseField("F29", 1, 1, 4, 0);
    parseField("F30", 1, 0);
    parseField("F31", 1, 0);
    parseField("F32", 1, 0);
}

void ZIVAnet4Msg::parseProcedureLines(ClaimForm form, int count)
{
    for (int i = 0; i < count; ++i) {
        const int line = i + 1;
        parseField("F07", 1, 1, 7, i);
        parseField("F08", 1, i);
        if (form != PREDETERMINATION_FORM) {
            // Services are claimed within a year and never ahead of time.
            const int64_t days = getAgeDays(parseField("F09", 1, i));
            if (days == CDANET_UNREADABLE_DAYS) addError("F09", "invalid", 0, line);
            else if (days < 0) addError("F09", "future", 0, line);
            else if (days > 365) addError("F09", "more than", 0, line);
        }
        parseField("F10", 0, i);
        parseField("F11", 0, VAL_CDA4_SURFACE, i);
        parseField("F12", 0, i);
        const std::string f34 = parseField("F34", 0, i);
        parseField("F13", rtrimSpace(f34).empty() ? 0 : 1, i);
        const std::string f35 = parseField("F35", 0, i);
        parseField("F36", rtrimSpace(f35).empty() ? 0 : 1, i);
        parseField("F16", 1, VAL_CDA4_PROCTYPE, i);
        parseField("F17", 0, i);
    }
}

void ZIVAnet4Msg::parsePlanRecord(const std::string& c12, const std::string& c02)
{
    // The 30 characters of the plan record: band and family numbers for "N", diagnostic and
    // institution codes for "A", each with a blank tail; any other plan states the record whole.
    if (c12 == "N") {
        const int mandatory = rtrimSpace(c02).empty() ? 1 : 0;
        parseField("C13", mandatory, 0);
        parseField("C14", mandatory, 0);
        if (!rtrimSpace(parseField("P22", 0, 0)).empty()) addError("C19", nullptr, 0, 0);
    } else if (c12 == "A") {
        parseField("F39", 1, 0);
        parseField("F40", 1, 0);
        if (!rtrimSpace(parseField("P18", 0, 0)).empty()) addError("C19", nullptr, 0, 0);
    } else {
        parseField("C19", 1, 0);
    }
}

void ZIVAnet4Msg::parseEmbeddedClaimTransaction(int length)
{
    // The embedded transaction is the rest of the message; a length that says otherwise is an
    // error and nothing more is read.
    if (m_source == nullptr) {
        if (m_readPosition > m_wireLength || static_cast<size_t>(length) != m_wireLength - m_readPosition) {
            addError("G39", nullptr, 0, 0);
            return;
        }
        parseField("G40", 0, -length);
        return;
    }
    // Taken from the source at the same width, as far as the longest 07 leaves room for.
    const int width = widthWithin(requestLength(7).max, length);
    if (width > 0) parseField("G40", 0, -width);
}

// ---------------------------------------------------------------- the other requests

int ZIVAnet4Msg::parseTx02()
{
    parseRequestStart(2, true, 0);
    parseProviderIds();
    parseBillingProvider(true);
    checkPolicyNumberBlank("C01", parseField("C01", 1, 0));
    parseField("C11", 0, 0);
    parseField("C02", 0, 0);
    parseField("C03", 1, 1, 5, 0);
    parseField("D02", 1, 0);
    parseField("D03", 1, 0);
    parseField("D04", 0, 0);
    parseField("R01", 0, 0);
    parseField("G01", 0, 0);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx04()
{
    parseRequestStart(4, true, 0);
    parseProviderIds();
    parseBillingProvider(false);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx05()
{
    parseRequestStart(5, true, 0);
    parseProviderIds();
    parseField("F33", 1, 0);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx06()
{
    parseRequestStart(6, true, 0);
    parseProviderIds();
    parseBillingProvider(true);
    parseField("F33", 1, 0);
    parseField("F38", 1, 1, 9, 0);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx08()
{
    parseRequestStart(8, true, 0);
    parseProviderIds();
    parseBillingProvider(false);
    checkPolicyNumberBlank("C01", parseField("C01", 1, 0));
    parseField("C11", 0, 0);
    parseField("C02", 0, 0);
    parseField("C17", 0, 0);
    parseField("C03", 1, 1, 5, 0);
    parseField("C04", 0, VAL_CDA4_SEX, 0);
    checkAge("C05", parseField("C05", 1, 0));
    parseField("C06", 1, 0);
    parseField("C07", 1, 0);
    parseField("C08", 0, 0);
    const std::string c09 = parseField("C09", 1, 1, 4, 0);
    if (c09 == "0" && sourceBelow(4)) setFieldValue("C09", "4", 0);
    const std::string c12 = parseField("C12", 0, 0);
    const std::string c18 = parseField("C18", c12 == "A" || c12 == "N" ? 1 : 0, 0, 1, 0);
    parseField("C16", 1, 0);
    checkAge("D01", parseField("D01", 1, 0));
    parseField("D02", 1, 0);
    parseField("D03", 1, 0);
    parseField("D04", 0, 0);
    parseField("D10", 1, VAL_CDA4_LANG, 0);
    parseField("D11", 0, 0);
    if (c18 == "1") parseField("C19", 1, 0);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx09()
{
    const long maxLength = requestLength(9).max;
    parseRequestStart(9, false, -7);
    parseProviderIds();
    parseField("B07", 0, 0);
    parseField("B08", 0, 0);
    parseField("C04", 0, VAL_CDA4_SEX, 0);
    checkAge("C05", parseField("C05", 1, 0));
    parseField("C06", 1, 0);
    parseField("C07", 1, 0);
    parseField("C08", 0, 0);
    parseField("F41", 0, 0);
    parseField("F42", 0, 0);
    parseField("F43", 1, VAL_CDA4_ATTACHSRC, 0);
    const int count = boundedNumber("F44", parseField("F44", 1, 1, 30, 0));

    const long fixedPart = getFieldLength("F49") + getFieldLength("F45") + getFieldLength("F46") + getFieldLength("F48");
    for (int i = 0; i < count; ++i) {
        // A translated message never outgrows the longest message the version allows, whatever
        // its source claims.
        if (m_source != nullptr && getRecordLength() + fixedPart > maxLength) break;
        parseField("F49", 1, i);
        parseField("F45", 1, VAL_CDA4_ATYPE, i);
        const std::string f46 = parseField("F46", 1, i);
        parseField("F48", 1, i);
        int width = 0;
        if (m_source != nullptr) {
            // The attachment is as long as the source's own, not as its stated length: a source
            // claiming megabytes it does not hold must not make us pad to them.
            width = widthWithin(maxLength, sourceWidth("F47", i));
        } else if (!scanInt(f46, &width) || width < 0) {
            width = 0;
        }
        parseFieldLen("F47", width, 1, i);
    }
    return getErrorCount();
}
