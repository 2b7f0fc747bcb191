// tests/driver/batch/vivaz_test.cpp -- the application's own settings: defaults under the file, the
// root and log directories, the session-id range, the destinations and the version banner.
#include "driver/vivaz.h"

#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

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
    // Writes the file, then runs configure with -c and the file's path, as a program started under
    // the given path would. Its result is checked against expected, where 1 means accepted.
    CVivaz& configure(const std::string& text, const char* program = "/opt/claims/bin/vivaz", int expected = 1)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before configure reads it.
        std::ofstream(dir.file("vivaz.conf")) << text;
        const std::string conf = dir.file("vivaz.conf");
        const char* argv[] = {program, "-c", conf.c_str()};
        EXPECT_EQ(app.configure(3, argv), expected);
        return app;
    }

    testcerts::TempDir dir;
    CVivaz app;
};

// One way of finding the root directory: the program path given as argv[0], the [Main] line, and
// the root expected.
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

// The program's directory gives the root when RootDir is absent, '.' or empty. A backslash splits
// the path like a slash, and a program name with no directory gives '.'. Any other RootDir,
// relative ones included, is kept as written.
const RootCase kRootCases[] = {
    {"absent_takes_the_program_directory", "/opt/claims/bin/vivaz", "", "/opt/claims/bin"},
    {"dot_takes_the_program_directory", "/opt/claims/bin/vivaz", "RootDir=.\n", "/opt/claims/bin"},
    {"empty_takes_the_program_directory", "bin\\vivaz", "RootDir=\n", "bin"},
    {"bare_program_name_gives_dot", "vivaz", "", "."},
    {"relative_directory_kept", "/opt/claims/bin/vivaz", "RootDir=./spool\n", "./spool"},
};

// gtest builds a new fixture for each case, so every case has its own temporary directory and
// application.
class RootDirectory : public Settings, public ::testing::WithParamInterface<RootCase> {};

// The chosen root is written back into [Main] RootDir. LogDir takes the root when the file sets
// none, so any later reader of the configuration sees the same directories.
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

// A LogDir at the top of the file is seen from [Main] and is not replaced by the root.
TEST_F(Settings, ConfiguredLogDirectoryIsKept)
{
    CVivaz& vivaz = configure("LogDir=/var/log/claims\n[Main]\nRootDir=/srv/claims\n");
    EXPECT_EQ(vivaz.getConfig().getValueStr("Main", "LogDir"), "/var/log/claims");
}

// Keys at the top of the file are read from [Main], and a key set in [Main] is kept. Keys set
// nowhere get built-in defaults, in [Main], in [Listener], and even in a section the file does not
// have.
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

// With no file, configure returns 0 and records ENOENT. The configuration still keeps the default
// file name, and the root is still taken from the program's directory.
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
    // The section word is matched in any case, with or without a blank after it, and blanks around
    // the name are dropped. A bare [Destination] gives the empty name, and [Dest D] is no
    // destination.
    CVivaz& vivaz = configure("[Destination A]\nUrl=a\n[DESTINATION  B  ]\nUrl=b\n[DestinationC]\nUrl=c\n"
                              "[Destination]\nUrl=e\n[Dest D]\nUrl=d\n");
    std::vector<std::string> ids = vivaz.getDestinationList();
    // The list is sorted because only its contents are checked, not its order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"", "A", "B", "C"}));
}

// Ids count up from SessionIdMin to SessionIdMax and then start again at the minimum: 498, 499,
// 500, 498. The global MaxSessionId=800 plays no part.
TEST_F(Settings, SessionIdRangeComesFromMain)
{
    CVivaz& vivaz = configure("MaxSessionId=800\n[Main]\nSessionIdMin=498\nSessionIdMax=500\n");
    EXPECT_EQ(vivaz.getNextSessionId(), 498);
    EXPECT_EQ(vivaz.getNextSessionId(), 499);
    EXPECT_EQ(vivaz.getNextSessionId(), 500);
    EXPECT_EQ(vivaz.getNextSessionId(), 498);
}

