// relay/cdanet/cdanet4responses.h -- CDAnet4Responses: the response layouts of a version 4 message.
#pragma once

#include <string_view>

class ZIVAnet4Msg;

// Reads one response of a version 4 message (11-16, 18, 19, 21, 23) through the message's readers,
// in wire order, rewriting what an older source says differently; a response built from a request
// that has errors becomes the rejection naming them. Made by the message's transaction reader for one
// read and gone with it; every layout returns the message's error count.
class CDAnet4Responses {
public:
    explicit CDAnet4Responses(ZIVAnet4Msg& message) : m_msg(message) {}

    // 11 (claim) and 13 (predetermination).
    int parseAcknowledgement(bool claim);
    int parseTx12();
    int parseTx14();
    int parseTx15();
    int parseTx16();
    // 18 (with the form id G42) and 19 (without).
    int parseMailbox(bool withFormId);
    // 21 (claim) and 23 (predetermination).
    int parseBenefits(bool claim);

private:
    // The error-code group (F07 and G08, or G08 alone), or the rejection of a source request that
    // has errors; true for a rejection.
    bool parseErrorCodes(int count, bool withLines);
    // A05, A07, A11 (default "N"), B01 and B02, which open most responses.
    void parseResponseHeader();
    // G05, G06 and G07; returns G06 (the error count as read).
    std::string_view parseResponseStatus();
    void parseDisplayMessages(int count);
    // G42, rewritten for an older source: form 4 when employer-certified, else `olderForm`.
    void parseFormId(const char* olderForm);
    void parseEmbeddedResponse(std::string_view g39);
    void parseNoteLines(int count, bool numberNotes, bool rewriteNoteNumbers);
    // 15 and 16: the totals G34, G35, G36, G37 and G33, returning G37 (the detail count); and the
    // note lines and error codes that close them, returning the error count.
    std::string_view parseReconciliationTotals();
    int parseReconciliationEnd(std::string_view g11, std::string_view g06);

    ZIVAnet4Msg& m_msg; // the message read; outlives this reader
};
