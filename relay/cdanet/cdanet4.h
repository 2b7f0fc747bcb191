// relay/cdanet/cdanet4.h -- a CDAnet message of version 4: its field dictionary and the transaction
// layouts of requests 01-09 and responses 11-16, 18, 19, 21 and 23.
#pragma once

#include "relay/cdanet/zivanetmsg.h"

#include <string>
#include <string_view>

// A version 4 message. Created and owned by the CDAnet payload like every ZIVAnetMsg; adds no state.
// Each layout reads its fields in wire order, checks the cross-field rules as it goes (the rules
// matter when the message is read from its own wire; parse() drops the errors of a translation)
// and, when read from a source of an earlier version, rewrites what version 4 says differently.
// Every layout returns the message's error count when it ends.
class ZIVAnet4Msg : public ZIVAnetMsg {
public:
    explicit ZIVAnet4Msg(const char* wire = nullptr);

    // The version 4 dictionary, sorted by id and ended by a row whose id is nullptr.
    static const CDAnetFldDef CDAnet4Flds[];

protected:
    int parseTx01() override;
    int parseTx02() override;
    int parseTx03() override;
    int parseTx04() override;
    int parseTx05() override;
    int parseTx06() override;
    int parseTx07() override;
    int parseTx08() override;
    int parseTx09() override;
    int parseTx11() override;
    int parseTx12() override;
    int parseTx13() override;
    int parseTx14() override;
    int parseTx15() override;
    int parseTx16() override;
    int parseTx18() override;
    int parseTx19() override;
    int parseTx21() override;
    int parseTx23() override;

private:
    // The forms of the claim-like requests, which share one layout.
    enum ClaimForm {
        CLAIM_FORM = 1,          // 01, claim
        PREDETERMINATION_FORM,   // 03, predetermination
        ATTACHMENT_CLAIM_FORM,   // 07, claim with an embedded transaction
    };
    // Values read of the secondary subscriber's address, which payment to the subscriber needs.
    struct SecondaryAddress {
        std::string_view e11, e13, e14;
    };
    int parseClaim(ClaimForm form);
    SecondaryAddress parseSecondaryRecord();
    void parseExtractedTeeth(ClaimForm form, int count);
    void parsePredeterminationPages();
    void parseOrthodonticBlock();
    void parseProcedureLines(ClaimForm form, int count);
    void parsePlanRecord(std::string_view c12, std::string_view c02);
    void parseEmbeddedClaimTransaction(int length);

    // Start of every request: A05, A06, A10 (with its rewrite unless `rewriteA10` is false) and A07
    // in its range; `a07Index` is the plain reader's index (-7 for the 7-character A07 of 09).
    void parseRequestStart(int code, bool rewriteA10, int a07Index);
    // A09, B01 and B02, mandatory in most requests.
    void parseProviderIds();
    // B03 (and B04 when `office`), mandatory; from a version 2 source, where there is no billing
    // provider, taken from the treating provider's B01 (and B02).
    void parseBillingProvider(bool office);
    void checkPolicyNumberBlank(const char* id, std::string_view value);
    void checkAge(const char* id, std::string_view date);
    void checkNotFuture(const char* id, std::string_view date, int instance);
    void checkInitialPlacement(const char* dateId, std::string_view answer, std::string_view date);

    // Response steps. The error-code group (F07 and G08, or G08 alone), or the rejection of a
    // source request that has errors; true for a rejection.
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
    // 21 (claim) and 23 (predetermination).
    int parseBenefits(bool claim);
    // 15 and 16: the totals G34, G35, G36, G37 and G33, returning G37 (the detail count); and the
    // note lines and error codes that close them, returning the error count.
    std::string_view parseReconciliationTotals();
    int parseReconciliationEnd(std::string_view g11, std::string_view g06);
    // 18 (with the form id G42) and 19 (without).
    int parseMailbox(bool withFormId);

    // A count or length read from `id`: its number, 0 when it is not a number or negative, and never
    // more than the field's version 4 width can state (a source may hold it wider).
    int boundedNumber(const char* id, std::string_view value);
    // True when the message is read from a source of a version below `version`.
    bool sourceBelow(int version) const;
    // Width of an occurrence in the source message, 0 when the source lacks it.
    int sourceWidth(const char* id, int index) const;
    // What a variable-width field read from a source may still take so that the message stays
    // within `maxLength`.
    int widthWithin(long maxLength, int width) const;
};
