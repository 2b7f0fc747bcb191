// relay/cdanet/cdanet23_rules.h -- layout rules shared by the CDAnet version 2 and 3 messages: the
// checks and rewrites that run right after a field is read, and the response layouts that both
// versions lay out alike (acknowledgements 11, 12, 13, 23 and the explanation of benefits 21).
#pragma once

#include "relay/cdanet/zivanetmsg.h"

#include <string>
#include <string_view>

namespace cdanet23 {

// True when the message is being re-expressed from a source message of that version.
bool fromSourceOfVersion(const ZIVAnetMsg& msg, int version);

// A group count: the count field's raw text read as "%d", 0 when it is not a number. The count
// field's own range check does not bound it; a negative number reads no group.
int groupCount(std::string_view raw);

// Abandons a translation that cannot be expressed faithfully: every field is dropped so that the
// message stays empty (no wire, no A07) and the caller reports the failure. Returns the error count.
int abandonTranslation(ZIVAnetMsg& msg);

// ---- Rules of the request layouts; each runs right after its field's read. `value` is the text
// that the field's reader returned.

// A birthday whose age is below 0 or above 150 years records the field's error.
void checkAge(ZIVAnetMsg& msg, const char* id, std::string_view value);
// C10 is mandatory only for an eligibility exception "1" (student) of a patient older than 18.
int schoolMandatory(const ZIVAnetMsg& msg, std::string_view c09, std::string_view c05);
// D10 with its rule: "A" becomes "E" from a version 4 source, else it is error 24.
void readLanguage(ZIVAnetMsg& msg, const char* const* list);
// F01 with its rules: payee "1" needs the address that D05, D07 and D08 returned (untrimmed; only a
// field the wire or source lacks counts as empty); "4" from a version 4 source becomes "0".
void readPayee(ZIVAnetMsg& msg, std::string_view d05, std::string_view d07, std::string_view d08);
// F02: a future or unreadable accident date records error 33.
void readAccidentDate(ZIVAnetMsg& msg);
// F15 with its rule; returns its value after the rule (which the F04 check needs).
std::string_view readInitialPlacement(ZIVAnetMsg& msg, const char* const* list);
// F04 checked against the F15 answer.
void readInitialPlacementDate(ZIVAnetMsg& msg, std::string_view f15);
// F05 mandatory from the list, "O" becoming "Y" from a version 4 source, else error 40.
void readOrthodonticAnswer(ZIVAnetMsg& msg, const char* const* list);
// F09 of procedure line `index`: unreadable (36), future (74) or more than a year old (75).
void readServiceDate(ZIVAnetMsg& msg, int index);
// F13 of procedure line `index`; from a version 4 source it carries the source's F13 plus F36.
// False when that sum does not fit the field: an amount is never cut, the translation must fail.
bool readLabFee(ZIVAnetMsg& msg, int index);

// ---- Response layouts.

// Which optional rows an acknowledgement layout has.
struct AckLayout {
    int a07Mandatory;  // A07 mandatory (version 2 11, 12, 13) or optional
    bool employerFlag; // G02 after G07 (all but 12)
    bool language;     // G27 after G04 (11)
    bool rejection;    // the rejection rule after the last single field (11, 12, 13)
    bool lineNumbers;  // each error line carries F07 before G08 (all but 12)
};

// Reads an acknowledgement (11, 12, 13) or an answer to a pended-response request (23).
int readAcknowledgement(ZIVAnetMsg& msg, const AckLayout& layout);

// Reads an explanation of benefits (21), alike in versions 2 and 3. From a version 4 source, each
// line's amounts hold the amounts of its lab procedures (kBenefitFolds); a sum that does not fit the
// field leaves the line's amount as the source states it, which the loss check of an answer refuses.
int readBenefits(ZIVAnetMsg& msg);

// ---- Amounts of an explanation of benefits (21) from version 4.

// Version 4 states the amounts of a procedure's two lab procedures, and a carrier-issued procedure's
// second eligible amount, in fields of their own; versions 2 and 3 bill a procedure's lab on its line
// and hold those amounts within the line's own. The occurrence of each part is the line's.
struct AmountFold {
    const char* into;     // the line's amount, the same field in every version
    const char* parts[2]; // version 4's amounts added into it; nullptr where there is no second
};
inline constexpr AmountFold kBenefitFolds[] = {
    {"G12", {"G43", "G02"}},   // eligible amount: lab procedures #1 and #2 (G02 is an amount in version 4 only)
    {"G13", {"G56", "G59"}},   // deductible
    {"G15", {"G58", "G61"}},   // benefit
    {"G20", {"G44", nullptr}}, // carrier-issued procedure's eligible amount
};

// Whether some part of the fold holds an amount at occurrence `index` of `source` (not blanks and
// zeros alone): without one the line's amount stays as it is.
bool foldsSomething(const ZIVAnetMsg& source, const AmountFold& fold, int index);
// `fold.into` plus its parts at occurrence `index` of `source`, in exact whole cents, as `width`
// digits with leading zeros. False when one of them is no amount (digits alone; blanks and zeros
// alone count as zero) or the sum needs more than `width` digits.
bool foldedAmount(const ZIVAnetMsg& source, const AmountFold& fold, int index, size_t width, std::string* digits);

// The rejection rule: read from a faulty source of another transaction code (a request whose
// answer is preset to 11, 12 or 13), the acknowledgement becomes a rejection listing the source's
// errors: G05 "R", G06 their count, then per error an F07 line (when `lineNumbers`) and a G08 code
// appended at the end. True when it applied; the error group is then not read.
bool applyRejection(ZIVAnetMsg& msg, bool lineNumbers);

} // namespace cdanet23
