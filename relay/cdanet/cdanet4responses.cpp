// relay/cdanet/cdanet4responses.cpp -- the response layouts of the CDAnet version 4 message
// (11-16, 18, 19, 21, 23): their repeated groups, the rewrites of a response read from an older
// version, and the rejection of a request that arrived with errors.
#include "relay/cdanet/cdanet4responses.h"

#include "relay/cdanet/cdanet4.h"
#include "relay/cdanet/cdanet_text.h"

#include <string>

using cdanet_text::scanInt;

namespace {

// The value read taken as a number, 0 when it is not one.
long long numberOf(std::string_view value)
{
    // scanInt reads the way "%d" does (leading white space and a sign allowed, trailing text
    // ignored) and saturates at the int range, so "00125  " gives 125, "-00500" gives -500 and
    // "AB" gives 0.
    int number = 0;
    return scanInt(value, &number) ? number : 0;
}

} // namespace

// ---------------------------------------------------------------- shared response steps

void CDAnet4Responses::parseResponseHeader()
{
    // These five are read in this order because the response layouts follow wire order; A11 takes
    // "N" as its default.
    m_msg.readField("A05", 0, 0);
    m_msg.readField("A07", 0, 0);
    m_msg.readField("A11", "N", 0);
    m_msg.readField("B01", 0, 0);
    m_msg.readField("B02", 0, 0);
}

std::string_view CDAnet4Responses::parseResponseStatus()
{
    m_msg.readField("G05", 0, 0);
    // G06 is returned as read text, and callers pass it through boundedNumber before using it as
    // the count of the error-code group.
    const std::string_view g06 = m_msg.readField("G06", 0, 0);
    m_msg.readField("G07", 0, 0);
    return g06;
}

bool CDAnet4Responses::parseErrorCodes(int count, bool withLines)
{
    // A response built from a request that already has errors answers it with those errors: the
    // insurer is not asked, the office gets a rejection naming what is wrong.
    ZIVAnetMsg* source = m_msg.getSource();
    // A source with a different transaction code is the request this response is being built from,
    // and only a request carrying errors turns it into a rejection; a source with the same code,
    // or none, reads the group as sent.
    const bool rejection = source != nullptr && source->getErrorCount() != 0 &&
                           source->getTransactionCode() != m_msg.getTransactionCode();
    if (!rejection) {
        // Occurrence i of F07 (only with lines) and of G08 belong to the same error entry.
        for (int i = 0; i < count; ++i) {
            if (withLines) m_msg.readField("F07", 0, i);
            m_msg.readField("G08", 0, i);
        }
        return false;
    }
    // The rejection replaces what parseResponseStatus read: G05 becomes "R" and G06 the source's
    // error count, so a request with 2 errors yields G06 = 2 and two added G08 codes (each
    // preceded by F07 with the instance getError reports when withLines).
    const int errors = source->getErrorCount();
    m_msg.setFieldValue("G05", "R", 0);
    m_msg.setFieldValue("G06", static_cast<long>(errors), 0);
    for (int i = 0; i < errors; ++i) {
        int instance = 0;
        const int code = source->getError(static_cast<unsigned>(i), &instance, nullptr, nullptr, 'E');
        if (withLines) m_msg.addField("F07", std::to_string(instance), std::string_view(), -1);
        m_msg.addField("G08", std::to_string(code), std::string_view(), -1);
    }
    // True tells parseAcknowledgement not to read an embedded response after a rejection.
    return true;
}

void CDAnet4Responses::parseDisplayMessages(int count)
{
    // Each display message is its own occurrence of G32, 0 to count - 1.
    for (int i = 0; i < count; ++i) m_msg.readField("G32", 0, i);
}

void CDAnet4Responses::parseFormId(const char* olderForm)
{
    // G42 is read first so that the rewrite below replaces whatever the older source supplied.
    m_msg.readField("G42", 0, 0);
    // Older versions name no form: an employer-certified response uses form 4, any other the
    // transaction's usual form.
    if (m_msg.sourceBelow(4))
        m_msg.setFieldValue("G42", m_msg.getSource()->fieldValue("G02", 0) == "Y" ? "4" : olderForm, 0);
}

void CDAnet4Responses::parseEmbeddedResponse(std::string_view g39)
{
    // A zero or unreadable G39 gives no positive length, and then G40 is not read at all.
    const int length = m_msg.boundedNumber("G39", g39);
    if (length > 0) m_msg.readField("G40", 0, -length);
}

void CDAnet4Responses::parseNoteLines(int count, bool numberNotes, bool rewriteNoteNumbers)
{
    for (int i = 0; i < count; ++i) {
        m_msg.readField("G41", 0, i);
        if (numberNotes) {
            m_msg.readField("G45", 0, i);
            // Older versions number no notes: each takes its position.
            if (rewriteNoteNumbers && m_msg.sourceBelow(4)) m_msg.setFieldValue("G45", static_cast<long>(i) + 1, i);
        }
        // G26 is read for every note whether or not notes are numbered.
        m_msg.readField("G26", 0, i);
    }
}

// ---------------------------------------------------------------- acknowledgements and answers

