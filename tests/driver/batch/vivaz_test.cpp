// tests/driver/batch/vivaz_test.cpp -- the application's own settings: defaults under the file, the
// root and log directories, the session-id range, the destinations and the version banner.
#include "driver/vivaz.h"

#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The application as configured from a file in a temporary directory, started by program.
class Settings : public ::testing::Test {
protected:
    CVivaz& configure(const std::string& text, const char* program = "/opt/claims/bin/vivaz", int expected = 1)
    {
        std::ofstream(dir.file("vivaz.conf")) << text;
        const std::string conf = dir.file("vivaz.conf");
        const char* argv[] = {program, "-c", conf.c_str()};
        EXPECT_EQ(app.configure(3, argv), expected);
        return app;
    }

    testcerts::TempDir dir;
    CVivaz app;
};

struct RootCase {
    const char* name;
    const char* program;
    const char* rootLine; // the [Main] line, or empty for none
    const char* expected;
};

void PrintTo(const RootCase& c, std::ostream* os)
{
    *os << c.name;
}

const RootCase kRootCases[] = {
    {"absent_takes_the_program_directory", "/opt/claims/bin/vivaz", "", "/opt/claims/bin"},
    {"dot_takes_the_program_directory", "/opt/claims/bin/vivaz", "RootDir=.\n", "/opt/claims/bin"},
    {"empty_takes_the_program_directory", "bin\\vivaz", "RootDir=\n", "bin"},
    {"bare_program_name_gives_dot", "vivaz", "", "."},
    {"relative_directory_kept", "/opt/claims/bin/vivaz", "RootDir=./spool\n", "./spool"},
};

class RootDirectory : public Settings, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootDirectory, IsWrittenBackForEveryReader)
{
    const RootCase& c = GetParam();
    CVivaz& vivaz = configure(std::string("[Main]\n") + c.rootLine, c.program);
    EXPECT_EQ(vivaz.getRootDir(), c.expected);
    EXPECT_EQ(vivaz.getConfig().getValueStr("Main", "RootDir"), c.expected);
    EXPECT_EQ(vivaz.getConfig().getValueStr("Main", "LogDir"), c.expected) << "the log goes to the root";
}

INSTANTIATE_TEST_SUITE_P(Cases, RootDirectory, ::testing::ValuesIn(kRootCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Settings, ConfiguredLogDirectoryIsKept)
{
    CVivaz& vivaz = configure("LogDir=/var/log/claims\n[Main]\nRootDir=/srv/claims\n");
    EXPECT_EQ(vivaz.getConfig().getValueStr("Main", "LogDir"), "/var/log/claims");
}

TEST_F(Settings, DefaultsStandUnderTheFile)
{
    CVivaz& vivaz = configure("LogLevel=6\n[Main]\nMaxRetries=3\n");
    CConfig& cfg = vivaz.getConfig();
    EXPECT_EQ(cfg.getValueStr("Main", "LogLevel"), "6");
    EXPECT_EQ(cfg.getValueStr("Main", "LogFile"), "vivaz.log");
    EXPECT_EQ(cfg.getValueStr("Main", "MaxRetries"), "3");
    EXPECT_EQ(cfg.getValueStr("Main", "PayloadType"), "CDAnet");
    EXPECT_EQ(cfg.getValueStr("Listener", "Port"), "9000");
    EXPECT_EQ(cfg.getValueStr("Listener", "Path"), "/dentalClaim");
    EXPECT_EQ(cfg.getValueStr("Listener", "LogFile"), "vivaz_rest.log");
    EXPECT_EQ(cfg.getValueStr("Destination x", "WS-Addressing"), "1") << "every section falls back on global";
}

TEST_F(Settings, WithoutAFileTheDriverStillReadsItsSettings)
{
    const char* argv[] = {"/opt/claims/bin/vivaz"};
    EXPECT_EQ(app.configure(1, argv), 0) << "no vivaz.conf in the working directory or beside the program";
    EXPECT_EQ(app.getConfig().getFileName(), "vivaz.conf");
    EXPECT_EQ(app.getError(), static_cast<unsigned long>(ENOENT));
    EXPECT_EQ(app.getRootDir(), "/opt/claims/bin");
}

TEST_F(Settings, DestinationsAreTheSectionsNamedDestination)
{
    CVivaz& vivaz = configure("[Destination A]\nUrl=a\n[DESTINATION  B  ]\nUrl=b\n[DestinationC]\nUrl=c\n"
                              "[Destination]\nUrl=e\n[Dest D]\nUrl=d\n");
    std::vector<std::string> ids = vivaz.getDestinationList();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"", "A", "B", "C"}));
}

TEST_F(Settings, SessionIdRangeComesFromMain)
{
    CVivaz& vivaz = configure("MaxSessionId=800\n[Main]\nSessionIdMin=498\nSessionIdMax=500\n");
    EXPECT_EQ(vivaz.getNextSessionId(), 498);
    EXPECT_EQ(vivaz.getNextSessionId(), 499);
    EXPECT_EQ(vivaz.getNextSessionId(), 500);
    EXPECT_EQ(vivaz.getNextSessionId(), 498);
}

