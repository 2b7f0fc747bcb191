// tests/relay/config/config_values_test.cpp -- limits of names, values and lines (a file beyond them
// is refused, setValue cuts), numbers, the setValue forms, storage order and section enumeration.
#include "relay/config/config.h"

#include <cerrno>
#include <climits>
#include <ostream>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_config_dir.h"

namespace {

class ConfigLimits : public ::testing::Test {
protected:
    CConfig m_config;
    TempConfigDir m_dir;
};

// A file is read whole or refused: a section name, key, value (its environment reference replaced)
// or line longer than the reader keeps, or a NUL byte, refuses it with the first line at fault and
// nothing of it stored. Exactly the limit is read whole. Lengths are in bytes (a character of two
// bytes in UTF-8 counts two); a line's length leaves out its line end.
struct WholeCase {
    const char* name;
    std::string file;
    std::string section; // which holds key with value, whole
    std::string key;
    std::string value;
};

struct RefusedCase {
    const char* name;
    std::string file;
    std::string failure; // why the file is refused
};

void PrintTo(const WholeCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

// before, a NUL byte, after.
std::string withNul(const std::string& before, const std::string& after)
{
    return before + '\0' + after;
}

// text count times over.
std::string repeated(const std::string& text, size_t count)
{
    std::string result;
    for (size_t i = 0; i < count; ++i) result += text;
    return result;
}

const std::string kValue511(511, 'v');
// "é" in UTF-8: one character, two bytes, and every limit counts bytes.
const std::string kTwoByteE = "\xC3\xA9";
const std::string kName127(127, 'N');
const std::string kBlanksTo1023(1023 - 4 - 511, ' '); // after "k = " and a value of 511

// The environment reference of the cases: 510 characters.
const char kLongVar[] = "CONFIG_TEST_LONG";

const WholeCase kWholeCases[] = {
    {"value_of_511_characters", "[S]\nk = " + kValue511 + "\n", "S", "k", kValue511},
    {"key_of_127_characters", "[S]\n" + kName127 + " = v\n", "S", kName127, "v"},
    {"section_name_of_127_characters", "[ " + kName127 + " ]\nk = v\n", kName127, "k", "v"},
    {"comment_line_of_1023_characters", "#" + std::string(1022, 'x') + "\nk = v\n", "", "k", "v"},
    // The blanks are trimmed from the value, and the CR is part of the line's end.
    {"line_of_1023_characters_before_crlf", "k = " + kValue511 + kBlanksTo1023 + "\r\n", "", "k", kValue511},
    {"last_line_of_1023_characters_without_newline", "[S]\nk = " + kValue511 + kBlanksTo1023, "S", "k", kValue511},
    {"reference_replaced_to_511_characters", "p = x$(CONFIG_TEST_LONG)\n", "", "p", "x" + std::string(510, 'e')},
    {"value_of_511_bytes_in_256_characters", "[S]\nk = " + repeated(kTwoByteE, 255) + "v\n", "S", "k",
     repeated(kTwoByteE, 255) + "v"},
};

const RefusedCase kRefusedCases[] = {
    {"value_of_512_characters", "[S]\nk = " + kValue511 + "w\n",
     "line 2: the value of k has 512 bytes, more than the 511 allowed"},
    {"value_of_512_bytes_in_256_characters", "[S]\nk = " + repeated(kTwoByteE, 256) + "\n",
     "line 2: the value of k has 512 bytes, more than the 511 allowed"},
    {"key_of_128_characters", "[S]\n" + kName127 + "K = v\n", "line 2: a key has 128 bytes, more than the 127 allowed"},
    {"section_name_of_128_characters", "k = v\n[ " + kName127 + "N ]\nk = w\n",
     "line 2: a section name has 128 bytes, more than the 127 allowed"},
    {"comment_line_of_1024_characters", "k = v\n#" + std::string(1023, 'x') + "\n",
     "line 2: has 1024 bytes, more than the 1023 allowed"},
    {"line_of_1024_characters_before_crlf", "k = " + kValue511 + kBlanksTo1023 + " \r\n",
     "line 1: has 1024 bytes, more than the 1023 allowed"},
    {"last_line_of_1024_characters_without_newline", "[S]\nk = " + kValue511 + kBlanksTo1023 + "x",
     "line 2: has 1024 bytes, more than the 1023 allowed"},
    // A line far longer than a line buffer: its tail never turns into a key of its own.
    {"line_whose_tail_looks_like_a_key", "[S]\nk = " + std::string(1019, 'a') + "z=1 tail\nnext = 1\n",
     "line 2: has 1031 bytes, more than the 1023 allowed"},
    {"header_far_longer_than_a_line", "[" + std::string(1500, 'N') + "]\nk = v\n",
     "line 1: has 1502 bytes, more than the 1023 allowed"},
    {"reference_replaced_to_512_characters", "p = xy$(CONFIG_TEST_LONG)\n",
     "line 1: the value of p has 512 bytes once $(CONFIG_TEST_LONG) is replaced, more than the 511 allowed"},
    // Looked up cut, it would name the section of its first 127 characters.
    {"parent_named_by_128_characters", "[A]\ninheritsection = " + kName127 + "x\n[" + kName127 + "]\nk = v\n",
     "line 2: InheritSection names a section of 128 bytes, more than the 127 allowed"},
    {"value_of_the_empty_key", "= " + kValue511 + "w\n",
     "line 1: the value of the empty key has 512 bytes, more than the 511 allowed"},
    {"nul_byte_in_a_value", withNul("[Listener]\nPort = 4", "9000\n"), "line 2: holds a NUL byte"},
    {"nul_byte_in_a_comment", withNul("k = v\n# a", "b\n"), "line 2: holds a NUL byte"},
    {"nul_byte_alone_on_the_last_line", withNul("k = v\n", ""), "line 2: holds a NUL byte"},
    {"first_fault_is_named", "k = v\n[" + std::string(200, 'N') + withNul("]\nx = ", "\n"),
     "line 2: a section name has 200 bytes, more than the 127 allowed"},
};

template <typename Case>
class ConfigLimit : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ::setenv(kLongVar, std::string(510, 'e').c_str(), 1); }
    void TearDown() override { ::unsetenv(kLongVar); }

