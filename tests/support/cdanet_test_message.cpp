// tests/support/cdanet_test_message.cpp -- the test message version and its wire builders.
#include "cdanet_test_message.h"

#include <cstdio>

// The test version's dictionary, one row per field giving id, name, format and width, ended by the
// null row. The widths fix the offsets the builders below rely on: A01 12 + A02 6 + A03 2 + A04 2
// makes the 22-character header, so A06 sits at 22-24 and A07 at 25-28 in a request 01.
const CDAnetFldDef CDAnetTestMsg::kFields[] = {
    {"A01", "Transaction Prefix", "AN", 12},
    {"A02", "Office Sequence Number", "N", 6},
    {"A03", "Format Version Number", "N", 2},
    {"A04", "Transaction Code", "N", 2},
    {"A06", "Software System ID", "%AAN", 3},
    {"A07", "Message Length", "N", 4},
    {"C04", "Patient's Sex", "A", 1},
    {"C06", "Patient's Last Name", "AE", 8},
    {"D08", "Subscriber's Province Code", "A", 2},
    {"D09", "Subscriber's Postal Code", "AN", 9},
    {"F06", "Number of Procedures Performed", "N", 1},
    {"F07", "Procedure Line Number", "N", 1},
    {"F09", "Date of Service", "N", 8},
    {"F11", "Tooth Surface", "A", 5},
    {"F46", "Attachment Length", "N", 4},
    {"F47", "Attachment", "AN", 1},
    {"G06", "Number of Error Codes", "N", 2},
    {"G08", "Error Code", "N", 3},
    {nullptr, nullptr, nullptr, 0},
};

CDAnetTestMsg::CDAnetTestMsg(int version) : ZIVAnetMsg(nullptr)
{
    setVersion(version);
    setFieldTable(kFields);
}

int CDAnetTestMsg::parseTx01()
{
    parseField("A06", 1, 0);
    parseField("A07", 1, 0);
    parseField("C04", 1, VAL_CDA4_SEX, 0);
    parseField("C06", "UNKNOWN", 0);
    const std::string province = parseField("D08", 0, VAL_CDA4_PROV, 0);
    parsePostalCodeField("D09", province.c_str());
    int lines = 0;
    // The F06 value sets how many procedure lines the loop reads. Text that sscanf cannot read as
    // a number gives zero lines.
    if (std::sscanf(parseField("F06", 1, 1, 7, 0).c_str(), "%d", &lines) != 1) lines = 0;
    for (int i = 0; i < lines; ++i) {
        parseField("F07", 1, 1, 7, i);
        const int64_t days = getAgeDays(parseField("F09", 1, i));
        // The date-of-service checks run in this order: unreadable, then negative age (a date in
        // the future), then more than 365 days old. The error instance i + 1 numbers the procedure
        // lines from 1.
        if (days == CDANET_UNREADABLE_DAYS)
            addError("F09", "invalid", 0, i + 1);
        else if (days < 0)
            addError("F09", "future", 0, i + 1);
        else if (days > 365)
            addError("F09", "more than", 0, i + 1);
        parseField("F11", 0, VAL_CDA4_SURFACE, i);
    }
    int length = 0;
    // F46 gives the length that F47 is read with; an unreadable F46 reads F47 with length 0.
    if (std::sscanf(parseField("F46", 0, 0).c_str(), "%d", &length) != 1) length = 0;
    parseFieldLen("F47", length, 0, 0);
    return getErrorCount();
}

int CDAnetTestMsg::parseTx11()
{
    parseField("A07", 1, 0);
    int count = 0;
    if (std::sscanf(parseField("G06", 0, 0).c_str(), "%d", &count) != 1) count = 0;
    // G06 sets how many G08/F07 pairs follow, but the loop stops at 100 pairs whatever G06 says;
    // an unreadable G06 reads none.
    for (int i = 0; i < count && i < 100; ++i) {
        parseField("G08", 0, i);
        parseField("F07", 0, i);
    }
    return getErrorCount();
}

namespace cdanet_test {

std::string header(const std::string& a03, const std::string& a04)
{
    // "PREFIX000001" fills A01 (12 characters) and "000042" fills A02 (6), so the two version
    // texts end the header at character 22.
    return "PREFIX000001"
           "000042" +
           a03 + a04;
}

std::string withLength(std::string wire, size_t a07Offset)
{
    char length[8];
    // The whole length as four zero-padded digits, e.g. an 82-character wire gets "0082". A wire
    // shorter than the A07 offset plus 4 is returned unchanged.
    std::snprintf(length, sizeof length, "%04zu", wire.size());
    if (wire.size() >= a07Offset + 4) wire.replace(a07Offset, 4, length);
    return wire;
}

std::string request01(int lines, const std::string& date, const std::string& attachment)
{
    // Each literal fills its field's width from the table. For example, with 2 lines, date
    // "20240601" and no attachment: 50 characters up to F06, plus 2 × 14 per line, plus the
    // four-digit F46 "0000" makes 82.
    std::string wire = header("04", "01") +
                       "AB1"
                       "0000"
                       "F"
                       "Tremblay"
                       "ON"
                       "K1A0B1   " +
                       std::to_string(lines);
    for (int i = 0; i < lines; ++i) wire += std::to_string(i + 1) + date + "MOD  ";
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", attachment.size());
    wire += length + attachment;
    return withLength(wire, 25);
}

std::string response11(const std::string& pairs, int count)
{
    char g06[8];
    std::snprintf(g06, sizeof g06, "%02d", count);
    // G06 is two digits; each pair is 4 characters (G08 width 3 + F07 width 1). For example, one
    // pair "0441" gives 22 + 4 + 2 + 4 = 32, so A07 reads "0032".
    return withLength(header("04", "11") + "0000" + g06 + pairs, 22);
}

} // namespace cdanet_test
