// relay/cdanet/cdanet4_responses.cpp -- the response layouts of the CDAnet version 4 message
// (11-16, 18, 19, 21, 23): their repeated groups, the rewrites of a response read from an older
// version, and the rejection of a request that arrived with errors.
#include "relay/cdanet/cdanet4.h"

#include "relay/cdanet/cdanet_text.h"

#include <string>

using cdanet_text::scanInt;

namespace {

// The value read taken as a number, 0 when it is not one.
long long numberOf(std::string_view value)
{
    // scanInt fills an int, so the result stays within int's range. A value that is not a number,
    // such as a blank G33, counts as 0 in the G55 sum below.
    int number = 0;
    return scanInt(value, &number) ? number : 0;
}

} // namespace

// ---------------------------------------------------------------- shared response steps

void ZIVAnet4Msg::parseResponseHeader()
{
    // Every response except 15 and 16 opens with these five fields in this order; 15 and 16 read
    // their own start, with B01 and A05 repeated per detail.
    readField("A05", 0, 0);
    readField("A07", 0, 0);
    readField("A11", "N", 0);
    readField("B01", 0, 0);
    readField("B02", 0, 0);
}

std::string_view ZIVAnet4Msg::parseResponseStatus()
{
    readField("G05", 0, 0);
    // G06 is returned because it is the count of error codes, which parseErrorCodes reads only
    // after the fields that come between.
    const std::string_view g06 = readField("G06", 0, 0);
    readField("G07", 0, 0);
    return g06;
}

// Returns false after reading `count` G08 codes (each after its F07 line when `withLines`).
// Returns true when it instead builds a rejection from the source's errors; callers then skip the
// embedded response.
bool ZIVAnet4Msg::parseErrorCodes(int count, bool withLines)
{
    // A response built from a request that already has errors answers it with those errors: the
    // insurer is not asked, the office gets a rejection naming what is wrong.
    const bool rejection = m_source != nullptr && m_source->getErrorCount() != 0 &&
                           m_source->getTransactionCode() != m_transactionCode;
    // A source with a different transaction code is the request the response answers, not the same
    // response in another version; only such a request's errors are carried over.
    if (!rejection) {
        for (int i = 0; i < count; ++i) {
            if (withLines) readField("F07", 0, i);
            readField("G08", 0, i);
        }
        return false;
    }
    // The source's error count replaces whatever G06 was read. For example, a request with 3
    // errors gives G05 "R", G06 3 and three G08 codes, each after an F07 holding the instance the
    // error was raised on (the procedure line, or 0).
    const int errors = m_source->getErrorCount();
    setFieldValue("G05", "R", 0);
    setFieldValue("G06", static_cast<long>(errors), 0);
    for (int i = 0; i < errors; ++i) {
        int instance = 0;
        const int code = m_source->getError(static_cast<unsigned>(i), &instance, nullptr, nullptr, 'E');
        if (withLines) addField("F07", std::to_string(instance), std::string_view(), -1);
        addField("G08", std::to_string(code), std::string_view(), -1);
    }
    return true;
}

void ZIVAnet4Msg::parseDisplayMessages(int count)
{
    for (int i = 0; i < count; ++i) readField("G32", 0, i);
}

void ZIVAnet4Msg::parseFormId(const char* olderForm)
{
    // Callers pass the older form per transaction: "3" for 11, "6" for 13, "1" for 21 and "7" for
    // 23. So a version 3 acknowledgement 11 whose G02 is "Y" gets G42 "4", and otherwise "3".
    readField("G42", 0, 0);
    // Older versions name no form: an employer-certified response uses form 4, any other the
    // transaction's usual form.
    if (sourceBelow(4)) setFieldValue("G42", m_source->fieldValue("G02", 0) == "Y" ? "4" : olderForm, 0);
}

void ZIVAnet4Msg::parseEmbeddedResponse(std::string_view g39)
{
    // boundedNumber caps the length at what G39's width can state, and yields 0 for a non-number,
    // so nothing is read. The negative index asks the plain reader for exactly that many
    // characters, as A07 of request 09 does.
    const int length = boundedNumber("G39", g39);
    if (length > 0) readField("G40", 0, -length);
}

void ZIVAnet4Msg::parseNoteLines(int count, bool numberNotes, bool rewriteNoteNumbers)
{
    // Occurrence `i` of G41, G45 and G26 belong together. For example, three notes from a version
    // 3 source get G45 numbers 1, 2 and 3 when renumbering is asked.
    for (int i = 0; i < count; ++i) {
        readField("G41", 0, i);
        if (numberNotes) {
            readField("G45", 0, i);
            // Older versions number no notes: each takes its position.
            if (rewriteNoteNumbers && sourceBelow(4)) setFieldValue("G45", static_cast<long>(i + 1), i);
        }
        readField("G26", 0, i);
    }
}

