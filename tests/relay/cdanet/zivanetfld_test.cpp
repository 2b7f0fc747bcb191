// Tests of one CDAnet field instance: normalisation to its width and checking by type.
#include "relay/cdanet/zivanetfld.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NormaliseCase {
    const char* name;
    const char* type;
    int length; // the definition's width
    std::string value;
    std::string defaultValue;
    // -1 stands for the definition's length; any other value replaces it, 0 included.
    int width; // -1: the definition's
    std::string stored;
    int status;
};

// Number cases right-align and zero-fill on the left, and strip leading zeros before cutting. So
// "0000012" at width 3 becomes "12", then "012", and is SET rather than CUT. Text cases drop
// trailing blanks and controls and pad with blanks on the right. INVALID and DEFAULTED each take
// precedence over CUT, and a default is stored without type checking.
const NormaliseCase kNormaliseCases[] = {
    {"number_zero_filled_kept", "N", 6, "000123", "", -1, "000123", CDANET_FLD_SET},
    {"number_all_zeros_missing", "N", 6, "000000", "", -1, "000000", CDANET_FLD_MISSING},
    {"number_empty_missing", "D", 4, "", "", -1, "0000", CDANET_FLD_MISSING},
    {"number_blanks_invalid_kept", "N", 6, "      ", "", -1, "      ", CDANET_FLD_INVALID},
    {"number_blanks_before_digits", "N", 6, "  12", "", -1, "00  12", CDANET_FLD_INVALID},
    {"number_too_long_cut", "N", 4, "123456", "", -1, "1234", CDANET_FLD_CUT},
    {"number_default_loses_zeros", "N", 4, "", "0042", 2, "42", CDANET_FLD_DEFAULTED},
    {"number_zeros_take_default", "N", 3, "00", "7", -1, "007", CDANET_FLD_DEFAULTED},
    {"number_long_zeros_dropped_first", "N", 3, "0000012", "", -1, "012", CDANET_FLD_SET},
    {"text_trailing_blanks_dropped", "A", 5, "Li  ", "", -1, "Li   ", CDANET_FLD_SET},
    {"text_leading_blank_invalid", "A", 5, " Li", "", -1, " Li  ", CDANET_FLD_INVALID},
    {"text_trailing_controls_trimmed", "AN", 4, "ab\t\r\n", "", -1, "ab  ", CDANET_FLD_SET},
    {"text_empty_missing", "AN", 3, "", "", -1, "   ", CDANET_FLD_MISSING},
    {"text_blank_missing", "AN", 3, "  ", "", -1, "   ", CDANET_FLD_MISSING},
    {"text_default_used", "AN", 4, "", "X", -1, "X   ", CDANET_FLD_DEFAULTED},
    {"text_default_not_validated", "A", 3, "", "12", -1, "12 ", CDANET_FLD_DEFAULTED},
    {"text_too_long_cut", "AN", 3, "ABCDE", "", -1, "ABC", CDANET_FLD_CUT},
    {"invalid_wins_over_cut", "A", 2, "A1B", "", -1, "A1", CDANET_FLD_INVALID},
    {"default_wins_over_cut", "AN", 2, "", "LONG", -1, "LO", CDANET_FLD_DEFAULTED},
    {"given_width_overrides_definition", "AN", 3, "hello", "", 5, "hello", CDANET_FLD_SET},
    {"width_zero_stores_nothing", "AEN", 0, "anything", "", -1, "", CDANET_FLD_SET},
    {"width_zero_ignores_invalid", "N", 4, "ab", "", 0, "", CDANET_FLD_SET},
};

