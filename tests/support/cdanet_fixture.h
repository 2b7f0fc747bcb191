// tests/support/cdanet_fixture.h -- CDAnet fixtures built from a version's dictionary: wires laid out
// field by field, and translation sources holding exactly the fields a test names.
#pragma once

#include "relay/cdanet/zivanetmsg.h"

#include <ctime>
#include <string>
#include <vector>

namespace cdanet_fixture {

// One field of a fixture in layout order; repeated ids are the occurrences 0, 1, ...
struct Field {
    std::string id;
    std::string value;
};
using Fields = std::vector<Field>;

// Adds `more` at the end of `to`.
void append(Fields& to, const Fields& more);

// The explanation of benefits of versions 2 and 3 after its header: the fixed fields, then
// `procedures` procedure lines, `carrierLines` carrier-issued lines and `notes` note lines.
void appendBenefitLines(Fields& f, int procedures, int carrierLines, int notes);

// The version 4 dictionary, for sources of version 4 built without its layouts.
extern const CDAnetFldDef kVersion4Flds[];

// Replaces the value of occurrence `index` of `id`; fails the test when the fixture has none.
void set(Fields& fields, const char* id, const std::string& value, int index = 0);
// The value of occurrence `index` of `id`, "" when absent.
std::string get(const Fields& fields, const char* id, int index = 0);

// Each value normalised to its width in `table` as a message stores it (numbers right-aligned with
// '0', text left-aligned with blanks), concatenated; A07 holds the total length. A value longer than
// its width or an id the table lacks fails the test.
std::string wire(const CDAnetFldDef* table, const Fields& fields);

// A message of any version filled with setFieldValue, in the given order, without reading a layout:
// a translation source whose fields and errors the test controls.
class SourceMsg : public ZIVAnetMsg {
public:
    SourceMsg(int version, const CDAnetFldDef* table, const Fields& fields);
};

// The codes of the recorded errors in list order, and the instance of the first error of a code
// (-1 when not recorded).
std::vector<int> errorCodes(const ZIVAnetMsg& msg);
int errorInstance(const ZIVAnetMsg& msg, int code);
// "44,36@2": the recorded error codes in list order, "@instance" when the instance is not 0.
std::string errorList(const ZIVAnetMsg& msg);

// The ids of the fixture's fields whose stored value differs between the two messages (each
// occurrence compared with its namesake), in fixture order; each difference is also logged.
std::vector<std::string> differingFields(const ZIVAnetMsg& a, const ZIVAnetMsg& b, const Fields& fields);

// Local noon of a calendar day, for relayclock::ScopedNow.
time_t localNoon(int year, int month, int day);

} // namespace cdanet_fixture
