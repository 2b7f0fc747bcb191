// relay/cdanet/cdanet4.h -- a CDAnet message of version 4: its field dictionary and the transaction
// layouts of requests 01-09 and responses 11-16, 18, 19, 21 and 23 (the latter in CDAnet4Responses).
#pragma once

#include "relay/cdanet/cdanet4responses.h"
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
    // The response layouts, read by CDAnet4Responses.
    int parseTx11() override { return CDAnet4Responses(*this).parseAcknowledgement(true); }
    int parseTx12() override { return CDAnet4Responses(*this).parseTx12(); }
    int parseTx13() override { return CDAnet4Responses(*this).parseAcknowledgement(false); }
    int parseTx14() override { return CDAnet4Responses(*this).parseTx14(); }
    int parseTx15() override { return CDAnet4Responses(*this).parseTx15(); }
    int parseTx16() override { return CDAnet4Responses(*this).parseTx16(); }
    int parseTx18() override { return CDAnet4Responses(*this).parseMailbox(true); }
    int parseTx19() override { return CDAnet4Responses(*this).parseMailbox(false); }
    int parseTx21() override { return CDAnet4Responses(*this).parseBenefits(true); }
    int parseTx23() override { return CDAnet4Responses(*this).parseBenefits(false); }

private:
    friend class CDAnet4Responses; // reads the response layouts with the helpers below

    // The forms of the claim-like requests, which share one layout.
    enum ClaimForm {
        CLAIM_FORM = 1,        // 01, claim
        PREDETERMINATION_FORM, // 03, predetermination
        ATTACHMENT_CLAIM_FORM, // 07, claim with an embedded transaction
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