int CDAnet4Responses::parseAcknowledgement(bool claim)
{
    parseResponseHeader();
    m_msg.readField("G01", 0, 0);
    const std::string_view g06 = parseResponseStatus();
    m_msg.readField("G04", 0, 0);
    m_msg.readField("G27", 0, 0);
    const std::string_view g31 = m_msg.readField("G31", 0, 0);
    std::string_view g39 = m_msg.readField("G39", 0, 0);
    // Built from another transaction (the request itself), a claim's acknowledgement embeds nothing.
    const ZIVAnetMsg* source = m_msg.getSource();
    // The source being a different transaction means the acknowledgement is built from the claim
    // request, so it is given an embedded length of zero.
    if (claim && source != nullptr && source->getTransactionCode() != m_msg.getTransactionCode()) {
        m_msg.setFieldValue("G39", "0", 0);
        // The local view must change too, since parseEmbeddedResponse is handed g39 and would
        // otherwise use the length read before the rewrite.
        g39 = "0";
    }
    // G31 was read ahead of G39 and the form id, but its display messages follow them on the wire.
    parseDisplayMessages(m_msg.boundedNumber("G31", g31));
    // For an older source, claims fall back to form "3" and predeterminations to "6".
    parseFormId(claim ? "3" : "6");
    if (!claim) {
        m_msg.readField("G46", 0, 0);
        m_msg.readField("G47", 0, 0);
    }
    // A rejection adds its own error entries and skips the embedded response; otherwise G40 is
    // read after the error codes.
    if (!parseErrorCodes(m_msg.boundedNumber("G06", g06), true)) parseEmbeddedResponse(g39);
    return m_msg.getErrorCount();
}

int CDAnet4Responses::parseTx12()
{
    parseResponseHeader();
    m_msg.readField("E19", 0, 0);
    m_msg.readField("G01", 0, 0);
    const std::string_view g06 = parseResponseStatus();
    m_msg.readField("G04", 0, 0);
    parseDisplayMessages(m_msg.boundedNumber("G31", m_msg.readField("G31", 0, 0)));
    parseErrorCodes(m_msg.boundedNumber("G06", g06), false);
    return m_msg.getErrorCount();
}

int CDAnet4Responses::parseTx14()
{
    parseResponseHeader();
    m_msg.readField("B03", 0, 0);
    // An older source (below version 3) has no B03 of its own, so it takes the source's B01.
    if (m_msg.sourceBelow(3)) m_msg.setFieldValue("B03", m_msg.getSource()->fieldValue("B01", 0), 0);
    const std::string_view g06 = parseResponseStatus();
    parseErrorCodes(m_msg.boundedNumber("G06", g06), false);
    return m_msg.getErrorCount();
}

// ---------------------------------------------------------------- reconciliations

std::string_view CDAnet4Responses::parseReconciliationTotals()
{
    // The four totals come in this order, then G33; only G37 is needed later, as the detail count.
    m_msg.readField("G34", 0, 0);
    m_msg.readField("G35", 0, 0);
    m_msg.readField("G36", 0, 0);
    const std::string_view g37 = m_msg.readField("G37", 0, 0);
    m_msg.readField("G33", 0, 0);
    return g37;
}

int CDAnet4Responses::parseReconciliationEnd(std::string_view g11, std::string_view g06)
{
    parseNoteLines(m_msg.boundedNumber("G11", g11), false, false);
    parseErrorCodes(m_msg.boundedNumber("G06", g06), false);
    return m_msg.getErrorCount();
}

int CDAnet4Responses::parseTx15()
{
    // This layout has no shared header: A05 and B01 are read per detail below rather than once.
    m_msg.readField("A07", 0, 0);
    m_msg.readField("A11", "N", 0);
    m_msg.readField("B02", 0, 0);
    m_msg.readField("G01", 0, 0);
    m_msg.readField("G05", 0, 0);
    const std::string_view g06 = m_msg.readField("G06", 0, 0);
    const std::string_view g11 = m_msg.readField("G11", 0, 0);
    const std::string_view g37 = parseReconciliationTotals();
    // boundedNumber turns the G37 text into the loop count, so an unreadable G37 reads no details.
    const int details = m_msg.boundedNumber("G37", g37);
    for (int i = 0; i < details; ++i) {
        m_msg.readField("B01", 0, i);
        m_msg.readField("A05", 0, i);
        // The message's own G01 is occurrence 0: the details' references follow it.
        m_msg.readField("G01", 0, i + 1);
        m_msg.readField("G38", 0, i);
    }
    // Reconciliation notes are neither numbered nor rewritten.
    return parseReconciliationEnd(g11, g06);
}