    // Reads file over a configuration that holds [Main] LogLevel=3; readConfig's result.
    int read(const std::string& file)
    {
        m_config.setValue("Main", "LogLevel", 3);
        return m_config.readConfig(m_dir.write("limit.conf", file).c_str(), &m_failure);
    }

    CConfig m_config;
    std::string m_failure = "unchanged";
    TempConfigDir m_dir;
};

using ConfigWithinLimits = ConfigLimit<WholeCase>;
using ConfigBeyondLimits = ConfigLimit<RefusedCase>;

TEST_P(ConfigWithinLimits, IsReadWhole)
{
    const WholeCase& c = GetParam();
    EXPECT_EQ(read(c.file), 0);
    EXPECT_EQ(m_failure, "");
    EXPECT_EQ(m_config.fGetValueStr(c.section.c_str(), c.key.c_str()), c.value);
}

TEST_P(ConfigBeyondLimits, IsRefusedWithTheLineAtFault)
{
    const RefusedCase& c = GetParam();
    EXPECT_EQ(read(c.file), EINVAL);
    EXPECT_EQ(m_failure, c.failure);
    EXPECT_EQ(m_config.getSectionCount(), 1) << "something of the refused file was stored";
    EXPECT_EQ(m_config.getValueInt("Main", "LogLevel"), 3);
}

const auto kLimitCaseName = [](const auto& i) { return std::string(i.param.name); };

INSTANTIATE_TEST_SUITE_P(Limits, ConfigWithinLimits, ::testing::ValuesIn(kWholeCases), kLimitCaseName);
INSTANTIATE_TEST_SUITE_P(Limits, ConfigBeyondLimits, ::testing::ValuesIn(kRefusedCases), kLimitCaseName);

// Values set by the program (defaults, the command line) are cut to the limits instead.
TEST_F(ConfigLimits, LongKeyCutAndStillFound)
{
    const std::string key(300, 'K');
    m_config.setValue("S", key.c_str(), "v");
    EXPECT_EQ(m_config.getValueStr("S", key.c_str()), "v");
    EXPECT_EQ(m_config.getValueStr("S", std::string(127, 'K').c_str()), "v");
    EXPECT_EQ(m_config.entryExists("S", std::string(126, 'K')), 0);
    // A second long key with the same first 127 characters is the same entry.
    m_config.setValue("S", (std::string(127, 'K') + "other").c_str(), "w");
    EXPECT_EQ(m_config.getValueStr("S", key.c_str()), "w");
}

TEST_F(ConfigLimits, ValueCutAt511)
{
    m_config.setValue("S", "k", std::string(511, 'v'));
    EXPECT_EQ(m_config.getValueStr("S", "k").size(), 511u);
    m_config.setValue("S", "k", std::string(512, 'w'));
    EXPECT_EQ(m_config.getValueStr("S", "k"), std::string(511, 'w'));
}

TEST_F(ConfigLimits, FileNameCutAt1023)
{
    m_config.setFileName(std::string(2000, 'f'));
    EXPECT_EQ(m_config.getFileName(), std::string(1023, 'f'));
}

struct NumberCase {
    const char* name;
    const char* text; // null: key absent
    long expected;
};

