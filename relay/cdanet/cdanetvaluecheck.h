// relay/cdanet/cdanetvaluecheck.h -- the checks of field values against value lists and of Canadian
// postal codes against their province, used by the message readers.
#pragma once

#include <string>
#include <string_view>

namespace cdanet_check {

// The list reader's check of a trimmed value: equal to an entry without regard to case, or, when
// longer than the list's first entry, a string of codes (the surfaces MOD) whose every character
// starts some entry (letters compared with bit 0x20 set on both sides). A null or empty list
// accepts nothing.
bool listAccepts(const char* const* list, std::string_view trimmed);

// The province text is one of VAL_CDA_CANPROV, without regard to case.
bool isCanadianProvince(std::string_view province);

// The code with its blanks removed and its letters upper-cased; *hasLetter tells whether the result
// holds a letter A-Z (which makes the code Canadian).
std::string normalisePostalCode(std::string_view trimmed, bool* hasLetter);

// How many errors a normalised Canadian postal code earns, in the order they are recorded: one for a
// wrong length, a first letter W or Z, or a bad letter (and no further check); else one for a bad
// digit and one for a first letter the province (when not blank) does not allow. A province outside
// Canada allows any first letter.
int canadianPostalCodeFaults(std::string_view code, std::string_view province);

} // namespace cdanet_check