TEST_F(Settings, GlobalMaxSessionIdAloneHasNoEffect)
{
    CVivaz& vivaz = configure("MaxSessionId=2\n[Main]\nSessionIdMin=1\n");
    EXPECT_EQ(vivaz.getNextSessionId(), 1);
    EXPECT_EQ(vivaz.getNextSessionId(), 2);
    EXPECT_EQ(vivaz.getNextSessionId(), 3) << "the maximum is the default 9999";
}

TEST_F(Settings, BannerUsesBuiltInTextsAndOneBlankBeforeTheDay)
{
    configure("ApplicationName=Other\nVersion=9\n[Main]\n");
    const std::string banner = app.copyrightMessage();
    const std::string head = "VIVAZ - Vivaz Service Bridge\nVersion 2.0.3.2 built ";
    ASSERT_EQ(banner.substr(0, head.size()), head) << banner;
    // "Mmm d yyyy hh:mm:ss" or "Mmm dd yyyy hh:mm:ss", then the copyright line.
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    ASSERT_EQ(std::sscanf(banner.c_str() + head.size(), "%3s %d %d %d:%d:%d%n", month, &day, &year, &hour, &minute,
                          &second, &used),
              6)
        << banner;
    EXPECT_EQ(banner[head.size() + 4], day < 10 ? static_cast<char>('0' + day) : '0' + day / 10)
        << "one blank between month and day";
    EXPECT_GE(year, 2024);
    EXPECT_EQ(banner[head.size() + static_cast<size_t>(used)], '\n');
    EXPECT_GT(banner.size(), head.size() + static_cast<size_t>(used) + 1) << "a copyright line follows";
    EXPECT_EQ(banner.find("  "), std::string::npos);
}

// --- configurations refused at start-up ----------------------------------------------------------------

struct StartUpCase {
    const char* name;
    const char* text;   // the whole configuration file
    const char* reason; // part of the refusal; null: accepted
};

void PrintTo(const StartUpCase& c, std::ostream* os)
{
    *os << c.name;
}

const StartUpCase kStartUpCases[] = {
    {"binary_garbage",
     "\x7f"
     "ELF\x02\x01\x01\x03=\xff\xfe[\x01\n\x89PNG\r\n\x1a\n",
     "has no [Main], [Listener] or [Destination"},
    {"global_keys_only", "LogLevel=6\nRootDir=/srv\n", "has no [Main]"},
    {"another_programs_sections", "[mysqld]\nport=3306\n[client]\nuser=x\n", "has no [Main]"},
    {"negative_retries_in_main", "[Main]\nMaxRetries=-1\n", "[Main] MaxRetries=-1 is not a number from 0 to 100"},
    {"retries_beyond_int_in_a_destination", "[Destination ins1]\nMaxRetries=4294967296\n",
     "[Destination ins1] MaxRetries=4294967296 is not a number from 0 to 100"},
    {"retries_above_the_limit_in_global", "MaxRetries=101\n[Main]\n", "[global] MaxRetries=101 is not a number"},
    {"retries_not_a_number", "[Listener]\nPort=1\n[Destination a]\nMaxRetries=many\n",
     "[Destination a] MaxRetries=many is not a number"},
    // The whole value is the number: leading digits followed by anything else are no number.
    {"retries_with_an_exponent", "[Main]\nMaxRetries=1e2\n", "[Main] MaxRetries=1e2 is not a number from 0 to 100"},
    {"retries_with_a_fraction", "[Main]\nMaxRetries=1.5\n", "[Main] MaxRetries=1.5 is not a number from 0 to 100"},
    {"retries_with_trailing_text", "[Destination a]\nMaxRetries=5x\n",
     "[Destination a] MaxRetries=5x is not a number from 0 to 100"},
    {"retries_with_a_plus_sign", "[Main]\nMaxRetries=+7\n", "[Main] MaxRetries=+7 is not a number from 0 to 100"},
    {"retries_beyond_every_integer", "[Main]\nMaxRetries=99999999999999999999\n",
     "[Main] MaxRetries=99999999999999999999 is not a number from 0 to 100"},
    {"retries_with_leading_zeros", "[Main]\nMaxRetries=007\n", nullptr},
    {"blanks_around_retries_are_trimmed_by_the_reader", "[Main]\nMaxRetries= \t7 \n", nullptr},
    {"main_header_alone", "[ Main ]\n", nullptr},
    {"numbered_listener_alone", "[Listener 2]\nPort=1\n", nullptr},
    {"destination_alone_with_edge_retries", "[destination x]\nMaxRetries=100\n[Main]\nMaxRetries=0\n", nullptr},
    {"empty_retries_means_unset", "[Main]\nMaxRetries=\n", nullptr},
};

class StartUp : public Settings, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(StartUp, RefusesWhatTheDaemonCannotRunOn)
{
    const StartUpCase& c = GetParam();
    const std::string program = dir.file("vivaz"); // the root and log directory of a refusal
    ::testing::internal::CaptureStderr();
    configure(c.text, program.c_str(), c.reason ? 0 : 1);
    const std::string console = ::testing::internal::GetCapturedStderr();
    if (c.reason == nullptr) {
        EXPECT_EQ(app.getError(), 0u);
        EXPECT_EQ(console, "");
        return;
    }
    EXPECT_EQ(app.getError(), static_cast<unsigned long>(EINVAL));
    EXPECT_NE(console.find(c.reason), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUp, ::testing::ValuesIn(kStartUpCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