const NumberCase kNumberCases[] = {
    {"plain", "42", 42},
    {"leading_blanks", "  42", 42},
    {"trailing_text", "42abc", 42},
    {"negative", "-7", -7},
    {"plus_sign", "+3", 3},
    {"letters", "abc", 0},
    {"empty", "", 0},
    {"absent", nullptr, 0},
    {"hex_is_decimal_zero", "0x10", 0},
    {"sign_only", "-", 0},
    {"too_large", "99999999999999999999", LONG_MAX},
    {"too_small", "-99999999999999999999", LONG_MIN},
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ConfigNumber, ReadsDecimalOrZero)
{
    const NumberCase& c = GetParam();
    CConfig config;
    config.setValue("", "n", "1000"); // the global value must not show through
    if (c.text) config.setValue("S", "n", c.text);
    const long expected = c.text ? c.expected : 1000;
    EXPECT_EQ(config.getValueInt("S", "n"), expected);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ConfigNumber, ::testing::ValuesIn(kNumberCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct DurationCase {
    const char* name;
    const char* text; // null: key absent
    unsigned long expected;
};

const DurationCase kDurationCases[] = {
    {"plain", "250", 250},
    {"zero", "0", 0},
    {"negative_is_none", "-5", 0},
    {"absent_is_the_fallback", nullptr, 77},
    {"empty_is_the_fallback", "", 77},
    {"letters_are_the_fallback", "soon", 77},
};

class ConfigDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(ConfigDuration, ReadsMillisecondsOrTheFallback)
{
    CConfig config;
    if (GetParam().text) config.setValue("S", "pause", GetParam().text);
    EXPECT_EQ(config.getValueMs("S", "pause", 77), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Durations, ConfigDuration, ::testing::ValuesIn(kDurationCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ConfigSetValue, IntFormWritesDecimal)
{
    CConfig config;
    config.setValue("S", "min", INT_MIN);
    config.setValue("S", "max", INT_MAX);
    config.setValue("S", "zero", 0);
    EXPECT_EQ(config.getValueStr("S", "min"), "-2147483648");
    EXPECT_EQ(config.getValueStr("S", "max"), "2147483647");
    EXPECT_EQ(config.getValueStr("S", "zero"), "0");
}

TEST(ConfigSetValue, GlobalNameMeansGlobalSection)
{
    CConfig config;
    config.setValue("GLOBAL", "CAFile", std::string("ca.pem"));
    EXPECT_EQ(config.fGetValueStr("", "cafile"), "ca.pem");
    EXPECT_EQ(config.getValueStr("Destination 1", "CAFile"), "ca.pem");
    EXPECT_EQ(config.entryExists("global", nullptr), 0);
    EXPECT_EQ(config.getSectionCount(), 1);
}

TEST(ConfigSetValue, NullTextsReadAsEmpty)
{
    CConfig config;
    config.setValue(nullptr, "k", static_cast<const char*>(nullptr));
    EXPECT_EQ(config.entryExists("", "k"), 1);
    EXPECT_EQ(config.getValueStr(nullptr, "k"), "");
    EXPECT_EQ(config.getValueStr("S", nullptr), "");
    EXPECT_EQ(config.fGetValueStr(nullptr, nullptr), "");
    EXPECT_EQ(config.getValueInt(nullptr, nullptr), 0);
}

// Storage order shows in printConfig: sections and keys descending without regard to case, the
// global section last, and a replaced key keeps the spelling it was first given.
TEST(ConfigOrder, PrintShowsDescendingOrderAndFirstSpelling)
{
    CConfig config;
    config.setValue("Main", "LogLevel", 1);
    config.setValue("main", "b", "2");
    config.setValue("MAIN", "A", "3");
    config.setValue("Main", "c", "4");
    config.setValue("MAIN", "LOGLEVEL", 5);
    config.setValue("", "g", "G");
    config.setValue("alpha", "x", "y");
    ::testing::internal::CaptureStdout();
    config.printConfig();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Main\n  LogLevel: 5\n  c: 4\n  b: 2\n  A: 3\nalpha\n  x: y\nGlobal\n  g: G\n");
}

std::vector<std::string> enumerate(CConfig& config)
{
    std::vector<std::string> names;
    for (std::string n = config.getFirstSectionName(); !n.empty(); n = config.getNextSectionName()) names.push_back(n);
    return names;
}

TEST(ConfigEnumeration, DescendingWithoutRegardToCase)
{
    TempConfigDir dir;
    CConfig config;
    ASSERT_EQ(config.readConfig(dir.write("e.conf", "g=1\n[destination a]\nk=1\n[Main]\nk=1\n"
                                                    "[Destination B]\nk=1\n[DESTINATION A]\nk=2\n")
                                    .c_str()),
              0);
    EXPECT_EQ(enumerate(config), (std::vector<std::string>{"Main", "Destination B", "destination a"}));
    EXPECT_EQ(config.getSectionCount(), 4);
    // The global section's empty name reads like the end; the end stays the end.
    EXPECT_EQ(config.getNextSectionName(), "");
    EXPECT_EQ(config.getNextSectionName(), "");
    // A new enumeration starts again from the first section.
    EXPECT_EQ(config.getFirstSectionName(), "Main");
    EXPECT_EQ(config.getNextSectionName(), "Destination B");
}

TEST(ConfigEnumeration, EmptyAndUnstarted)
{
    CConfig config;
    EXPECT_EQ(config.getNextSectionName(), "");
    EXPECT_EQ(config.getFirstSectionName(), "");
    EXPECT_EQ(config.getSectionCount(), 0);
    CConfig fresh;
    fresh.setValue("S", "k", "v");
    EXPECT_EQ(fresh.getNextSectionName(), "");
}

} // namespace