int CDAnet4Responses::parseTx16()
{
    m_msg.readField("A07", 0, 0);
    m_msg.readField("A11", "N", 0);
    m_msg.readField("B04", 0, 0);
    // An older source (below version 3) has no B04 of its own, so it takes the source's B02.
    if (m_msg.sourceBelow(3)) m_msg.setFieldValue("B04", m_msg.getSource()->fieldValue("B02", 0), 0);
    m_msg.readField("G01", 0, 0);
    m_msg.readField("G05", 0, 0);
    const std::string_view g06 = m_msg.readField("G06", 0, 0);
    const std::string_view g11 = m_msg.readField("G11", 0, 0);
    const std::string_view g37 = parseReconciliationTotals();
    m_msg.readField("F38", 0, 0);
    m_msg.readField("G62", 0, 0);
    const int details = m_msg.boundedNumber("G37", g37);
    for (int i = 0; i < details; ++i) {
        m_msg.readField("B01", 0, i);
        m_msg.readField("B02", 0, i);
        m_msg.readField("B03", 0, i);
        // Each detail's B03 takes the source's B01 of the same occurrence when the source is below
        // version 3.
        if (m_msg.sourceBelow(3)) m_msg.setFieldValue("B03", m_msg.getSource()->fieldValue("B01", i), i);
        m_msg.readField("A05", 0, i);
        // The header's A02 and the message's own G01 are occurrence 0: the details' follow them.
        m_msg.readField("A02", 0, i + 1);
        m_msg.readField("G01", 0, i + 1);
        m_msg.readField("G38", 0, i);
    }
    return parseReconciliationEnd(g11, g06);
}

// ---------------------------------------------------------------- mailbox and its acknowledgement

int CDAnet4Responses::parseMailbox(bool withFormId)
{
    parseResponseHeader();
    m_msg.readField("G01", 0, 0);
    const std::string_view g06 = parseResponseStatus();
    const std::string_view g31 = m_msg.readField("G31", 0, 0);
    // Here the error codes come before the display messages, the reverse of the acknowledgement's
    // order.
    if (withFormId) m_msg.readField("G42", 0, 0);
    parseErrorCodes(m_msg.boundedNumber("G06", g06), false);
    parseDisplayMessages(m_msg.boundedNumber("G31", g31));
    return m_msg.getErrorCount();
}

// ---------------------------------------------------------------- explanations of benefits

int CDAnet4Responses::parseBenefits(bool claim)
{
    parseResponseHeader();
    m_msg.readField("G01", 0, 0);
    if (claim) m_msg.readField("G03", 0, 0);
    m_msg.readField("G04", 0, 0);
    m_msg.readField("G27", 0, 0);
    const std::string_view f06 = m_msg.readField("F06", 0, 1, 7, 0);
    const std::string_view g10 = m_msg.readField("G10", 0, 0);
    const std::string_view g11 = m_msg.readField("G11", 0, 0);
    const std::string_view g28 = m_msg.readField("G28", 0, 0);
    m_msg.readField("G29", 0, 0);
    m_msg.readField("G30", 0, 0);
    if (claim) {
        m_msg.readField("F01", 1, 1, 4, 0);
        // G33 is read before G55 because the default for G55 below is computed from it.
        const std::string_view g33 = m_msg.readField("G33", 0, 0);
        // Total payable, when not stated: total benefit plus payment adjustment.
        m_msg.readField("G55", std::to_string(numberOf(g28) + numberOf(g33)).c_str(), 0);
    }
    const std::string_view g39 = m_msg.readField("G39", 0, 0);
    // For an older source, claims fall back to form "1" and predeterminations to "7".
    parseFormId(claim ? "1" : "7");
    if (!claim) {
        m_msg.readField("G46", 0, 0);
        m_msg.readField("G47", 0, 0);
    }

    // Each benefit line reads its ten fields up to G02, then five more, all at occurrence i.
    const int lines = m_msg.boundedNumber("F06", f06);
    for (int i = 0; i < lines; ++i) {
        static constexpr CDAnetFieldId kBenefitLineToG02[] = {"F07", "G12", "G13", "G14", "G15",
                                                              "G43", "G56", "G57", "G58", "G02"};
        static constexpr CDAnetFieldId kBenefitLineAfterG02[] = {"G59", "G60", "G61", "G16", "G17"};
        for (const CDAnetFieldId& id : kBenefitLineToG02) m_msg.readField(id, 0, i);
        // Older versions keep the employer-certified flag in G02; version 4 an amount there.
        if (i == 0 && m_msg.sourceBelow(4)) m_msg.setFieldValue("G02", "0", 0);
        for (const CDAnetFieldId& id : kBenefitLineAfterG02) m_msg.readField(id, 0, i);
    }
    // Additional procedures are counted by G10 and read after all benefit lines.
    const int additional = m_msg.boundedNumber("G10", g10);
    for (int i = 0; i < additional; ++i) {
        static constexpr CDAnetFieldId kAdditionalProcedure[] = {"G18", "G19", "G20", "G44", "G21",
                                                                 "G22", "G23", "G24", "G25"};
        for (const CDAnetFieldId& id : kAdditionalProcedure) m_msg.readField(id, 0, i);
    }
    // Benefit notes are always numbered, but their numbers are rewritten for an older source only
    // in claims.
    parseNoteLines(m_msg.boundedNumber("G11", g11), true, claim);
    // There is no rejection path here, so the embedded response is always read last.
    parseEmbeddedResponse(g39);
    return m_msg.getErrorCount();
}
