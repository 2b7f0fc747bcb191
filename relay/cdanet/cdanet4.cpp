// relay/cdanet/cdanet4.cpp -- the CDAnet version 4 message: its dictionary and the request layouts
// 01-09 with their rules and the rewrites of requests read from an older version. The response
// layouts live in CDAnet4Responses.
#include "relay/cdanet/cdanet4.h"

#include "relay/cdanet/cdanet_text.h"

#include <algorithm>
#include <climits>

using cdanet_text::isEmptyOrZeros;
using cdanet_text::rtrimSpace;
using cdanet_text::trimBoth;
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
    {1, 444, 1502}, {2, 164, 164},  {3, 424, 1471}, {4, 64, 64},       {5, 63, 63},
    {6, 77, 77},    {7, 830, 4866}, {8, 214, 244},  {9, 164, 9999999},
};

const RequestLength& requestLength(int code)
{
    for (const RequestLength& row : kRequestLengths)
        if (row.code == code) return row;
    return kRequestLengths[0];
}

} // namespace

ZIVAnet4Msg::ZIVAnet4Msg(const char* wire) : ZIVAnetMsg(wire)
{
    setVersion(4);
    // One index of the dictionary serves every version 4 message of the process.
    static const CDAnetFieldIndex kIndex(CDAnet4Flds);
    setFieldTable(kIndex);
}

// ---------------------------------------------------------------- shared helpers

bool ZIVAnet4Msg::sourceBelow(int version) const
{
    return m_source != nullptr && m_source->getVersion() < version;
}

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

int ZIVAnet4Msg::boundedNumber(const char* id, std::string_view value)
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
    readField("A05", 1, 0);
    readField("A06", 1, 0);
    const std::string_view a10 = readField("A10", 1, 1, 1, 0);
    // Older versions have no encryption method; version 4 states "1", none.
    if (rewriteA10 && rtrimSpace(a10).empty() && sourceBelow(4)) setFieldValue("A10", 1L, 0);
    const RequestLength& length = requestLength(code);
    readField("A07", 1, length.min, length.max, a07Index);
}

void ZIVAnet4Msg::parseProviderIds()
{
    readField("A09", 1, 0);
    readField("B01", 1, 0);
    readField("B02", 1, 0);
}

void ZIVAnet4Msg::parseBillingProvider(bool office)
{
    readField("B03", 1, 0);
    if (office) readField("B04", 1, 0);
    // Version 2 has no billing provider: the treating provider bills.
    if (!sourceBelow(3)) return;
    setFieldValue("B03", m_source->fieldValue("B01", 0), 0);
    if (office) setFieldValue("B04", m_source->fieldValue("B02", 0), 0);
}

void ZIVAnet4Msg::checkPolicyNumberBlank(const char* id, std::string_view value)
{
    if (trimBoth(value).find(' ') != std::string_view::npos) addError(id, nullptr, 0, 0);
}

void ZIVAnet4Msg::checkAge(const char* id, std::string_view date)
{
    const int age = getAgeYears(date);
    if (age < 0 || age > 150) addError(id, nullptr, 0, 0);
}

void ZIVAnet4Msg::checkNotFuture(const char* id, std::string_view date, int instance)
{
    // The unreadable mark is below 0 as well.
    if (getAgeDays(date) < 0) addError(id, nullptr, 0, instance);
}

void ZIVAnet4Msg::checkInitialPlacement(const char* dateId, std::string_view answer, std::string_view date)
{
    // "N" (not an initial placement) needs the date of the earlier placement; any answer forbids a
    // future date. An all-zero date has age 0.
    bool bad = getAgeDays(date) < 0;
    if (answer == "N" && isEmptyOrZeros(date)) bad = true;
    if (bad) addError(dateId, nullptr, 0, 0);
}

// ---------------------------------------------------------------- claim, predetermination, 07

int ZIVAnet4Msg::parseTx01()
{
    return parseClaim(CLAIM_FORM);
}
int ZIVAnet4Msg::parseTx03()
{
    return parseClaim(PREDETERMINATION_FORM);
}
int ZIVAnet4Msg::parseTx07()
{
    return parseClaim(ATTACHMENT_CLAIM_FORM);
}

