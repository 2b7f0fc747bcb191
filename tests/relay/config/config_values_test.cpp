// tests/relay/config/config_values_test.cpp -- limits of names and values, over-long lines, numbers,
// the setValue forms, storage order and section enumeration.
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

// A line far longer than any line buffer stays one line: nothing of its tail turns into a key.
TEST_F(ConfigLimits, LongLineReadWholeAndValueCut)
{
    const std::string value(1019, 'a');
    const std::string file = "[S]\nk = " + value + "z=1 tail\nnext = 1\n";
    ASSERT_EQ(m_config.readConfig(m_dir.write("long.conf", file).c_str()), 0);
    EXPECT_EQ(m_config.getValueStr("S", "k"), std::string(511, 'a'));
    EXPECT_EQ(m_config.entryExists("S", "z"), 0);
    EXPECT_EQ(m_config.getValueInt("S", "next"), 1);
    EXPECT_EQ(m_config.getSectionCount(), 1);
}

TEST_F(ConfigLimits, LongHeaderReadWholeAndNameCut)
{
    const std::string name(1500, 'N');
    const std::string file = "[" + name + "]\nk = v\n";
    ASSERT_EQ(m_config.readConfig(m_dir.write("header.conf", file).c_str()), 0);
    EXPECT_EQ(m_config.getSectionCount(), 1);
    EXPECT_EQ(m_config.getFirstSectionName(), std::string(127, 'N'));
    // The same long name finds what it stored, as does its stored form.
    EXPECT_EQ(m_config.getValueStr(name.c_str(), "k"), "v");
    EXPECT_EQ(m_config.getValueStr(std::string(127, 'N').c_str(), "k"), "v");
    EXPECT_EQ(m_config.entryExists(std::string(126, 'N').c_str(), nullptr), 0);
}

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

TEST_F(ConfigLimits, LongEnvironmentValueCut)
{
    ::setenv("CONFIG_TEST_LONG", std::string(5000, 'e').c_str(), 1);
    const int rc = m_config.readConfig(m_dir.write("env.conf", "p = x$(CONFIG_TEST_LONG)\n").c_str());
    ::unsetenv("CONFIG_TEST_LONG");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(m_config.getValueStr("", "p"), "x" + std::string(510, 'e'));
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