class FieldNormalise : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(FieldNormalise, StoresValueAtWidthWithStatus)
{
    const NormaliseCase& c = GetParam();
    // def is declared before field, so it is destroyed after the field that points at it.
    const CDAnetFldDef def{"X01", "Test", c.type, c.length};
    // A null validator leaves only the type check.
    ZIVAnetFld field(&def, nullptr);
    EXPECT_EQ(field.setValue(c.value, c.defaultValue, c.width), c.status);
    EXPECT_EQ(field.getValue(), c.stored);
    // The reported length always matches the stored text, which is empty at width 0.
    EXPECT_EQ(static_cast<size_t>(field.getLength()), c.stored.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldNormalise, ::testing::ValuesIn(kNormaliseCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct TypeCase {
    const char* name;
    const char* type;
    std::string value;
    bool valid;
};

// Type letters match without regard to case ("d", "ae"). A '%' pattern checks one character per
// letter, so characters past its length, and letters such as X or unknown types, are not checked.
// An empty value passes, and a leading blank fails under any type.
const TypeCase kTypeCases[] = {
    {"number_digits", "N", "0123456789", true},
    {"number_letter", "N", "12a", false},
    {"amount_digits", "d", "0099", true},
    {"amount_point", "D", "10.50", false},
    {"alpha_punctuation", "A", "O'Neil-Smith, Jr.", true},
    {"alpha_digit", "A", "R2", false},
    {"alpha_accent", "A", "C\xF4t\xE9", false},
    {"alpha_hash", "A", "#", false},
    {"alpha_extended_accents", "AE", "C\xF4t\xE9", true},
    {"alpha_extended_signs", "ae", "#/()", true},
    {"alpha_extended_digit", "AE", "Apt 2", false},
    {"alnum_printable", "AN", "~ab 12!", true},
    {"alnum_tab", "AN", "a\tb", false},
    {"alnum_high_byte", "AN", "\x80", false},
    {"alnum_extended_high_bytes", "AEN", "\x80\xFF", true},
    {"alnum_extended_delete", "AEN", "\x7F", false},
    {"alnum_extended_control", "AEN", std::string("a\0b", 3), false},
    {"pattern_upper", "%AAN", "AB1", true},
    {"pattern_lower", "%AAN", "ab1", true},
    {"pattern_digit_in_alpha", "%AAN", "A11", false},
    {"pattern_letter_in_digit", "%AAN", "ABC", false},
    {"pattern_short_value", "%AAN", "AB", true},
    {"pattern_beyond_unchecked", "%AAN", "AB1\x01", true},
    {"pattern_extended", "%EN",
     "\xE9"
     "1",
     true},
    {"pattern_other_letter_unchecked", "%XN",
     "\x01"
     "1",
     true},
    {"unknown_type_unchecked", "Q", "\x01\x02", true},
    {"empty_value", "N", "", true},
    {"leading_blank", "AN", " x", false},
};

class FieldType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FieldType, ChecksEveryCharacter)
{
    const TypeCase& c = GetParam();
    // Width 10 does not constrain any of these values.
    const CDAnetFldDef def{"X01", "Test", c.type, 10};
    ZIVAnetFld field(&def, nullptr);
    // validateField returns 0 for a valid value and -1 for an invalid one.
    EXPECT_EQ(field.validateField(c.value), c.valid ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldType, ::testing::ValuesIn(kTypeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A validator returning 1 accepts the value outright, -1 rejects it, and 0 leaves the decision to
// the type check.
int acceptAll(const void*, const std::string&)
{
    return 1;
}
int rejectAll(const void*, const std::string&)
{
    return -1;
}
int undecided(const void*, const std::string&)
{
    return 0;
}

TEST(FieldValidator, DecidesBeforeTheTypeButNeverAcceptsALeadingBlank)
{
    const CDAnetFldDef def{"X01", "Test", "N", 4};
    // "ab" is not numeric, yet acceptAll makes it valid, so the validator decides before the type
    // check.
    EXPECT_EQ(ZIVAnetFld(&def, acceptAll).validateField("ab"), 0);
    // The leading-blank rule still applies after acceptAll.
    EXPECT_EQ(ZIVAnetFld(&def, acceptAll).validateField(" 1"), -1);
    EXPECT_EQ(ZIVAnetFld(&def, rejectAll).validateField("12"), -1);
    EXPECT_EQ(ZIVAnetFld(&def, undecided).validateField("12"), 0);
    EXPECT_EQ(ZIVAnetFld(&def, undecided).validateField("ab"), -1);
}

TEST(FieldValidator, SeesTheDefinitionAndTheTrimmedValue)
{
    // Statics, because the lambda must capture nothing to convert to a plain function pointer.
    static const CDAnetFldDef* seenDef;
    static std::string seenValue;
    const CDAnetFldDef def{"X01", "Test", "N", 6};
    ZIVAnetFld field(&def, [](const void* d, const std::string& v) {
        seenDef = static_cast<const CDAnetFldDef*>(d);
        seenValue = v;
        return 0;
    });
    // The validator gets the definition as a void pointer and the value with its leading zeros
    // removed, "000123" becoming "123".
    field.setValue("000123", "", -1);
    EXPECT_EQ(seenDef, &def);
    EXPECT_EQ(seenValue, "123");
}

} // namespace