int ZIVAnet4Msg::parseClaim(ClaimForm form)
{
    const bool predetermination = form == PREDETERMINATION_FORM;
    parseRequestStart(form == CLAIM_FORM ? 1 : (predetermination ? 3 : 7), true, 0);

    const std::string_view a08 = readField("A08", 0, 0);
    if (sourceBelow(4)) {
        // The older e-mail flag becomes the materials-forwarded code.
        if (a08 == "0")
            setFieldValue("A08", " ", 0);
        else if (a08 == "1")
            setFieldValue("A08", "E", 0);
        else if (a08 == "2")
            setFieldValue("A08", "C", 0);
    }
    parseProviderIds();
    parseBillingProvider(true);
    readField("B05", 0, 0);
    readField("B06", 0, 1, 13, 0);

    checkPolicyNumberBlank("C01", readField("C01", 1, 0));
    readField("C11", 0, 0);
    const std::string_view c02 = readField("C02", 0, 0);
    readField("C17", 0, 0);
    readField("C03", 1, 1, 5, 0);
    readField("C04", 0, VAL_CDA4_SEX, 0);
    const std::string_view c05 = readField("C05", 1, 0);
    checkAge("C05", c05);
    readField("C06", 1, 0);
    readField("C07", 1, 0);
    readField("C08", 0, 0);
    const std::string_view c09 = readField("C09", 1, 1, 4, 0);
    if (c09 == "0" && sourceBelow(4)) setFieldValue("C09", "4", 0);
    // A student past 18 names the school.
    readField("C10", c09 == "1" && getAgeYears(c05) > 18 ? 1 : 0, 0);
    const std::string_view c12 = readField("C12", 0, 0);
    const std::string_view c18 = readField("C18", c12 == "A" || c12 == "N" ? 1 : 0, 0, 1, 0);

    checkAge("D01", readField("D01", 1, 0));
    const SubscriberAddress subscriber = readSubscriberAddress(VAL_CDA4_PROV);
    readField("D10", 1, VAL_CDA4_LANG, 0);
    readField("D11", 0, 0);

    const std::string_view e18 = readField("E18", 1, VAL_CDA4_YNX, 0);
    const std::string_view e20 = readField("E20", 0, 0, 1, 0);
    // The coverage flag and the count of secondary records must agree.
    if ((e18 == "Y" || e18 == "O") ? e20 != "1" : e20 != "0") addError("E20", nullptr, 0, 0);
    const std::string_view f06 = readField("F06", 1, 1, 7, 0);
    const std::string_view f22 = readField("F22", 0, 0, 50, 0);
    std::string_view f25;
    std::string_view g39;
    if (predetermination) f25 = readField("F25", 0, 0, 1, 0);
    if (form == ATTACHMENT_CLAIM_FORM) g39 = readField("G39", 0, 0, 3360, 0);

    // Older versions have no coverage flag: a secondary policy number means secondary coverage.
    std::string_view secondaryCount = e20;
    if (rtrimSpace(e18).empty() && sourceBelow(4)) {
        const bool secondary = !trimBoth(m_source->fieldValue("E02", 0)).empty();
        setFieldValue("E18", secondary ? "Y" : "N", 0);
        setFieldValue("E20", secondary ? 1L : 0L, 0);
        secondaryCount = secondary ? "1" : "0";
    }
    SecondaryAddress secondaryAddress;
    if (secondaryCount == "1") secondaryAddress = parseSecondaryRecord();

    if (!predetermination) {
        const std::string_view f01 = readField("F01", 1, 1, 4, 0);
        // Payment to the subscriber needs the subscriber's address (tested as read: only a field
        // that was not read at all is empty).
        if (f01 == "1") {
            if (subscriber.street.empty()) addError("D05", nullptr, 0, 0);
            if (subscriber.city.empty()) addError("D07", nullptr, 0, 0);
            if (subscriber.province.empty()) addError("D08", nullptr, 0, 0);
            if (e20 == "1") {
                if (secondaryAddress.e11.empty()) addError("E11", nullptr, 0, 0);
                if (secondaryAddress.e13.empty()) addError("E13", nullptr, 0, 0);
                if (secondaryAddress.e14.empty()) addError("E14", nullptr, 0, 0);
            }
        }
        if (f01 == "0" && sourceBelow(4)) setFieldValue("F01", "4", 0);
    }
    checkNotFuture("F02", readField("F02", 0, 0), 0);
    if (!predetermination) readField("F03", 0, 0);
    const std::string_view f15 = readField("F15", 1, VAL_CDA4_YNX, 0);
    checkInitialPlacement("F04", f15, readField("F04", 0, 0));
    const std::string_view f18 = readField("F18", 1, VAL_CDA4_YNX, 0);
    checkInitialPlacement("F19", f18, readField("F19", 0, 0));
    readField("F05", 1, VAL_CDA4_YN, 0);
    readField("F20", 0, 0);
    readField("F21", 0, 0);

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
    readField("E19", 1, 0);
    readField("E01", 1, 0);
    checkPolicyNumberBlank("E02", readField("E02", 1, 0));
    readField("E05", 0, 0);
    readField("E03", 1, 0);
    readField("E17", 0, 0);
    readField("E06", 1, 1, 5, 0);
    checkAge("E04", readField("E04", 1, 0));
    readField("E08", 1, 0);
    readField("E09", 1, 0);
    readField("E10", 0, 0);
    address.e11 = readField("E11", 0, 0);
    readField("E12", 0, 0);
    address.e13 = readField("E13", 0, 0);
    address.e14 = readField("E14", 0, VAL_CDA4_PROV, 0);
    readPostalCodeField("E15", address.e14);
    readField("E16", 1, VAL_CDA4_LANG, 0);
    readField("E07", 0, 0);
    return address;
}

