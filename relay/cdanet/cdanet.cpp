// relay/cdanet/cdanet.cpp -- the value lists of the CDAnet versions, the Canadian province list and
// which response answers which request.
#include "relay/cdanet/cdanet.h"

// Province and state codes: the 16 Canadian codes, then the 50 US states and the District of Columbia.
#define CDANET_PROVINCES                                                                                               \
    "AB", "BC", "LB", "MB", "NB", "NF", "NL", "NS", "NT", "NU", "ON", "PE", "PQ", "QC", "SK", "YT", "AL", "AK", "AR",  \
        "AZ", "CA", "CO", "CT", "DE", "DC", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS", "KY", "LA", "ME", "MD",    \
        "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NC", "ND", "NY", "OH", "OK", "OR", "PA",    \
        "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", nullptr

// Every list ends with a null entry, so a reader walks it until it meets null; the versions keep
// lists of their own even where the values match.
const char* const VAL_CDA2_SEX[] = {"M", "F", nullptr};
const char* const VAL_CDA3_SEX[] = {"M", "F", nullptr};
const char* const VAL_CDA4_SEX[] = {"M", "F", nullptr};

const char* const VAL_CDA2_LANG[] = {"E", "A", "F", nullptr};
const char* const VAL_CDA3_LANG[] = {"E", "A", "F", nullptr};
const char* const VAL_CDA4_LANG[] = {"E", "A", "F", nullptr};

// The same codes as the YN lists with "X" added.
const char* const VAL_CDA2_YNX[] = {"Y", "N", "O", "X", nullptr};
const char* const VAL_CDA3_YNX[] = {"Y", "N", "O", "X", nullptr};
const char* const VAL_CDA4_YNX[] = {"Y", "N", "O", "X", nullptr};

const char* const VAL_CDA2_YN[] = {"Y", "N", "O", nullptr};
const char* const VAL_CDA3_YN[] = {"Y", "N", "O", nullptr};
const char* const VAL_CDA4_YN[] = {"Y", "N", "O", nullptr};

// Tooth surfaces; a field may hold several of them, such as MOD.
const char* const VAL_CDA2_SURFACE[] = {"M", "O", "I", "D", "B", "L", "V", nullptr};
const char* const VAL_CDA3_SURFACE[] = {"M", "O", "I", "D", "B", "L", "V", nullptr};
const char* const VAL_CDA4_SURFACE[] = {"M", "O", "I", "D", "B", "L", "V", nullptr};

// The first entry is a single blank, so a blank field is one of the listed values.
const char* const VAL_CDA3_PROCTYPE[] = {" ", "A", "B", "C", "E", "L", "S", "X", nullptr};
const char* const VAL_CDA4_PROCTYPE[] = {" ", "A", "B", "C", "E", "L", "S", "X", nullptr};

const char* const VAL_CDA4_ATTACHSRC[] = {"I", "U", nullptr};
const char* const VAL_CDA4_ATYPE[] = {"JPG", "DIC", "TXT", "DOC", nullptr};

// All three versions take the same codes from the macro: the Canadian codes, then the US states
// and the District of Columbia.
const char* const VAL_CDA2_PROV[] = {CDANET_PROVINCES};
const char* const VAL_CDA3_PROV[] = {CDANET_PROVINCES};
const char* const VAL_CDA4_PROV[] = {CDANET_PROVINCES};

// The Canadian codes alone, in the same order as the start of the macro list.
const char* const VAL_CDA_CANPROV[] = {"AB", "BC", "LB", "MB", "NB", "NF", "NL", "NS",   "NT",
                                       "NU", "ON", "PE", "PQ", "QC", "SK", "YT", nullptr};

bool cdanetAnswers(int request, int response)
{
    // Both codes must pass their own checks first, so an unknown code on either side never
    // answers.
    if (!cdanetIsRequestCode(request) || !cdanetIsResponseCode(response)) return false;
    switch (request) {
    case 1:
    case 7:
        // Request 1 is answered by 11 or 21, and request 7 by the same two codes.
        return response == 11 || response == 21;
    case 3:
        return response == 13 || response == 23;
    case 4:
        // Request 4 takes any response code that passed the check above.
        return true;
    default: // 02, 05, 06, 08, 09: the response ten above
        // Any other request that passed the check takes only the code ten above it, so request 2
        // is answered only by 12.
        return response == request + 10;
    }
}