// MaxSessionId at the top of the file does not set the range's maximum, so 3 follows 2.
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
    // %n stores in used how many characters the parse consumed, up to the end of the seconds. It
    // adds nothing to the count of 6 conversions that sscanf returns.
    ASSERT_EQ(std::sscanf(banner.c_str() + head.size(), "%3s %d %d %d:%d:%d%n", month, &day, &year, &hour, &minute,
                          &second, &used),
              6)
        << banner;
    // The month's three letters and one blank take offsets 0 to 3, so offset 4 holds the day's
    // first digit: '5' for day 5, '1' for day 15. A second blank there fails the check.
    EXPECT_EQ(banner[head.size() + 4], day < 10 ? static_cast<char>('0' + day) : '0' + day / 10)
        << "one blank between month and day";
    EXPECT_GE(year, 2024);
    // The character right after the seconds must be the newline that ends the line.
    EXPECT_EQ(banner[head.size() + static_cast<size_t>(used)], '\n');
    EXPECT_GT(banner.size(), head.size() + static_cast<size_t>(used) + 1) << "a copyright line follows";
    // No two blanks stand together anywhere in the banner.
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

// Refused files have none of the sections this program knows, or a MaxRetries outside 0 to 100 or
// not wholly a number, in any section or at the top. Accepted are leading zeros, blanks the reader
// trims, an empty value, a lone header in any case with blanks, and the edges 0 and 100.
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

// Runs each case of a table through configure and checks the error code and what was printed to
// standard error.
class StartUp : public Settings, public ::testing::WithParamInterface<StartUpCase> {
protected:
    // Configures from the case's file and checks the outcome against the case; what went to
    // standard error.
    std::string configureCase()
    {
        const StartUpCase& c = GetParam();
        const std::string program = dir.file("vivaz"); // the root and log directory of a refusal
        ::testing::internal::CaptureStderr();
        // A case with a reason expects configure to return 0; a case without one expects 1.
        configure(c.text, program.c_str(), c.reason ? 0 : 1);
        const std::string console = ::testing::internal::GetCapturedStderr();
        if (c.reason == nullptr) {
            EXPECT_EQ(app.getError(), 0u);
            EXPECT_EQ(console, "");
        } else {
            // A refusal records EINVAL, and the reason only has to appear somewhere in the console
            // text.
            EXPECT_EQ(app.getError(), static_cast<unsigned long>(EINVAL));
            EXPECT_NE(console.find(c.reason), std::string::npos) << console;
        }
        return console;
    }
};