void ZIVAnet4Msg::parseExtractedTeeth(ClaimForm form, int count)
{
    for (int i = 0; i < count; ++i) {
        readField("F23", 1, i);
        const std::string_view f24 = readField("F24", 1, i);
        if (form != PREDETERMINATION_FORM) checkNotFuture("F24", f24, i + 1);
    }
}

void ZIVAnet4Msg::parsePredeterminationPages()
{
    const std::string_view g46 = readField("G46", 1, 1, 9, 0);
    const std::string_view g47 = readField("G47", 1, 1, 9, 0);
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
    readField("F37", 1, 0);
    readField("F26", 0, 0);
    readField("F27", 0, 0);
    readField("F28", 1, 0);
    readField("F29", 1, 1, 4, 0);
    readField("F30", 1, 0);
    readField("F31", 1, 0);
    readField("F32", 1, 0);
}

void ZIVAnet4Msg::parseProcedureLines(ClaimForm form, int count)
{
    for (int i = 0; i < count; ++i) {
        const int line = i + 1;
        readField("F07", 1, 1, 7, i);
        readField("F08", 1, i);
        if (form != PREDETERMINATION_FORM) {
            // Services are claimed within a year and never ahead of time.
            const int64_t days = getAgeDays(readField("F09", 1, i));
            if (days == CDANET_UNREADABLE_DAYS)
                addError("F09", "invalid", 0, line);
            else if (days < 0)
                addError("F09", "future", 0, line);
            else if (days > 365)
                addError("F09", "more than", 0, line);
        }
        readField("F10", 0, i);
        readField("F11", 0, VAL_CDA4_SURFACE, i);
        readField("F12", 0, i);
        const std::string_view f34 = readField("F34", 0, i);
        readField("F13", rtrimSpace(f34).empty() ? 0 : 1, i);
        const std::string_view f35 = readField("F35", 0, i);
        readField("F36", rtrimSpace(f35).empty() ? 0 : 1, i);
        readField("F16", 1, VAL_CDA4_PROCTYPE, i);
        readField("F17", 0, i);
    }
}

void ZIVAnet4Msg::parsePlanRecord(std::string_view c12, std::string_view c02)
{
    // The 30 characters of the plan record: band and family numbers for "N", diagnostic and
    // institution codes for "A", each with a blank tail; any other plan states the record whole.
    if (c12 == "N") {
        const int mandatory = rtrimSpace(c02).empty() ? 1 : 0;
        readField("C13", mandatory, 0);
        readField("C14", mandatory, 0);
        if (!rtrimSpace(readField("P22", 0, 0)).empty()) addError("C19", nullptr, 0, 0);
    } else if (c12 == "A") {
        readField("F39", 1, 0);
        readField("F40", 1, 0);
        if (!rtrimSpace(readField("P18", 0, 0)).empty()) addError("C19", nullptr, 0, 0);
    } else {
        readField("C19", 1, 0);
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
        readField("G40", 0, -length);
        return;
    }
    // Taken from the source at the same width, as far as the longest 07 leaves room for.
    const int width = widthWithin(requestLength(7).max, length);
    if (width > 0) readField("G40", 0, -width);
}

