// Checks of the generated CDAnet tables: error table and version 2, 3 and 4 field dictionaries.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

namespace {

// Same layout as the message engine's rows; the generated files are plain initialiser lists, so
// these local twins load exactly what the engine will.
struct CDAnetErrDef {
    int code;
    const char* english;
    const char* french;
    const char* fields;
};
struct CDAnetFldDef {
    const char* id;
    const char* name;
    const char* type;
    int length;
};

// The include expands to the error rows followed by an all-null, zero-code terminator row, which
// CodesRunInLookupOrderThenTerminator counts on.
const CDAnetErrDef kErrorDefs[] = {
#include "relay/cdanet/cdanet_errordefs.inc"
};
const CDAnetFldDef kFlds2[] = {
#include "relay/cdanet/cdanet2_fields.inc"
};
const CDAnetFldDef kFlds3[] = {
#include "relay/cdanet/cdanet3_fields.inc"
};
const CDAnetFldDef kFlds4[] = {
#include "relay/cdanet/cdanet4_fields.inc"
};

// The engine's dictionary walk compares ids this way; the tables must rise strictly in this order.
int compareIds(const char* a, const char* b)
{
    // Each byte is cast to unsigned char before std::tolower, because passing a negative char is
    // undefined. The loop stops at the first difference, or when both strings end together. A
    // shorter id sorts before a longer one it prefixes: for "A01" against "A011", ca is 0 and cb
    // is '1', so the result is -1. "a01" against "A01" gives 0.
    for (;; ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) return ca < cb ? -1 : (ca > cb ? 1 : 0);
    }
}

// Accepts the six plain codes, or '%' followed by one or more uppercase letters. So "%AAN" passes,
// while "%" alone fails the size check and "%aN" fails the uppercase check.
bool isKnownType(const std::string& type)
{
    static const std::set<std::string> kPlain = {"N", "D", "A", "AN", "AE", "AEN"};
    if (kPlain.count(type) != 0) return true;
    if (type.size() < 2 || type[0] != '%') return false;
    for (size_t i = 1; i < type.size(); ++i)
        if (!std::isupper(static_cast<unsigned char>(type[i]))) return false;
    return true;
}

