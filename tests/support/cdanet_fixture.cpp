// tests/support/cdanet_fixture.cpp -- CDAnet fixtures built from a version's dictionary.
#include "cdanet_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <strings.h>

namespace cdanet_fixture {

// findDef stops at the first row whose id is null, so the included table must end with such a row.
const CDAnetFldDef kVersion4Flds[] = {
#include "relay/cdanet/cdanet4_fields.inc"
};

namespace {

// Linear, case-insensitive lookup of a dictionary row by id. Returns nullptr when absent.
const CDAnetFldDef* findDef(const CDAnetFldDef* table, const std::string& id)
{
    for (const CDAnetFldDef* row = table; row->id != nullptr; ++row)
        if (strcasecmp(row->id, id.c_str()) == 0) return row;
    return nullptr;
}

// Returns the index-th (0-based) field whose id matches, ignoring case. seen counts only matching
// fields, so in A, B, A index 1 is the second A.
Field* findField(Fields& fields, const char* id, int index)
{
    int seen = 0;
    for (Field& field : fields)
        if (strcasecmp(field.id.c_str(), id) == 0 && seen++ == index) return &field;
    return nullptr;
}

// Fits a value to the field's width: N and D types are zero-padded on the left, and others are
// space-padded on the right. With width 4, "7" becomes "0007" or "7   ". A value that is too wide
// records a non-fatal failure and is cut to the width.
std::string padded(const CDAnetFldDef& def, const std::string& value)
{
    const size_t width = static_cast<size_t>(def.length);
    if (value.size() > width) {
        ADD_FAILURE() << "fixture value '" << value << "' is wider than " << def.id;
        return value.substr(0, width);
    }
    const bool numeric = strcasecmp(def.type, "N") == 0 || strcasecmp(def.type, "D") == 0;
    return numeric ? std::string(width - value.size(), '0') + value : value + std::string(width - value.size(), ' ');
}

} // namespace

// Only overwrites an existing occurrence. It never adds a field.
void set(Fields& fields, const char* id, const std::string& value, int index)
{
    if (Field* field = findField(fields, id, index))
        field->value = value;
    else
        ADD_FAILURE() << "fixture has no " << id << " occurrence " << index;
}

std::string get(const Fields& fields, const char* id, int index)
{
    // The const_cast only reuses findField, and nothing is written. A missing field reads as an
    // empty string.
    Field* field = findField(const_cast<Fields&>(fields), id, index);
    return field != nullptr ? field->value : std::string();
}

// Joins the padded fields in list order and skips ids missing from the dictionary. The first A07
// is then overwritten with the whole message length, zero-filled to its width, so 120 chars in a
// 5-wide A07 gives "00120".
std::string wire(const CDAnetFldDef* table, const Fields& fields)
{
    std::string text;
    size_t a07Offset = std::string::npos;
    size_t a07Width = 0;
    for (const Field& field : fields) {
        const CDAnetFldDef* def = findDef(table, field.id);
        if (def == nullptr) {
            ADD_FAILURE() << "dictionary has no " << field.id;
            continue;
        }
        // The offset is taken before the field is appended, so the replace lands on A07's own
        // text.
        if (field.id == "A07" && a07Offset == std::string::npos) {
            a07Offset = text.size();
            a07Width = static_cast<size_t>(def->length);
        }
        text += padded(*def, field.value);
    }
    if (a07Offset != std::string::npos) {
        std::string length = std::to_string(text.size());
        length.insert(0, a07Width > length.size() ? a07Width - length.size() : 0, '0');
        text.replace(a07Offset, a07Width, length);
    }
    return text;
}

// Version and table are set before any value. Each field's occurrence index is the number of
// earlier fields with the same id ignoring case, so two G26 entries go to indexes 0 and 1.
SourceMsg::SourceMsg(int version, const CDAnetFldDef* table, const Fields& fields) : ZIVAnetMsg(nullptr)
{
    setVersion(version);
    setFieldTable(table);
    std::vector<std::pair<std::string, int>> seen;
    for (const Field& field : fields) {
        int index = 0;
        for (const auto& entry : seen)
            if (strcasecmp(entry.first.c_str(), field.id.c_str()) == 0) ++index;
        seen.emplace_back(field.id, 0);
        setFieldValue(field.id.c_str(), field.value, index);
    }
}

std::vector<int> errorCodes(const ZIVAnetMsg& msg)
{
    std::vector<int> codes;
    // Collects one code per recorded error. The null pointers skip the other outputs.
    for (int i = 0; i < msg.getErrorCount(); ++i)
        codes.push_back(msg.getError(static_cast<unsigned>(i), nullptr, nullptr, nullptr, 'E'));
    return codes;
}

// Returns the instance of the first error with this code, or -1 if the message has none.
int errorInstance(const ZIVAnetMsg& msg, int code)
{
    for (int i = 0; i < msg.getErrorCount(); ++i) {
        int instance = -1;
        if (msg.getError(static_cast<unsigned>(i), &instance, nullptr, nullptr, 'E') == code) return instance;
    }
    return -1;
}

// Compares each listed field occurrence by occurrence, counting occurrences in list order. Each
// difference is printed, and its id is returned once per differing occurrence.
std::vector<std::string> differingFields(const ZIVAnetMsg& a, const ZIVAnetMsg& b, const Fields& fields)
{
    std::vector<std::string> differing;
    std::map<std::string, int> occurrences;
    for (const Field& field : fields) {
        const int occurrence = occurrences[field.id]++;
        const std::string left = a.getFieldValue(field.id.c_str(), occurrence);
        const std::string right = b.getFieldValue(field.id.c_str(), occurrence);
        if (left == right) continue;
        differing.push_back(field.id);
        std::printf("  %s.%d: '%s' became '%s'\n", field.id.c_str(), occurrence, left.c_str(), right.c_str());
    }
    return differing;
}

void append(Fields& to, const Fields& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// Writes header fields and then repeated groups, storing the repeat counts in F06, G10 and G11 so
// they match. For example, procedures = 2 gives F06 "2" and two blocks with F07 "1" and "2". The
// "0" in A07 is the placeholder that wire replaces.
void appendBenefitLines(Fields& f, int procedures, int carrierLines, int notes)
{
    append(f, {{"A05", "123456"},
               {"A07", "0"},
               {"B01", "123456789"},
               {"B02", "0001"},
               {"G01", "REF00000000001"},
               {"G03", "20240620"},
               {"G04", "25000"},
               {"G27", "E"},
               {"G09", "1"},
               {"F06", std::to_string(procedures)},
               {"G10", std::to_string(carrierLines)},
               {"G11", std::to_string(notes)},
               {"G28", "20000"},
               {"G29", "0"},
               {"G30", "VALID00001"}});
    for (int i = 0; i < procedures; ++i)
        append(f, {{"F07", std::to_string(i + 1)},
                   {"G12", "12500"},
                   {"G13", "0"},
                   {"G14", "80"},
                   {"G15", "10000"},
                   {"G16", "1"},
                   {"G17", "0"}});
    for (int j = 0; j < carrierLines; ++j)
        append(f, {{"G18", "1"},
                   {"G19", "02102"},
                   {"G20", "1000"},
                   {"G21", "0"},
                   {"G22", "100"},
                   {"G23", "1000"},
                   {"G24", "0"},
                   {"G25", "0"}});
    for (int k = 0; k < notes; ++k) append(f, {{"G26", "NOTE LINE " + std::to_string(k + 1)}});
}

std::string errorList(const ZIVAnetMsg& msg)
{
    std::string text;
    int instance = 0;
    // The loop ends at the first error whose code is 0. The output is "code" or "code@instance",
    // comma-separated, so codes 5 and 7 with instance 2 on the second give "5,7@2".
    for (unsigned i = 0; int code = msg.getError(i, &instance, nullptr, nullptr, 'E'); ++i) {
        if (!text.empty()) text += ",";
        text += std::to_string(code);
        if (instance != 0) text += "@" + std::to_string(instance);
    }
    return text;
}

time_t localNoon(int year, int month, int day)
{
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    // -1 lets mktime choose daylight time for the date. Noon keeps the result on the requested day
    // even when the clock shifts.
    local.tm_isdst = -1;
    return mktime(&local);
}

} // namespace cdanet_fixture