// ---------------------------------------------------------------- the other requests

int ZIVAnet4Msg::parseTx02()
{
    parseRequestStart(2, true, 0);
    parseProviderIds();
    parseBillingProvider(true);
    checkPolicyNumberBlank("C01", readField("C01", 1, 0));
    readField("C11", 0, 0);
    readField("C02", 0, 0);
    readField("C03", 1, 1, 5, 0);
    readField("D02", 1, 0);
    readField("D03", 1, 0);
    readField("D04", 0, 0);
    readField("R01", 0, 0);
    readField("G01", 0, 0);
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
    readField("F33", 1, 0);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx06()
{
    parseRequestStart(6, true, 0);
    parseProviderIds();
    parseBillingProvider(true);
    readField("F33", 1, 0);
    readField("F38", 1, 1, 9, 0);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx08()
{
    parseRequestStart(8, true, 0);
    parseProviderIds();
    parseBillingProvider(false);
    checkPolicyNumberBlank("C01", readField("C01", 1, 0));
    readField("C11", 0, 0);
    readField("C02", 0, 0);
    readField("C17", 0, 0);
    readField("C03", 1, 1, 5, 0);
    readField("C04", 0, VAL_CDA4_SEX, 0);
    checkAge("C05", readField("C05", 1, 0));
    readField("C06", 1, 0);
    readField("C07", 1, 0);
    readField("C08", 0, 0);
    const std::string_view c09 = readField("C09", 1, 1, 4, 0);
    if (c09 == "0" && sourceBelow(4)) setFieldValue("C09", "4", 0);
    const std::string_view c12 = readField("C12", 0, 0);
    const std::string_view c18 = readField("C18", c12 == "A" || c12 == "N" ? 1 : 0, 0, 1, 0);
    readField("C16", 1, 0);
    checkAge("D01", readField("D01", 1, 0));
    readField("D02", 1, 0);
    readField("D03", 1, 0);
    readField("D04", 0, 0);
    readField("D10", 1, VAL_CDA4_LANG, 0);
    readField("D11", 0, 0);
    if (c18 == "1") readField("C19", 1, 0);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx09()
{
    const long maxLength = requestLength(9).max;
    parseRequestStart(9, false, -7);
    parseProviderIds();
    readField("B07", 0, 0);
    readField("B08", 0, 0);
    readField("C04", 0, VAL_CDA4_SEX, 0);
    checkAge("C05", readField("C05", 1, 0));
    readField("C06", 1, 0);
    readField("C07", 1, 0);
    readField("C08", 0, 0);
    readField("F41", 0, 0);
    readField("F42", 0, 0);
    readField("F43", 1, VAL_CDA4_ATTACHSRC, 0);
    const int count = boundedNumber("F44", readField("F44", 1, 1, 30, 0));

    const long fixedPart = getFieldLength("F49") + getFieldLength("F45") + getFieldLength("F46") +
                           getFieldLength("F48");
    for (int i = 0; i < count; ++i) {
        // A translated message never outgrows the longest message the version allows, whatever
        // its source claims.
        if (m_source != nullptr && getRecordLength() + fixedPart > maxLength) break;
        readField("F49", 1, i);
        readField("F45", 1, VAL_CDA4_ATYPE, i);
        const std::string_view f46 = readField("F46", 1, i);
        readField("F48", 1, i);
        int width = 0;
        if (m_source != nullptr) {
            // The attachment is as long as the source's own, not as its stated length: a source
            // claiming megabytes it does not hold must not make us pad to them.
            width = widthWithin(maxLength, sourceWidth("F47", i));
        } else if (!scanInt(f46, &width) || width < 0) {
            width = 0;
        }
        readFieldLen("F47", width, 1, i);
    }
    return getErrorCount();
}