// ---------------------------------------------------------------- acknowledgements and answers

int ZIVAnet4Msg::parseTx11()
{
    parseResponseHeader();
    readField("G01", 0, 0);
    const std::string_view g06 = parseResponseStatus();
    readField("G04", 0, 0);
    readField("G27", 0, 0);
    // The G31 and G39 counts are read here, but their groups come later, after the form id; the
    // wire states each count ahead of the fields in between.
    const std::string_view g31 = readField("G31", 0, 0);
    std::string_view g39 = readField("G39", 0, 0);
    // Built from another transaction (the request itself), the response embeds nothing.
    if (m_source != nullptr && m_source->getTransactionCode() != m_transactionCode) {
        setFieldValue("G39", "0", 0);
        g39 = "0";
    }
    parseDisplayMessages(boundedNumber("G31", g31));
    parseFormId("3");
    // A rejection replaces the embedded response. Otherwise G39 decides, and it is forced to "0"
    // above when the response is built from the request.
    if (!parseErrorCodes(boundedNumber("G06", g06), true)) parseEmbeddedResponse(g39);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx12()
{
    parseResponseHeader();
    readField("E19", 0, 0);
    readField("G01", 0, 0);
    const std::string_view g06 = parseResponseStatus();
    readField("G04", 0, 0);
    parseDisplayMessages(boundedNumber("G31", readField("G31", 0, 0)));
    // The result is not needed: 12 has no embedded response to skip.
    parseErrorCodes(boundedNumber("G06", g06), false);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx13()
{
    parseResponseHeader();
    readField("G01", 0, 0);
    const std::string_view g06 = parseResponseStatus();
    readField("G04", 0, 0);
    readField("G27", 0, 0);
    const std::string_view g31 = readField("G31", 0, 0);
    const std::string_view g39 = readField("G39", 0, 0);
    parseDisplayMessages(boundedNumber("G31", g31));
    parseFormId("6");
    readField("G46", 0, 0);
    readField("G47", 0, 0);
    if (!parseErrorCodes(boundedNumber("G06", g06), true)) parseEmbeddedResponse(g39);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx14()
{
    parseResponseHeader();
    readField("B03", 0, 0);
    // A version 2 source has no billing provider, so the treating provider's B01 is taken.
    if (sourceBelow(3)) setFieldValue("B03", m_source->fieldValue("B01", 0), 0);
    const std::string_view g06 = parseResponseStatus();
    parseErrorCodes(boundedNumber("G06", g06), false);
    return getErrorCount();
}

// ---------------------------------------------------------------- reconciliations

std::string_view ZIVAnet4Msg::parseReconciliationTotals()
{
    readField("G34", 0, 0);
    readField("G35", 0, 0);
    readField("G36", 0, 0);
    // G37 is the number of detail records that follow the totals; each caller reads that many.
    const std::string_view g37 = readField("G37", 0, 0);
    readField("G33", 0, 0);
    return g37;
}

int ZIVAnet4Msg::parseReconciliationEnd(std::string_view g11, std::string_view g06)
{
    parseNoteLines(boundedNumber("G11", g11), false, false);
    parseErrorCodes(boundedNumber("G06", g06), false);
    return getErrorCount();
}

int ZIVAnet4Msg::parseTx15()
{
    readField("A07", 0, 0);
    readField("A11", "N", 0);
    readField("B02", 0, 0);
    readField("G01", 0, 0);
    readField("G05", 0, 0);
    const std::string_view g06 = readField("G06", 0, 0);
    const std::string_view g11 = readField("G11", 0, 0);
    const std::string_view g37 = parseReconciliationTotals();
    // Each detail gives its own B01, A05, G01 reference and G38, in that order.
    const int details = boundedNumber("G37", g37);
    for (int i = 0; i < details; ++i) {
        readField("B01", 0, i);
        readField("A05", 0, i);
        // The message's own G01 is occurrence 0: the details' references follow it.
        readField("G01", 0, i + 1);
        readField("G38", 0, i);
    }
    return parseReconciliationEnd(g11, g06);
}

int ZIVAnet4Msg::parseTx16()
{
    readField("A07", 0, 0);
    readField("A11", "N", 0);
    readField("B04", 0, 0);
    // As in 14, a version 2 source supplies the office number B02 for the missing B04.
    if (sourceBelow(3)) setFieldValue("B04", m_source->fieldValue("B02", 0), 0);
    readField("G01", 0, 0);
    readField("G05", 0, 0);
    const std::string_view g06 = readField("G06", 0, 0);
    const std::string_view g11 = readField("G11", 0, 0);
    const std::string_view g37 = parseReconciliationTotals();
    readField("F38", 0, 0);
    readField("G62", 0, 0);
    const int details = boundedNumber("G37", g37);
    for (int i = 0; i < details; ++i) {
        readField("B01", 0, i);
        readField("B02", 0, i);
        readField("B03", 0, i);
        // Each detail's billing provider comes from the same detail's treating provider, at index
        // `i`.
        if (sourceBelow(3)) setFieldValue("B03", m_source->fieldValue("B01", i), i);
        readField("A05", 0, i);
        // The header's A02 and the message's own G01 are occurrence 0: the details' follow them.
        readField("A02", 0, i + 1);
        readField("G01", 0, i + 1);
        readField("G38", 0, i);
    }
    return parseReconciliationEnd(g11, g06);
}

// ---------------------------------------------------------------- mailbox and its acknowledgement

int ZIVAnet4Msg::parseTx18() { return parseMailbox(true); }
int ZIVAnet4Msg::parseTx19() { return parseMailbox(false); }

int ZIVAnet4Msg::parseMailbox(bool withFormId)
{
    parseResponseHeader();
    readField("G01", 0, 0);
    const std::string_view g06 = parseResponseStatus();
    const std::string_view g31 = readField("G31", 0, 0);
    if (withFormId) readField("G42", 0, 0);
    // Unlike 11 and 13, the error codes come before the display messages here.
    parseErrorCodes(boundedNumber("G06", g06), false);
    parseDisplayMessages(boundedNumber("G31", g31));
    return getErrorCount();
}

// ---------------------------------------------------------------- explanations of benefits

int ZIVAnet4Msg::parseTx21() { return parseBenefits(true); }
int ZIVAnet4Msg::parseTx23() { return parseBenefits(false); }

int ZIVAnet4Msg::parseBenefits(bool claim)
{
    parseResponseHeader();
    readField("G01", 0, 0);
    if (claim) readField("G03", 0, 0);
    readField("G04", 0, 0);
    readField("G27", 0, 0);
    // The range check keeps F06 between 1 and 7, and boundedNumber also caps the line count used
    // below.
    const std::string_view f06 = readField("F06", 0, 1, 7, 0);
    const std::string_view g10 = readField("G10", 0, 0);
    const std::string_view g11 = readField("G11", 0, 0);
    const std::string_view g28 = readField("G28", 0, 0);
    readField("G29", 0, 0);
    readField("G30", 0, 0);
    if (claim) {
        readField("F01", 1, 1, 4, 0);
        const std::string_view g33 = readField("G33", 0, 0);
        // Total payable, when not stated: total benefit plus payment adjustment.
        readField("G55", std::to_string(numberOf(g28) + numberOf(g33)).c_str(), 0);
    }
    const std::string_view g39 = readField("G39", 0, 0);
    parseFormId(claim ? "1" : "7");
    if (!claim) {
        readField("G46", 0, 0);
        readField("G47", 0, 0);
    }

    const int lines = boundedNumber("F06", f06);
    for (int i = 0; i < lines; ++i) {
        // The benefit line is split at G02 so that the rewrite below happens after G02 is read and
        // before the rest of the line.
        static constexpr CDAnetFieldId kBenefitLineToG02[] = {"F07", "G12", "G13", "G14", "G15",
                                                        "G43", "G56", "G57", "G58", "G02"};
        static constexpr CDAnetFieldId kBenefitLineAfterG02[] = {"G59", "G60", "G61", "G16", "G17"};
        for (const CDAnetFieldId& id : kBenefitLineToG02) readField(id, 0, i);
        // Older versions keep the employer-certified flag in G02; version 4 an amount there.
        if (i == 0 && sourceBelow(4)) setFieldValue("G02", "0", 0);
        for (const CDAnetFieldId& id : kBenefitLineAfterG02) readField(id, 0, i);
    }
    // G10 counts the additional procedures, each read as nine fields in this order.
    const int additional = boundedNumber("G10", g10);
    for (int i = 0; i < additional; ++i) {
        static constexpr CDAnetFieldId kAdditionalProcedure[] = {"G18", "G19", "G20", "G44", "G21",
                                                           "G22", "G23", "G24", "G25"};
        for (const CDAnetFieldId& id : kAdditionalProcedure) readField(id, 0, i);
    }
    // Notes are numbered in both 21 and 23, but positions replace missing numbers only for claims
    // (21).
    parseNoteLines(boundedNumber("G11", g11), true, claim);
    // The embedded response is read last, after the notes, whatever G39 says; responses 21 and 23
    // have no rejection path.
    parseEmbeddedResponse(g39);
    return getErrorCount();
}
