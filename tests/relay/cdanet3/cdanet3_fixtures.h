// tests/relay/cdanet3/cdanet3_fixtures.h -- well-formed version 3 messages of every transaction,
// laid out field by field; the date checks expect "now" pinned to 2024-06-15.
#pragma once

#include "support/cdanet_fixture.h"

namespace v3fix {

using cdanet_fixture::Fields;

constexpr int kYear = 2024, kMonth = 6, kDay = 15;

inline Fields header(const char* code)
{
    return {{"A01", "OFFICEPREFIX"}, {"A02", "123"}, {"A03", "03"}, {"A04", code}};
}

using cdanet_fixture::append;

// A claim (01) or, without payee, predetermination number and dates of service, a
// predetermination (03), with `lines` procedure lines; `planFields` adds C12 and C13-C15.
inline Fields treatment(bool claim, int lines, bool planFields = false)
{
    Fields f = header(claim ? "01" : "03");
    append(f, {{"A05", "123456"},
               {"A06", "AB1"},
               {"A07", "0"},
               {"A08", ""},
               {"B01", "123456789"},
               {"B02", "0001"},
               {"B03", "987654321"},
               {"B04", "0002"},
               {"B05", ""},
               {"B06", "0"},
               {"C01", "POL12345"},
               {"C11", "DIV1"},
               {"C02", "SUB123456789"},
               {"C03", "1"},
               {"C04", "F"},
               {"C05", "19800101"},
               {"C06", "TREMBLAY"},
               {"C07", "JOSEE"},
               {"C08", "Q"},
               {"C09", "4"},
               {"C10", ""},
               {"C12", planFields ? "N" : ""},
               {"D01", "19790202"},
               {"D02", "TREMBLAY"},
               {"D03", "LUC"},
               {"D04", ""},
               {"D05", "1 RUE PRINCIPALE"},
               {"D06", ""},
               {"D07", "OTTAWA"},
               {"D08", "ON"},
               {"D09", "K1A0B1"},
               {"D10", "F"},
               {"E01", "654321"},
               {"E02", "SECPOL"},
               {"E05", ""},
               {"E03", "SECSUB"},
               {"E06", "1"},
               {"E04", "19790303"}});
    if (claim) append(f, {{"F01", "1"}});
    append(f, {{"F02", "0"}});
    if (claim) append(f, {{"F03", ""}});
    append(f, {{"F15", "Y"}, {"F04", "0"}, {"F05", "N"}, {"F06", std::to_string(lines)}});
    for (int i = 0; i < lines; ++i) {
        append(f, {{"F07", std::to_string(i + 1)}, {"F08", "01101"}});
        if (claim) append(f, {{"F09", "20240601"}});
        append(f, {{"F10", "11"},
                   {"F11", "MOD"},
                   {"F12", "12500"},
                   {"F13", "0"},
                   {"F14", "30"},
                   {"F16", "A"},
                   {"F17", "0"}});
    }
    if (planFields) append(f, {{"C13", "12"}, {"C14", "345"}, {"C15", "XX"}});
    return f;
}

// Acknowledgements 11 and 13 and the answer 23, carrying `codes` as error lines on procedure line 1.
inline Fields acknowledgement(const char* code, const std::vector<const char*>& codes)
{
    const std::string tx = code;
    Fields f = header(code);
    append(f, {{"A05", "123456"},
               {"A07", "0"},
               {"B01", "123456789"},
               {"B02", "0001"},
               {"G01", "REF00000000001"},
               {"G05", "A"},
               {"G06", std::to_string(codes.size())},
               {"G07", "CLAIM RECEIVED"},
               {"G02", "N"},
               {"G04", "12500"}});
    if (tx == "11") append(f, {{"G27", "F"}});
    for (const char* error : codes) append(f, {{"F07", "1"}, {"G08", error}});
    return f;
}

// Explanation of benefits with `procedures` procedure lines, `carrierLines` carrier-issued lines
// and `notes` note lines.
inline Fields benefits(int procedures, int carrierLines, int notes)
{
    Fields f = header("21");
    appendBenefitLines(f, procedures, carrierLines, notes);
    return f;
}

} // namespace v3fix
