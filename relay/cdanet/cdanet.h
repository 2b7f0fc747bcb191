// relay/cdanet/cdanet.h -- records shared by the whole CDAnet message model: field definitions, error
// table rows, recorded errors, transaction codes and directions, field statuses, and the value lists
// that the readers check values against.
#pragma once

#include <cstdint>
#include <string>

// One row of a version's field dictionary. A dictionary is a static array of these rows sorted by id
// (compared without regard to case, letters folded to lower case) and ended by a row whose id is
// nullptr; the message's lookup walks it from its last hit, so the order is required.
struct CDAnetFldDef {
    const char* id;   // field id such as "A01" or "G40"
    const char* name; // such as "Transaction Prefix"
    const char* type; // value class: "N", "D", "A", "AN", "AE", "AEN" or "%" and one letter per position
    int length;       // width in characters; 0 when another field gives the width (G40)
};

// One row of the error table ZIVAnetMsg::errorDefs. Texts are Windows-1252 bytes. The table ends with
// a row whose code is 0; lookups take the first qualifying row, so the order is behaviour.
struct CDAnetErrDef {
    int code;            // CDAnet error code
    const char* english; // English text
    const char* french;  // French text
    const char* fields;  // field ids concerned, comma-separated without blanks, or ""
};

// One error recorded in a message. The texts point into errorDefs and are never freed.
struct CDAnetErrInstanceDef {
    int code;            // the row's code
    int instance;        // procedure line (1-7) or occurrence concerned; 0 = the whole message
    const char* english; // the row's English text
    const char* french;  // the row's French text
    const char* fields;  // the row's field list
};

// Result of setting a field value. When several outcomes apply the first one met while normalising
// is kept (invalid, then defaulted or missing, then cut).
enum CDAnetFldStatus : int {
    CDANET_FLD_INVALID = -1,  // the value fails its type check; it is stored all the same
    CDANET_FLD_SET = 0,       // stored as given (after trimming and padding)
    CDANET_FLD_CUT = 1,       // longer than the width, cut to it
    CDANET_FLD_MISSING = 2,   // empty (or all zeros for numbers) and no default
    CDANET_FLD_DEFAULTED = 3, // empty, the default was used
};

// Transaction codes (an int, 0 = not set): requests 1-9; responses 11-16, 18, 19, 21, 23, 24.
using CDAnetTxCode = int;
inline bool cdanetIsRequestCode(int code)
{
    return code >= 1 && code <= 9;
}
inline bool cdanetIsResponseCode(int code)
{
    return (code >= 11 && code <= 16) || code == 18 || code == 19 || code == 21 || code == 23 || code == 24;
}
// Whether a response of code `response` can answer a request of code `request`: a claim (01) or a
// COB claim (07) gets an acknowledgement (11) or an explanation of benefits (21), a reversal (02) its
// response (12), a predetermination (03) an acknowledgement (13) or an explanation (23), the two
// reconciliation requests (05, 06) their reconciliations (15, 16), an eligibility request (08) its
// response (18) and an attachment (09) its acknowledgement (19). A request for outstanding
// transactions (04) gets whatever response waits for the office, of any code. False when either
// code is not of its kind.
bool cdanetAnswers(int request, int response);

// Direction of a message.
enum CDAnetDirection : int {
    CDANET_REQUEST = -1, // "REQUEST"
    CDANET_UNKNOWN = 0,  // not set, or any other text
    CDANET_RESPONSE = 1, // "RESPONSE"
};

// Custom field validator of an embedding application: called with the field's CDAnetFldDef and the
// trimmed value. Below 0 rejects the value, above 0 accepts it without the built-in checks, 0 leaves
// the decision to the built-in checks. A value beginning with a blank stays invalid whatever it says.
typedef int (*CDAnetFldValidator)(const void* definition, const std::string& value);

// What getAgeDays returns for a date that cannot be read or is not a real calendar date.
constexpr int64_t CDANET_UNREADABLE_DAYS = INT64_MIN;

// Value lists, each ended by nullptr. A value passes a list when it equals an entry without regard to
// case or, when it is longer than the first entry, when each of its characters is the first character
// of some entry (tooth surfaces such as "MOD").
extern const char* const VAL_CDA2_SEX[];
extern const char* const VAL_CDA3_SEX[];
extern const char* const VAL_CDA4_SEX[];
extern const char* const VAL_CDA2_LANG[];
extern const char* const VAL_CDA3_LANG[];
extern const char* const VAL_CDA4_LANG[];
extern const char* const VAL_CDA2_YNX[];
extern const char* const VAL_CDA3_YNX[];
extern const char* const VAL_CDA4_YNX[];
extern const char* const VAL_CDA2_YN[];
extern const char* const VAL_CDA3_YN[];
extern const char* const VAL_CDA4_YN[];
extern const char* const VAL_CDA2_SURFACE[];
extern const char* const VAL_CDA3_SURFACE[];
extern const char* const VAL_CDA4_SURFACE[];
extern const char* const VAL_CDA3_PROCTYPE[];
extern const char* const VAL_CDA4_PROCTYPE[];
extern const char* const VAL_CDA4_ATTACHSRC[];
extern const char* const VAL_CDA4_ATYPE[];
extern const char* const VAL_CDA2_PROV[];
extern const char* const VAL_CDA3_PROV[];
extern const char* const VAL_CDA4_PROV[];
// The 16 Canadian province and territory codes: a postal code with one of them is Canadian.
extern const char* const VAL_CDA_CANPROV[];