// Cases print by name, so a failing case reads as its name instead of a byte dump.
template <class Case>
void printCase(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// ---- dictionaries as a whole ----

struct DictCase {
    const char* name;
    const CDAnetFldDef* rows;
    // std::size of the whole array, terminator included; expectedRows leaves the terminator out.
    size_t arraySize;
    size_t expectedRows;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so a failing parameter prints as its
// name.
void PrintTo(const DictCase& c, std::ostream* os)
{
    printCase(c, os);
}
const DictCase kDicts[] = {
    {"v2", kFlds2, std::size(kFlds2), 84},
    {"v3", kFlds3, std::size(kFlds3), 92},
    {"v4", kFlds4, std::size(kFlds4), 181},
};

class Dictionary : public ::testing::TestWithParam<DictCase> {};

TEST_P(Dictionary, HasExpectedRowsThenTerminator)
{
    const DictCase& d = GetParam();
    // One extra element for the terminator row, e.g. 84 rows in v2 need an array of 85.
    ASSERT_EQ(d.arraySize, d.expectedRows + 1);
    // ASSERT stops at the first null id, so the later loops never dereference one.
    for (size_t i = 0; i < d.expectedRows; ++i) ASSERT_NE(d.rows[i].id, nullptr) << "row " << i;
    const CDAnetFldDef& end = d.rows[d.expectedRows];
    EXPECT_EQ(end.id, nullptr);
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.type, nullptr);
    EXPECT_EQ(end.length, 0);
}

TEST_P(Dictionary, IdsAreUniqueAndAscendingWithoutRegardToCase)
{
    const DictCase& d = GetParam();
    // The bound i + 1 < arraySize keeps the terminator out, so every adjacent pair of real rows is
    // compared.
    for (size_t i = 1; i + 1 < d.arraySize; ++i)
        EXPECT_LT(compareIds(d.rows[i - 1].id, d.rows[i].id), 0) << d.rows[i].id << " follows " << d.rows[i - 1].id;
}

TEST_P(Dictionary, EveryRowHasKnownTypeAndLength)
{
    const DictCase& d = GetParam();
    // The terminator is skipped here because isKnownType builds a std::string from row.type, which
    // must not be null.
    for (size_t i = 0; i + 1 < d.arraySize; ++i) {
        const CDAnetFldDef& row = d.rows[i];
        EXPECT_TRUE(isKnownType(row.type)) << row.id << " " << row.type;
        // Zero is allowed, since v4's G40 is pinned with width 0.
        EXPECT_GE(row.length, 0) << row.id;
        EXPECT_NE(row.name[0], '\0') << row.id;
    }
}

// The name generator makes each instance read as, e.g.,
// CDAnet/Dictionary.HasExpectedRowsThenTerminator/v2.
INSTANTIATE_TEST_SUITE_P(CDAnet, Dictionary, ::testing::ValuesIn(kDicts),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- pinned dictionary rows: ends, and the rows whose width or type differ between versions ----

struct PinnedField {
    const char* name;
    const CDAnetFldDef* rows;
    size_t index;
    const char* id;
    const char* fieldName;
    const char* type;
    int length;
};
void PrintTo(const PinnedField& c, std::ostream* os)
{
    printCase(c, os);
}
const PinnedField kPinnedFields[] = {
    {"v2_first", kFlds2, 0, "A01", "Transaction Prefix", "AN", 12},
    {"v2_A06_pattern", kFlds2, 5, "A06", "Software System ID", "%AAN", 3},
    {"v2_A11_numeric", kFlds2, 9, "A11", "Mailbox Indicator", "N", 1},
    {"v2_F08_numeric", kFlds2, 46, "F08", "Procedure Code", "N", 5},
    {"v2_last", kFlds2, 83, "G30", "Transaction Validation Code", "AN", 10},
    {"v3_first", kFlds3, 0, "A01", "Transaction Prefix", "AN", 12},
    {"v3_A08_alpha", kFlds3, 7, "A08", "Email Flag", "A", 1},
    {"v3_G19_kept", kFlds3, 80, "G19", "Additional Procedure Code", "N", 5},
    {"v3_G26_kept", kFlds3, 87, "G26", "Note Text", "A", 75},
    {"v3_last", kFlds3, 91, "G30", "Transaction Validation Code", "AN", 10},
    {"v4_first", kFlds4, 0, "A01", "Transaction Prefix", "AN", 12},
    {"v4_A06_pattern", kFlds4, 5, "A06", "Software System ID", "%AAN", 3},
    {"v4_A07_wider", kFlds4, 6, "A07", "Message Length", "N", 5},
    {"v4_G02_amount", kFlds4, 118, "G02", "Eligible Amount for Lab Procedure Code #2", "D", 6},
    {"v4_G39_name_as_stored", kFlds4, 154, "G39", "Embedded Transation Length", "N", 4},
    {"v4_G40_zero_width", kFlds4, 155, "G40", "Embedded Transaction", "AEN", 0},
    {"v4_P18", kFlds4, 178, "P18", "Plan Record 18 blanks", "A", 18},
    {"v4_last", kFlds4, 180, "R01", "For Future Use", "AEN", 6},
};

class DictionaryRow : public ::testing::TestWithParam<PinnedField> {};

TEST_P(DictionaryRow, MatchesPinnedValues)
{
    const PinnedField& p = GetParam();
    const CDAnetFldDef& row = p.rows[p.index];
    // Stops before the string checks if the index lands on the terminator row.
    ASSERT_NE(row.id, nullptr);
    EXPECT_STREQ(row.id, p.id);
    EXPECT_STREQ(row.name, p.fieldName);
    EXPECT_STREQ(row.type, p.type);
    EXPECT_EQ(row.length, p.length);
}

INSTANTIATE_TEST_SUITE_P(CDAnet, DictionaryRow, ::testing::ValuesIn(kPinnedFields),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- error table ----

const size_t kErrorRows = 156;

TEST(ErrorTable, CodesRunInLookupOrderThenTerminator)
{
    // Codes 1 to 153 take 153 rows and 997 to 999 take three more, giving 156 rows plus the
    // terminator.
    ASSERT_EQ(std::size(kErrorDefs), kErrorRows + 1);
    int expected = 1;
    for (size_t i = 0; i < kErrorRows; ++i) {
        EXPECT_EQ(kErrorDefs[i].code, expected) << "row " << i;
        // Tracing the jump: row 152 holds 153, row 153 holds 997, and row 155 holds 999. This
        // agrees with the pinned rows after_153_comes_997 and last.
        expected = (expected == 153) ? 997 : expected + 1;
    }
    const CDAnetErrDef& end = kErrorDefs[kErrorRows];
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.english, nullptr);
    EXPECT_EQ(end.french, nullptr);
    EXPECT_EQ(end.fields, nullptr);
}

// Every byte above 0x7F must be a Windows-1252 accented letter or the typographic apostrophe 0x92;
// anything else (a UTF-8 sequence such as C3 A9) means the texts were stored in the wrong encoding.
TEST(ErrorTable, TextsHoldOnlyWindows1252LettersAndApostrophe)
{
    for (size_t i = 0; i < kErrorRows; ++i) {
        // Only the two texts are scanned; the fields list is not.
        for (const char* text : {kErrorDefs[i].english, kErrorDefs[i].french}) {
            for (const char* p = text; *p != '\0'; ++p) {
                const unsigned char c = static_cast<unsigned char>(*p);
                // A UTF-8 é (C3 A9) is caught by its second byte. C3 falls in the accepted 0xC0
                // and up range, but the continuation byte A9 lies between 0x80 and 0xBF, outside
                // every accepted range.
                EXPECT_TRUE(c < 0x80 || c == 0x92 || c >= 0xC0)
                    << "code " << kErrorDefs[i].code << " byte 0x" << std::hex << int(c);
            }
        }
    }
}

TEST(ErrorTable, TypographicApostropheOnlyInItsEnglishRows)
{
    std::set<int> withApostrophe;
    // Only the English texts are searched; French rows also contain 0x92, as apostrophe_french_124
    // pins.
    for (size_t i = 0; i < kErrorRows; ++i)
        if (std::strchr(kErrorDefs[i].english, '\x92') != nullptr) withApostrophe.insert(kErrorDefs[i].code);
    EXPECT_EQ(withApostrophe, (std::set<int>{102, 145, 146, 151}));
}

struct PinnedError {
    const char* name;
    size_t index;
    int code;
    const char* english;
    const char* french;
    const char* fields;
};
void PrintTo(const PinnedError& c, std::ostream* os)
{
    printCase(c, os);
}
// "Pr\xE9" is closed before "fixe" because a hex escape would otherwise absorb the following hex
// digit 'f'. Escapes followed by letters outside a to f, such as "\xEAtre", need no split.
const PinnedError kPinnedErrors[] = {
    {"first_hex_escape_before_letter", 0, 1, "Missing/Invalid Transaction Prefix",
     "Pr\xE9"
     "fixe de la transaction absent ou invalide",
     "A01"},
    {"two_fields", 20, 21, "Missing Subscriber's Address", "Adresse du titulaire de l'assurance absente", "D05,D06"},
    {"no_fields", 30, 31,
     "Claim should be submitted to the Secondary Carrier first. (The secondary is the primary carrier)",
     "Demande doit d'abord \xEAtre soumise au second assureur (second assureur = premier assureur)", ""},
    {"english_apostrophe", 101, 102, "Invalid Patient\x92s Middle Initial",
     "Initiale du second pr\xE9nom du patient invalide", "C08"},
    {"eob_not_a_field", 120, 121, "Primary EOB Altered from the Original",
     "D\xE9tail des prestations (premi\xE8re assurance) modifi\xE9, diff\xE9rent de l\x92original", "EOB"},
    {"after_153_comes_997", 153, 997, "Last Transaction Unreadable", "Derni\xE8re Transaction Illisible", ""},
    {"last", 155, 999, "Host Processing Error - Resubmit Claim Manually",
     "Erreur du syst\xE8me central - Veuillez recommencer manuellement", ""},
};

class ErrorRow : public ::testing::TestWithParam<PinnedError> {};

TEST_P(ErrorRow, MatchesPinnedTexts)
{
    const PinnedError& p = GetParam();
    const CDAnetErrDef& row = kErrorDefs[p.index];
    EXPECT_EQ(row.code, p.code);
    EXPECT_STREQ(row.english, p.english);
    EXPECT_STREQ(row.french, p.french);
    // Rows without fields must hold an empty string, not null, for EXPECT_STREQ against "" to
    // pass.
    EXPECT_STREQ(row.fields, p.fields);
}

INSTANTIATE_TEST_SUITE_P(CDAnet, ErrorRow, ::testing::ValuesIn(kPinnedErrors),
                         [](const auto& i) { return std::string(i.param.name); });

// Single accented bytes pinned by value and position, independent of how the literals are written.
struct AccentByte {
    const char* name;
    size_t index; // row of the table
    bool french;
    size_t offset;
    unsigned char byte;
};
void PrintTo(const AccentByte& c, std::ostream* os)
{
    printCase(c, os);
}
// Offsets count bytes from zero. In "Pr\xE9fixe", P is 0, r is 1 and the accent is 2. In "Invalid
// Patient\x92s", "Invalid " fills 0 to 7 and "Patient" fills 8 to 14, so the apostrophe sits at
// 15.
const AccentByte kAccentBytes[] = {
    {"e_acute_in_prefixe", 0, true, 2, 0xE9},         {"a_grave_in_44", 43, true, 43, 0xE0},
    {"c_cedilla_in_recu", 43, true, 67, 0xE7},        {"capital_E_acute_in_Etat", 87, true, 12, 0xC9},
    {"apostrophe_english_102", 101, false, 15, 0x92}, {"apostrophe_french_124", 123, true, 30, 0x92},
    {"e_grave_in_systeme", 155, true, 14, 0xE8},
};

class ErrorTextByte : public ::testing::TestWithParam<AccentByte> {};

TEST_P(ErrorTextByte, IsWindows1252Byte)
{
    const AccentByte& p = GetParam();
    const char* text = p.french ? kErrorDefs[p.index].french : kErrorDefs[p.index].english;
    // Keeps the read inside the string even if a text is shorter than the pinned offset.
    ASSERT_GT(std::strlen(text), p.offset);
    // The cast makes the comparison with 0xE9 hold where char is signed, since the raw char would
    // be -23 there.
    EXPECT_EQ(static_cast<unsigned char>(text[p.offset]), p.byte);
}

INSTANTIATE_TEST_SUITE_P(CDAnet, ErrorTextByte, ::testing::ValuesIn(kAccentBytes),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
