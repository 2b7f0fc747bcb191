// tests/relay/cdanet2/cdanet2_fixtures.h -- well-formed version 2 messages of every transaction,
// laid out field by field; the date checks expect "now" pinned to kToday.
#pragma once

#include "support/cdanet_fixture.h"

namespace v2fix {

using cdanet_fixture::Fields;

// 2024-06-15: every date in the fixtures is valid on that day.
constexpr int kYear = 2024, kMonth = 6, kDay = 15;

inline Fields header(const char* code)
{
    return {{"A01", "OFFICEPREFIX"}, {"A02", "123"}, {"A03", "02"}, {"A04", code}};
}

using cdanet_fixture::append;

// A claim (01) or, without payee, predetermination number and dates of service, a
// predetermination (03), with `lines` procedure lines.
inline Fields treatment(bool claim, int lines)
{
    Fields f = header(claim ? "01" : "03");
    append(f, {{"A05", "123456"},
               {"A06", "AB1"},
               {"A07", "0"},
               {"A08", "0"},
               {"B01", "123456789"},
               {"B02", "0001"},
               {"C01", "POL12345"},
               {"C11", "DIV1"},
               {"C02", "SUB12345678"},
               {"C03", "1"},
               {"C04", "F"},
               {"C05", "19800101"},
               {"C06", "TREMBLAY"},
               {"C07", "JOSEE"},
               {"C08", "Q"},
               {"C09", "0"},
               {"C10", ""},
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
               {"E01", "0"},
               {"E02", ""},
               {"E05", ""},
               {"E03", ""},
               {"E04", "0"}});
    if (claim) append(f, {{"F01", "1"}});
    append(f, {{"F02", "0"}});
    if (claim) append(f, {{"F03", ""}});
    append(f, {{"F15", "Y"}, {"F04", "0"}, {"F05", "N"}, {"F06", std::to_string(lines)}});
    for (int i = 0; i < lines; ++i) {
        append(f, {{"F07", std::to_string(i + 1)}, {"F08", "01101"}});
        if (claim) append(f, {{"F09", "20240601"}});
        append(f, {{"F10", "11"}, {"F11", "MOD"}, {"F12", "12500"}, {"F13", "0"}, {"F14", "0"}});
    }
    return f;
}

inline Fields reversal()
{
    Fields f = header("02");
    append(f, {{"A05", "123456"},
               {"A06", "AB1"},
               {"A07", "0"},
               {"B01", "123456789"},
               {"B02", "0001"},
               {"C01", "POL12345"},
               {"C11", "DIV1"},
               {"C02", "SUB12345678"},
               {"C03", "1"},
               {"D02", "TREMBLAY"},
               {"D03", "LUC"},
               {"D04", ""},
               {"G01", "REF00000000001"}});
    return f;
}

inline Fields pendedRequest()
{
    Fields f = header("04");
    append(f, {{"A06", "AB1"}, {"A07", "0"}, {"B01", "123456789"}, {"B02", "0001"}});
    return f;
}

// Acknowledgements 11, 12 and 13 and the answer 23, carrying `codes` as error lines on procedure
// line 1 (12 has no line numbers).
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
               {"G07", "CLAIM RECEIVED"}});
    if (tx != "12") append(f, {{"G02", "N"}});
    append(f, {{"G04", "12500"}});
    if (tx == "11") append(f, {{"G27", "F"}});
    for (const char* error : codes) {
        if (tx != "12") append(f, {{"F07", "1"}});
        append(f, {{"G08", error}});
    }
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

} // namespace v2fix