TEST_P(StartUp, RefusesWhatTheDaemonCannotRunOn)
{
    configureCase();
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUp, ::testing::ValuesIn(kStartUpCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The TLS bounds towards the insurers, where each destination takes them from (its section and its
// InheritSection chain, else [Main], else the top of the file): a value that is no protocol, or
// bounds no handshake can meet, refuse the configuration with the names that are known.
const StartUpCase kTlsBoundCases[] = {
    {"unknown_name", "[Destination ins1]\nSslMinProtocolVersion=TLSv1.3\n",
     "[Destination ins1] SslMinProtocolVersion=TLSv1.3 is not a TLS protocol version\n"},
    {"number_of_no_protocol", "[Destination ins1]\nSslMaxProtocolVersion=5\n",
     "[Destination ins1] SslMaxProtocolVersion=5 is not a TLS protocol version\n"},
    {"number_beyond_every_protocol_in_main", "[Main]\nSslMaxProtocolVersion=0x7FFFFFFF\n",
     "[Main] SslMaxProtocolVersion=0x7FFFFFFF is not a TLS protocol version\n"},
    {"word_at_the_top_of_the_file", "SslMinProtocolVersion=abc\n[Main]\n",
     "[global] SslMinProtocolVersion=abc is not a TLS protocol version\n"},
    {"number_just_above_tls13", "[Destination ins1]\nSslMinProtocolVersion=0x305\n",
     "[Destination ins1] SslMinProtocolVersion=0x305 is not a TLS protocol version\n"},
    {"zero", "[Main]\nSslMinProtocolVersion=0\n", "[Main] SslMinProtocolVersion=0 is not a TLS protocol version\n"},
    {"unknown_name_inherited", "[Destination ins1]\nInheritSection=Common\n[Common]\nSslMaxProtocolVersion=TLSv1.3\n",
     "[Common] SslMaxProtocolVersion=TLSv1.3 is not a TLS protocol version (for [Destination ins1])\n"},
    {"minimum_above_maximum", "[Destination ins1]\nSslMinProtocolVersion=TLSv1.2\nSslMaxProtocolVersion=TLSv1.1\n",
     "[Destination ins1] SslMinProtocolVersion=TLSv1.2 is above [Destination ins1] SslMaxProtocolVersion=TLSv1.1: no "
     "protocol is left for the handshake\n"},
    {"minimum_above_maximum_in_main", "[Main]\nSslMinProtocolVersion=TLS_MAX\nSslMaxProtocolVersion=0x303\n",
     "[Main] SslMinProtocolVersion=TLS_MAX is above [Main] SslMaxProtocolVersion=0x303: no protocol is left for the "
     "handshake\n"},
    {"minimum_of_the_destination_above_maximum_of_main",
     "[Main]\nSslMinProtocolVersion=TLSv1\nSslMaxProtocolVersion=TLSv1.1\n[Destination "
     "ins1]\nSslMinProtocolVersion=771\n",
     "[Destination ins1] SslMinProtocolVersion=771 is above [Main] SslMaxProtocolVersion=TLSv1.1: no protocol is left "
     "for the handshake (for [Destination ins1])\n"},
    {"minimum_above_maximum_inherited",
     "[Destination "
     "ins1]\nInheritSection=Common\n[Common]\nSslMinProtocolVersion=TLSv1.2\nSslMaxProtocolVersion=TLSv1.1\n",
     "[Common] SslMinProtocolVersion=TLSv1.2 is above [Common] SslMaxProtocolVersion=TLSv1.1: no protocol is left for "
     "the handshake (for [Destination ins1])\n"},
    {"maximum_below_the_minimum_left_unset", "[Destination ins1]\nSslMaxProtocolVersion=TLSv1.1\n",
     "[Destination ins1] SslMaxProtocolVersion=TLSv1.1 is below 0x303 (TLS 1.2), the minimum while "
     "SslMinProtocolVersion is not set: no protocol is left for the handshake\n"},
#ifdef OPENSSL_NO_SSL3
    {"maximum_of_a_protocol_not_built_in",
     "[Destination ins1]\nSslMinProtocolVersion=SSLv3\nSslMaxProtocolVersion=SSLv3\n",
     "[Destination ins1] SslMaxProtocolVersion=SSLv3 is below 0x301 (TLS 1.0), the oldest protocol this OpenSSL "
     "speaks: no handshake can succeed\n"},
#endif
    {"tls12_by_name", "[Destination ins1]\nSslMinProtocolVersion=TLSv1.2\n", nullptr},
    {"tls12_by_hex_number", "[Main]\nSslMinProtocolVersion=0x303\n", nullptr},
    {"tls12_by_decimal_number", "[Destination ins1]\nSslMaxProtocolVersion=771\n", nullptr},
    {"tls13_alone_in_any_case", "[Destination ins1]\nSslMinProtocolVersion=TLS_MAX\nSslMaxProtocolVersion=tls_max\n",
     nullptr},
    {"empty_values_are_unset", "[Main]\nSslMinProtocolVersion=\n[Destination ins1]\nSslMaxProtocolVersion=\n", nullptr},
    {"old_protocols_asked_for_both_ways",
     "[Destination ins1]\nSslMinProtocolVersion=TLSv1\nSslMaxProtocolVersion=TLSv1.1\n", nullptr},
    {"ssl3_as_minimum", "[Main]\nSslMinProtocolVersion=SSLv3\n", nullptr},
    {"destination_bounds_replace_those_of_main",
     "[Main]\nSslMinProtocolVersion=TLSv1\nSslMaxProtocolVersion=TLSv1.1\n[Destination ins1]\n"
     "SslMinProtocolVersion=TLSv1.2\nSslMaxProtocolVersion=TLS_MAX\n",
     nullptr},
    // The REST listener does not read them: they only draw a warning once the daemon runs.
    {"listener_sections_not_judged",
     "[Listener]\nSslMinProtocolVersion=TLSv1.3\n[Listener 1]\nSslMaxProtocolVersion=5\n", nullptr},
};

// A subclass of its own gives these cases their own instantiation and the extra check below.
class TlsBoundStartUp : public StartUp {};

// Each refusal ends with the list of known names and the accepted number range, 0x300 to 0x304, so
// values such as 5, 0x305 or 0x7FFFFFFF fall outside. Accepted cases return early because
// configureCase has already checked them.
TEST_P(TlsBoundStartUp, RefusesBoundsNoHandshakeCanMeet)
{
    const std::string console = configureCase();
    if (GetParam().reason == nullptr) return;
    EXPECT_NE(console.find("\nKnown names (any case): SSLv3, TLSv1, TLSv1.0, TLSv1.1, TLSv1.2, TLS_MAX; TLS_MAX is TLS "
                           "1.3. Or a protocol number from 0x300 to 0x304, hexadecimal after 0x, else decimal\n"),
              std::string::npos)
        << console;
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsBoundStartUp, ::testing::ValuesIn(kTlsBoundCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
