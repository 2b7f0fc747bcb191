// tests/relay/cdanet4/cdanet4_fixtures.h -- hand-built version 4 wires for the layout tests: each
// field written with the width the layout gives (not taken from the dictionary under test), in
// code page 850 (the names carry an accented letter), with A07 holding the real length.
#pragma once

#include "relay/cdanet/zivanetmsg.h"
#include "support/cdanet_fixture.h"

#include <cassert>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cdanet4_test {

using cdanet_fixture::errorList;
using cdanet_fixture::localNoon;

// The date every fixture is checked on, and dates relative to it as YYYYMMDD.
inline time_t fixtureNow()
{
    // Every fixture and every test clock set from this function share this one instant, so "today"
    // is the same for each layout check.
    return localNoon(2024, 6, 15);
}
inline std::string daysFromToday(int days)
{
    // Moves by whole days of 86400 seconds from local noon, so a one-hour daylight-saving shift
    // still lands on the intended calendar day; days = -1 gives the day before, 0 gives today.
    time_t t = fixtureNow() + static_cast<time_t>(days) * 86400;
    struct tm local {};
    // localtime_r fills the caller's struct instead of a shared static one, and "%Y%m%d" writes 8
    // digits plus the terminator, well within the 16-byte buffer.
    localtime_r(&t, &local);
    char text[16];
    strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// Accented surname in code page 850 (0x82 is e acute).
const char kAccentedName[] = "B\x82langer";

// Field overrides: "C01" replaces occurrence 0, "F09.2" occurrence 2. The value is padded like the
// field it replaces (numbers with leading zeros, text with trailing blanks) and cut to the width.
using Overrides = std::map<std::string, std::string>;

// Builds a wire field by field. Each field is numeric (right-aligned, '0') or text (left-aligned,
// blank). A07 is a placeholder filled with the final length.
class Wire {
public:
    // The overrides are looked up by occurrence key as each field is appended, and once more for
    // A07 when str() builds the final text.
    explicit Wire(Overrides overrides = {}) : m_overrides(std::move(overrides)) {}

    // n() pads numbers with leading zeros and t() pads text with trailing blanks; each returns the
    // builder, so a whole layout can be written as one chain.
    Wire& n(const char* id, const std::string& value, int width) { return put(id, value, width, true); }
    Wire& n(const char* id, long value, int width) { return put(id, std::to_string(value), width, true); }
    Wire& t(const char* id, const std::string& value, int width) { return put(id, value, width, false); }
    // A07 of `width` digits, written by str().
    Wire& length(int width)
    {
        // Records where A07 starts so that str() can overwrite it once every later field has been
        // appended.
        m_lengthAt = m_wire.size();
        m_lengthWidth = width;
        // Writes width zeros as a placeholder; put() ignores an A07 override, and str() applies it
        // instead.
        return put("A07", "", width, true);
    }
    size_t size() const { return m_wire.size(); }
    // Offset of an occurrence, for checks against offsets counted by hand.
    size_t offsetOf(const std::string& key) const { return m_offsets.at(key); }

    // Returns a copy with A07 filled in, so the builder can keep growing and str() can be called
    // again.
    std::string str() const
    {
        std::string wire = m_wire;
        if (m_lengthWidth > 0) {
            // The count covers the whole wire, A07 included; the placeholder already has its final
            // width, so replacing it leaves the size as it was: a 300-character wire with width 5
            // gets "00300".
            std::string digits = std::to_string(wire.size());
            const auto it = m_overrides.find("A07");
            // An A07 override replaces the computed length, which lets a test state a length that
            // disagrees with the wire.
            if (it != m_overrides.end()) digits = it->second;
            // A length with more digits than the width is cut to its first digits: 123456 in width
            // 5 becomes "12345".
            digits = pad(digits, m_lengthWidth, true);
            wire.replace(m_lengthAt, m_lengthWidth, digits);
        }
        return wire;
    }

    // Over-long values are cut to their first width characters; pad("42", 5, true) gives "00042"
    // and pad("AB", 4, false) gives "AB  ".
    static std::string pad(std::string value, int width, bool numeric)
    {
        if (static_cast<int>(value.size()) > width) value.resize(width);
        // After the cut, width minus size cannot go below zero, so the fill has the right length.
        const std::string fill(width - value.size(), numeric ? '0' : ' ');
        return numeric ? fill + value : value + fill;
    }

private:
    // Each id keeps its own occurrence count, so the first F09 is keyed "F09", the second "F09.1"
    // and the third "F09.2".
    Wire& put(const char* id, const std::string& value, int width, bool numeric)
    {
        const int occurrence = m_counts[id]++;
        const std::string key = occurrence == 0 ? id : std::string(id) + "." + std::to_string(occurrence);
        // The offset is recorded before the value is appended, so it is where the field's first
        // character sits.
        m_offsets[key] = m_wire.size();
        const auto it = m_overrides.find(key);
        // A07 is never overridden here; its override takes effect only through str(), after the
        // final length is known.
        const bool overridden = it != m_overrides.end() && key != "A07";
        m_wire += pad(overridden ? it->second : value, width, numeric);
        return *this;
    }

    // Overrides apply to any matching key, including occurrences the layout never writes, which
    // are then simply never used.
    Overrides m_overrides;
    std::string m_wire;
    // Occurrence counts per id, which produce the ".n" keys used by both overrides and offsetOf().
    std::map<std::string, int> m_counts;
    std::map<std::string, size_t> m_offsets;
    // A zero m_lengthWidth means length() was never called, and str() then returns the wire
    // unchanged.
    size_t m_lengthAt = 0;
    int m_lengthWidth = 0;
};

// ---------------------------------------------------------------- requests

inline void requestStart(Wire& w, int code, int a07Width = 5)
{
    // Header shared by every request: A04 is the transaction code in two digits, and A07 defaults
    // to five digits.
    w.t("A01", "PREFIX000001", 12).n("A02", 17, 6).n("A03", 4, 2).n("A04", code, 2);
    w.n("A05", "610099", 6).t("A06", "AB1", 3).n("A10", 1, 1).length(a07Width);
}

// The defaults give the shortest claim: code 1, one procedure, no teeth, no secondary policy, no
// plan record.
struct ClaimShape {
    int code = 1;             // 1, 3 or 7
    int procedures = 1;       // F06
    int teeth = 0;            // F22
    bool secondary = false;   // E18 "Y", E20 "1" and the secondary record
    char planFlag = ' ';      // C12
    bool planRecord = false;  // C18 "1" and the 30 characters of the plan record
    bool orthodontic = false; // 03: F25 "1" and the orthodontic block
    std::string embedded;     // 07: G40, its length in G39
};

// A claim (01), predetermination (03) or claim with an embedded transaction (07), laid out as the
// version 4 claim layout reads it.
inline Wire claim(const ClaimShape& s, const Overrides& o = {})
{
    // Only code 3 is a predetermination, which drops F01, F03 and each procedure's F09 and adds
    // F25, G46 and G47.
    const bool pred = s.code == 3;
    Wire w(o);
    requestStart(w, s.code);
    w.t("A08", "E", 1).n("A09", 1, 5);
    w.t("B01", "123456789", 9).t("B02", "0001", 4).t("B03", "123456789", 9).t("B04", "0001", 4);
    w.t("B05", "", 10).n("B06", 0, 2);
    w.t("C01", "POLICY1", 12).t("C11", "", 10).t("C02", "SUB123", 12).n("C17", 0, 2).n("C03", 1, 1);
    w.t("C04", "M", 1).n("C05", "19800101", 8).t("C06", kAccentedName, 25).t("C07", "Jos\x82", 15);
    w.t("C08", "", 1).n("C09", 4, 1).t("C10", "", 25).t("C12", std::string(1, s.planFlag), 1);
    w.n("C18", s.planRecord ? 1 : 0, 1);
    w.n("D01", "19790505", 8).t("D02", kAccentedName, 25).t("D03", "Jean", 15).t("D04", "", 1);
    w.t("D05", "123 Main St", 30).t("D06", "", 30).t("D07", "Ottawa", 20).t("D08", "ON", 2);
    w.t("D09", "K1A0B1", 9).t("D10", "E", 1).n("D11", 0, 2);
    // E18 and E20 flag the secondary policy; its record follows the F06/F22 counts (and F25 or
    // G39) rather than sitting next to these flags.
    w.t("E18", s.secondary ? "Y" : "N", 1).n("E20", s.secondary ? 1 : 0, 1);
    w.n("F06", s.procedures, 1).n("F22", s.teeth, 2);
    if (pred) w.n("F25", s.orthodontic ? 1 : 0, 1);
    // G39 states the embedded transaction's length, and G40 carries it at the very end of the
    // claim.
    if (s.code == 7) w.n("G39", static_cast<long>(s.embedded.size()), 4);
    if (s.secondary) {
        w.n("E19", 1, 6).n("E01", "610098", 6).t("E02", "SECPOL", 12).t("E05", "", 10);
        w.t("E03", "SECSUB", 12).n("E17", 0, 2).n("E06", 1, 1).n("E04", "19810303", 8);
        w.t("E08", "Smith", 25).t("E09", "Anne", 15).t("E10", "", 1).t("E11", "1 Elm St", 30);
        w.t("E12", "", 30).t("E13", "Toronto", 20).t("E14", "ON", 2).t("E15", "M5V2T6", 9);
        w.t("E16", "E", 1).n("E07", 0, 2);
    }
    if (!pred) w.n("F01", 1, 1);
    w.n("F02", 0, 8);
    if (!pred) w.t("F03", "", 14);
    w.t("F15", "Y", 1).n("F04", 0, 8).t("F18", "Y", 1).n("F19", 0, 8).t("F05", "N", 1);
    w.n("F20", 0, 1).n("F21", 0, 1);
    // Tooth numbers run 11, 12, … and wrap after 40 teeth because of i % 40; two teeth give F23
    // values 11 and 12, each followed by its date.
    for (int i = 0; i < s.teeth; ++i) w.n("F23", 11 + i % 40, 2).n("F24", "20240101", 8);
    if (pred) {
        w.n("G46", 1, 1).n("G47", 1, 1);
        if (s.orthodontic) {
            w.n("F37", "20240701", 8).n("F26", 0, 6).n("F27", 0, 6).n("F28", 10000, 6).n("F29", 1, 1);
            w.n("F30", 12, 2).n("F31", 12, 2).n("F32", 5000, 6);
        }
    }
    // F07 is one digit wide, so it holds line numbers 1 through 9; a predetermination line leaves
    // out F09.
    for (int i = 0; i < s.procedures; ++i) {
        w.n("F07", i + 1, 1).t("F08", "01201", 5);
        if (!pred) w.n("F09", "20240610", 8);
        w.n("F10", 11, 2).t("F11", "MOD", 5).n("F12", 3500, 6).t("F34", "", 5).n("F13", 0, 6);
        w.t("F35", "", 5).n("F36", 0, 6).t("F16", "A", 5).n("F17", 0, 2);
    }
    // The plan record always takes 30 characters, whichever form C12 selects: "N" gives 3 + 5 +
    // 22, "A" gives 6 + 6 + 18, and any other flag gives a single 30-character C19.
    if (s.planRecord) {
        if (s.planFlag == 'N')
            w.n("C13", 1, 3).n("C14", 2, 5).t("P22", "", 22);
        else if (s.planFlag == 'A')
            w.t("F39", "DIAG01", 6).t("F40", "INST01", 6).t("P18", "", 18);
        else
            w.t("C19", "PLANRECORD 42", 30);
    }
    // G40's width is its own length, so the embedded text is never padded, and an empty one adds
    // nothing.
    if (s.code == 7) w.t("G40", s.embedded, static_cast<int>(s.embedded.size()));
    return w;
}

// The 02 layout has no A08, plan or procedure data; it ends with the blank R01 and G01.
inline Wire eligibility02(const Overrides& o = {})
{
    Wire w(o);
    requestStart(w, 2);
    w.n("A09", 1, 5).t("B01", "123456789", 9).t("B02", "0001", 4).t("B03", "123456789", 9).t("B04", "0001", 4);
    w.t("C01", "POLICY1", 12).t("C11", "", 10).t("C02", "SUB123", 12).n("C03", 1, 1);
    w.t("D02", kAccentedName, 25).t("D03", "Jean", 15).t("D04", "", 1).t("R01", "", 6).t("G01", "", 14);
    return w;
}

// Code 4 adds B03, code 5 adds F33, and code 6 adds B03, B04, F33 and F38; any other code gets
// only the common fields.
inline Wire simpleRequest(int code, const Overrides& o = {})
{
    Wire w(o);
    requestStart(w, code);
    w.n("A09", 1, 5).t("B01", "123456789", 9).t("B02", "0001", 4);
    if (code == 4 || code == 6) w.t("B03", "123456789", 9);
    if (code == 6) w.t("B04", "0001", 4);
    if (code == 5 || code == 6) w.n("F33", "20240601", 8);
    if (code == 6) w.n("F38", 1, 1);
    return w;
}

// With planRecord, C12 holds "X", C18 holds 1 and a 30-character C19 closes the message; without
// it, C12 is blank and C18 is 0.
inline Wire eligibility08(bool planRecord, const Overrides& o = {})
{
    Wire w(o);
    requestStart(w, 8);
    w.n("A09", 1, 5).t("B01", "123456789", 9).t("B02", "0001", 4).t("B03", "123456789", 9);
    w.t("C01", "POLICY1", 12).t("C11", "", 10).t("C02", "SUB123", 12).n("C17", 0, 2).n("C03", 1, 1);
    w.t("C04", "F", 1).n("C05", "19800101", 8).t("C06", kAccentedName, 25).t("C07", "Marie", 15);
    w.t("C08", "", 1).n("C09", 4, 1).t("C12", planRecord ? "X" : "", 1).n("C18", planRecord ? 1 : 0, 1);
    w.n("C16", "20240601", 8).n("D01", "19790505", 8).t("D02", kAccentedName, 25).t("D03", "Jean", 15);
    w.t("D04", "", 1).t("D10", "F", 1).n("D11", 0, 2);
    if (planRecord) w.t("C19", "PLANRECORD 8", 30);
    return w;
}

// Attachment request 09 with one attachment per text of `attachments`.
inline Wire attachments09(const std::vector<std::string>& attachments, const Overrides& o = {})
{
    // This is the one request whose A07 is seven digits wide, so it can state lengths up to
    // 9999999.
    Wire w(o);
    requestStart(w, 9, 7);
    w.n("A09", 1, 5).t("B01", "123456789", 9).t("B02", "0001", 4).t("B07", "", 9).t("B08", "", 4);
    w.t("C04", "F", 1).n("C05", "19800101", 8).t("C06", kAccentedName, 25).t("C07", "Marie", 15);
    w.t("C08", "", 1).n("F41", 0, 6).t("F42", "", 14).t("F43", "I", 1);
    // F44 counts the attachments and each F46 states one attachment's size in seven digits; an
    // empty attachment text adds no F47 characters at all.
    w.n("F44", static_cast<long>(attachments.size()), 2);
    for (size_t i = 0; i < attachments.size(); ++i) {
        w.n("F49", static_cast<long>(i + 1), 2).t("F45", "TXT", 3);
        w.n("F46", static_cast<long>(attachments[i].size()), 7).n("F48", "20240601", 8);
        w.t("F47", attachments[i], static_cast<int>(attachments[i].size()));
    }
    return w;
}

// ---------------------------------------------------------------- responses

inline void responseHeader(Wire& w, int code)
{
    // Responses add their own A05 and A07 after this header, in the order their layout needs;
    // reconciliation writes no A05 here.
    w.t("A01", "PREFIX000001", 12).n("A02", 17, 6).n("A03", 4, 2).n("A04", code, 2);
}

// Shape of a response: the counts of its repeated groups and G39's embedded transaction.
struct ResponseShape {
    // Every count defaults to zero, so ResponseShape() gives the shortest form of each response.
    int errors = 0;       // G06
    int messages = 0;     // G31
    int details = 0;      // G37
    int notes = 0;        // G11
    int lines = 0;        // F06
    int additional = 0;   // G10
    std::string embedded; // G40
};

// Error one is always 036, and the rest are 51, 52, …: three errors give 036, 051, 052. With
// withLines, each code is preceded by an F07 line number cycling 1 to 7.
inline void errorCodes(Wire& w, const ResponseShape& s, bool withLines)
{
    for (int i = 0; i < s.errors; ++i) {
        if (withLines) w.n("F07", i % 7 + 1, 1);
        w.n("G08", i == 0 ? 36 : 50 + i, 3);
    }
}

inline void displayMessages(Wire& w, const ResponseShape& s)
{
    // Each display line is padded to 75 characters.
    for (int i = 0; i < s.messages; ++i) w.t("G32", "DISPLAY LINE " + std::to_string(i + 1), 75);
}

// Code 12 adds E19 and omits G39, G40 and the error codes' F07; codes 11 and 13 add G27, and only
// 13 adds G46/G47. Counts come before their groups, and error codes come after the display
// messages.
inline Wire acknowledgement(int code, const ResponseShape& s, const Overrides& o = {})
{
    Wire w(o);
    responseHeader(w, code);
    w.n("A05", "610099", 6).length(5).t("A11", "N", 1).t("B01", "123456789", 9).t("B02", "0001", 4);
    if (code == 12) w.n("E19", 1, 6);
    w.t("G01", "REF0001", 14).t("G05", "A", 1).n("G06", s.errors, 2);
    w.t("G07", "Claim received by R\x82seau", 75).n("G04", 12500, 7);
    if (code == 11 || code == 13) w.t("G27", "E", 1);
    w.n("G31", s.messages, 2);
    if (code != 12) w.n("G39", static_cast<long>(s.embedded.size()), 4);
    displayMessages(w, s);
    w.n("G42", 3, 2);
    if (code == 13) w.n("G46", 1, 1).n("G47", 1, 1);
    errorCodes(w, s, code != 12);
    if (code != 12) w.t("G40", s.embedded, static_cast<int>(s.embedded.size()));
    return w;
}

// The reversal layout has no G42 and no embedded transaction, and its error codes carry no line
// numbers.
inline Wire response12(const ResponseShape& s, const Overrides& o = {})
{
    Wire w(o);
    responseHeader(w, 12);
    w.n("A05", "610099", 6).length(5).t("A11", "N", 1).t("B01", "123456789", 9).t("B02", "0001", 4);
    w.n("E19", 1, 6).t("G01", "REF0001", 14).t("G05", "A", 1).n("G06", s.errors, 2);
    w.t("G07", "Reversed", 75).n("G04", 12500, 7).n("G31", s.messages, 2);
    displayMessages(w, s);
    errorCodes(w, s, false);
    return w;
}

// The 14 layout ends with its error codes right after G07: there are no display messages and no
// G04.
inline Wire response14(const ResponseShape& s, const Overrides& o = {})
{
    Wire w(o);
    responseHeader(w, 14);
    w.n("A05", "610099", 6).length(5).t("A11", "N", 1).t("B01", "123456789", 9).t("B02", "0001", 4);
    w.t("B03", "987654321", 9).t("G05", "A", 1).n("G06", s.errors, 2).t("G07", "Outstanding", 75);
    errorCodes(w, s, false);
    return w;
}

// Code 15 names the office in B02, and any other code names it in B04; only 16 adds F38, G62 and,
// in each detail, B02, B03 and A02.
inline Wire reconciliation(int code, const ResponseShape& s, const Overrides& o = {})
{
    Wire w(o);
    responseHeader(w, code);
    w.length(5).t("A11", "N", 1);
    if (code == 15)
        w.t("B02", "0001", 4);
    else
        w.t("B04", "0001", 4);
    w.t("G01", "REF0001", 14).t("G05", "A", 1).n("G06", s.errors, 2).n("G11", s.notes, 2);
    w.t("G34", "PAYREF01", 10).n("G35", "20240614", 8).n("G36", 99000, 7).n("G37", s.details, 3);
    w.n("G33", 0, 7);
    if (code == 16) w.n("F38", 1, 1).n("G62", 1, 1);
    for (int i = 0; i < s.details; ++i) {
        // Eight digits plus the last digit of the detail number keep B01 at nine characters.
        w.t("B01", "12345678" + std::to_string(i % 10), 9);
        if (code == 16) w.t("B02", "0001", 4).t("B03", "98765432" + std::to_string(i % 10), 9);
        w.n("A05", "610099", 6);
        if (code == 16) w.n("A02", i + 1, 6);
        w.t("G01", "REF" + std::to_string(i), 14).n("G38", 1000 + i, 7);
    }
    for (int i = 0; i < s.notes; ++i) w.n("G41", 1, 1).t("G26", "Note " + std::to_string(i + 1), 75);
    errorCodes(w, s, false);
    return w;
}

// A11 is "Y" here; code 18 adds G42, and error codes come before the display messages, the reverse
// of acknowledgement().
inline Wire mailbox(int code, const ResponseShape& s, const Overrides& o = {})
{
    Wire w(o);
    responseHeader(w, code);
    w.n("A05", "610099", 6).length(5).t("A11", "Y", 1).t("B01", "123456789", 9).t("B02", "0001", 4);
    w.t("G01", "REF0001", 14).t("G05", "A", 1).n("G06", s.errors, 2).t("G07", "Mailbox", 75);
    w.n("G31", s.messages, 2);
    if (code == 18) w.n("G42", 0, 2);
    errorCodes(w, s, false);
    displayMessages(w, s);
    return w;
}

// Explanation of benefits: 21 for a claim, 23 for a predetermination.
inline Wire benefits(int code, const ResponseShape& s, const Overrides& o = {})
{
    // Code 21 adds G03, F01, G33 and G55; any other code is treated as 23 and gets G46/G47
    // instead.
    const bool claimEob = code == 21;
    Wire w(o);
    responseHeader(w, code);
    w.n("A05", "610099", 6).length(5).t("A11", "N", 1).t("B01", "123456789", 9).t("B02", "0001", 4);
    w.t("G01", "REF0001", 14);
    if (claimEob) w.n("G03", "20240620", 8);
    w.n("G04", 12500, 7).t("G27", "F", 1).n("F06", s.lines, 1).n("G10", s.additional, 1);
    w.n("G11", s.notes, 2).n("G28", 1000, 7).n("G29", 0, 6).t("G30", "VALID01", 10);
    if (claimEob) w.n("F01", 1, 1).n("G33", 250, 7).n("G55", 1250, 7);
    // G42 is 1 for 21 and 7 for any other code.
    w.n("G39", static_cast<long>(s.embedded.size()), 4).n("G42", claimEob ? 1 : 7, 2);
    if (!claimEob) w.n("G46", 1, 1).n("G47", 1, 1);
    for (int i = 0; i < s.lines; ++i) {
        w.n("F07", i + 1, 1).n("G12", 3500, 6).n("G13", 0, 5).n("G14", 80, 3).n("G15", 2800, 6);
        w.n("G43", 0, 6).n("G56", 0, 5).n("G57", 0, 3).n("G58", 0, 6).n("G02", 0, 6).n("G59", 0, 5);
        w.n("G60", 0, 3).n("G61", 0, 6).n("G16", 1, 2).n("G17", 0, 2);
    }
    for (int i = 0; i < s.additional; ++i) {
        w.n("G18", 1000000 + i, 7).t("G19", "X1234", 5).n("G20", 100, 6).n("G44", 0, 6).n("G21", 0, 5);
        w.n("G22", 100, 3).n("G23", 100, 6).n("G24", 0, 2).n("G25", 0, 2);
    }
    for (int i = 0; i < s.notes; ++i) {
        // G45 numbers the notes from 001, and each note text carries the accented letter in code
        // page 850.
        w.n("G41", 1, 1).n("G45", i + 1, 3).t("G26", "Remarque \x82" + std::to_string(i + 1), 75);
    }
    // G40 is always written, and with no embedded text it adds no characters.
    w.t("G40", s.embedded, static_cast<int>(s.embedded.size()));
    return w;
}

} // namespace cdanet4_test
