// Tests of what a log holds: line format, control characters, hex dumps, banners and path rules.
#include "logtestutil.h"

#include <sstream>

using namespace logtest;

namespace {

// Checks what CLogger writes into a log and how it names the file. Each suite pins the clock with
// relayclock::ScopedNow and runs a logger, direct (thread mode 0) or threaded (1), inside a scope
// whose end closes the log and adds the footer. The whole file is then compared byte for byte with
// header, lines and footer built by the logtest helpers. Case tables drive line formatting,
// cutting, hex dumps, banners, name tokens and directory joining, and the static getTimeString and
// expandPath are checked against the same pinned time.
struct LineCase {
    const char* name;
    int loggerLevel;
    int lineLevel;
    const char* text;
    int sessionId;
    const char* expected; // after the time stamp; null: nothing is written
};

const LineCase kLineCases[] = {
    {"below_logger_level", 4, 3, "Listener disabled", 0, "> Listener disabled."},
    {"with_session_id", 4, 3, "Listener disabled", 12, "> [12] Listener disabled."},
    {"above_logger_level_dropped", 2, 3, "Listener disabled", 0, nullptr},
    {"equal_level", 3, 3, "x", 0, "> x."},
    {"negative_session_id_not_shown", 6, 2, "x", -4, "> x."},
    {"trailing_crlf_removed", 6, 2, "done\r\n", 0, "> done."},
    {"ends_in_colon", 6, 2, "Data:", 0, "> Data:"},
    {"ends_in_period", 6, 2, "Done.", 0, "> Done."},
    {"empty_text", 6, 2, "", 0, "> ."},
    {"line_feed_cannot_forge_a_line", 6, 2, "user\n2023-01-01 00:00:00> forged", 0,
     "> user 2023-01-01 00:00:00> forged."},
    {"carriage_return_and_escape_blanked", 6, 2, "a\rb\x1b[31mred\tc\x7f\r\n", 0, "> a b [31mred c ."},
};

class LogLine : public LogDirTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogLine, WrittenAsFormatted)
{
    const LineCase& c = GetParam();
    relayclock::ScopedNow pin(kPinned);
    {
        CLogger logger("line.log", m_dir.c_str());
        logger.setThreadMode(0);
        logger.setLevel(c.loggerLevel);
        logger.start();
        // write returns 0 for a dropped line too, so only the file shows whether the line was
        // kept.
        EXPECT_EQ(logger.write(static_cast<logLevel>(c.lineLevel), c.text, nullptr, c.sessionId), 0);
    }
    // A null expectation leaves just the header and the footer.
    const std::string expected = c.expected ? timeText(kPinned) + c.expected + "\n" : "";
    EXPECT_EQ(readFile(path("line.log")), header(kPinned, "", "") + expected + footer(kPinned, ""));
}

INSTANTIATE_TEST_SUITE_P(Logger, LogLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A long text is cut to a 255-character line plus its '.'; the queued copy keeps 254 characters.
class LongLine : public LogDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongLine, CutToLineLimit)
{
    const int threadMode = GetParam();
    relayclock::ScopedNow pin(kPinned);
    {
        CLogger logger("long.log", m_dir.c_str());
        logger.setThreadMode(threadMode);
        logger.setLevel(6);
        logger.start();
        // The id 7 makes the prefix longer, so fewer of the 400 characters fit.
        logger.write(logError, std::string(400, 'x'), nullptr, 7);
    }
    const std::string prefix = timeText(kPinned) + "> [7] ";
    // With a prefix of N characters, 255 - N x's fill the line to 255, and the '.' makes it 256.
    const std::string full = prefix + std::string(255 - prefix.size(), 'x') + ".";
    // The threaded copy holds 254 characters, which loses the '.' and one x.
    const std::string expected = threadMode ? full.substr(0, 254) : full;
    EXPECT_EQ(readFile(path("long.log")), header(kPinned, "", "") + expected + "\n" + footer(kPinned, ""));
}

INSTANTIATE_TEST_SUITE_P(Logger, LongLine, ::testing::Values(0, 1),
                         [](const auto& i) { return i.param ? "threaded" : "direct"; });

struct DumpCase {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
};

// Builds count consecutive byte values from from, so range(0x41, 4) is "ABCD".
std::string range(int from, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>(from + i);
    return s;
}

// Each dump line has three spaces, a six-digit hex offset, a colon and two spaces, then up to 16
// hex bytes. A '-' sits between the eighth and ninth byte only when a ninth exists. Padding and
// three spaces follow, then the bytes as text, with anything outside 0x20..0x7E shown as '.'. Both
// parts are padded, so every line is 78 characters long.
const DumpCase kDumpCases[] = {
    {"sixteen_bytes",
     range(0x41, 16),
     {"   000000:  41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP"}},
    {"twenty_bytes_short_last_line",
     range(0x41, 20),
     {"   000000:  41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP",
      "   000010:  51 52 53 54                                       QRST            "}},
    {"nine_bytes_keep_the_dash",
     range(0x30, 9),
     {"   000000:  30 31 32 33 34 35 36 37-38                        012345678       "}},
    {"eight_bytes_no_dash",
     range(0x30, 8),
     {"   000000:  30 31 32 33 34 35 36 37                           01234567        "}},
    {"unprintable_bytes_as_dots",
     std::string("\x00\x1f\x20\x7e\x7f\xff", 6),
     {"   000000:  00 1F 20 7E 7F FF                                 .. ~..          "}},
    {"empty_stream_no_lines", "", {}},
};

class HexDump : public LogDirTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(HexDump, LinesFollowTheLine)
{
    const DumpCase& c = GetParam();
    relayclock::ScopedNow pin(kPinned);
    // The two leading bytes must not be dumped, which shows that the dump starts at the read
    // position and not at the stream's beginning.
    std::istringstream stream("ab" + c.data);
    stream.seekg(2); // the dump starts at the read position ...
    {
        CLogger logger("dump.log", m_dir.c_str());
        logger.setThreadMode(0);
        logger.setLevel(5);
        logger.start();
        EXPECT_EQ(logger.write(logDebug, "Request", &stream, 0), 0);
    }
    EXPECT_EQ(stream.tellg(), std::streampos(2)); // ... and the stream is put back there
    // good() proves that reading to the end left no eof or fail flag behind.
    EXPECT_TRUE(stream.good());
    std::string expected = timeText(kPinned) + "> Request.\n";
    for (const std::string& line : c.lines) {
        EXPECT_EQ(line.size(), 78u);
        expected += line + "\n";
    }
    EXPECT_EQ(readFile(path("dump.log")), header(kPinned, "", "") + expected + footer(kPinned, ""));
}

INSTANTIATE_TEST_SUITE_P(Logger, HexDump, ::testing::ValuesIn(kDumpCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(LogDirTest, LongDumpCountsOffsetsAcrossReadChunks)
{
    std::string data(5000, 'z');
    std::istringstream stream(data);
    {
        CLogger logger("big.log", m_dir.c_str());
        logger.setThreadMode(0);
        logger.setLevel(5);
        logger.start();
        logger.write(logDebug, "Big", &stream, 0);
    }
    const std::vector<std::string> lines = splitLines(readFile(path("big.log")));
    std::vector<std::string> dump;
    for (const std::string& l : lines) {
        // Dump lines are picked out by three spaces and the "00" that offsets below 0x10000 begin
        // with.
        if (l.rfind("   00", 0) == 0) dump.push_back(l);
    }
    ASSERT_EQ(dump.size(), 313u); // 312 full lines and 8 bytes
    EXPECT_EQ(dump[128].substr(0, 12), "   000800:  ");
    EXPECT_EQ(dump[312].substr(0, 12), "   001380:  ");
}

// Banners of both modes, with the header line, byte for byte.
class Banners : public LogDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(Banners, OpenAndCloseEveryLog)
{
    relayclock::ScopedNow pin(kPinned);
    {
        CLogger logger("banner.log", m_dir.c_str());
        logger.setThreadMode(GetParam());
        logger.setLevel(3);
        logger.setHeader("Relay 1.0 test");
        logger.start();
        logger.write(logError, "first");
        logger.stop();
        // Each start writes its own header and each stop its own footer, so the file holds two
        // complete sessions.
        logger.start(); // a stopped logger may start again, appending
        logger.write(logError, "second");
    }
    const std::string session1 = header(kPinned, "Relay 1.0 test", "") + timeText(kPinned) + "> first.\n" +
                                 footer(kPinned, "");
    const std::string session2 = header(kPinned, "Relay 1.0 test", "") + timeText(kPinned) + "> second.\n" +
                                 footer(kPinned, "");
    EXPECT_EQ(readFile(path("banner.log")), session1 + session2);
}

INSTANTIATE_TEST_SUITE_P(Logger, Banners, ::testing::Values(0, 1),
                         [](const auto& i) { return i.param ? "threaded" : "direct"; });

TEST_F(LogDirTest, LevelZeroOpensNothing)
{
    // Both modes are checked in turn against the same name, and neither may create the file.
    for (int mode : {0, 1}) {
        CLogger logger("off.log", m_dir.c_str());
        logger.setThreadMode(mode);
        logger.setLevel(0);
        logger.start();
        logger.write(logError, "never");
        logger.stop();
        EXPECT_FALSE(fileExists(path("off.log"))) << mode;
    }
}

TEST(LogTime, PinnedTimeStringWithAndWithoutZone)
{
    relayclock::ScopedNow pin(kPinned);
    EXPECT_EQ(CLogger::getTimeString(false), timeText(kPinned));
    // With true, the zone text is appended after the same time text.
    EXPECT_EQ(CLogger::getTimeString(true), timeText(kPinned) + zoneText(kPinned));
}

struct ExpandCase {
    const char* name;
    const char* path;
    const char* format; // strftime format of the expected name
};

// The logger's %Y %M %D %h %m %s stand for strftime's %Y %m %d %H %M %S, so %M means month and %m
// minute, the reverse of strftime. Only the first occurrence is replaced, and the expected formats
// write "%%" to keep a literal '%' for a second or unknown token.
const ExpandCase kExpandCases[] = {
    {"date", "relay_%Y%M%D.log", "relay_%Y%m%d.log"},
    {"month_versus_minute", "x%M-%m", "x%m-%M"},
    {"time", "%h%m%s", "%H%M%S"},
    {"only_first_occurrence", "%Y_%Y", "%Y_%%Y"},
    {"no_tokens", "plain.log", "plain.log"},
    {"unknown_token_kept", "a%qb", "a%%qb"},
};

class ExpandPath : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandPath, ReplacesTokensOnce)
{
    relayclock::ScopedNow pin(kPinned);
    EXPECT_EQ(CLogger::expandPath(GetParam().path), localText(kPinned, GetParam().format));
}

INSTANTIATE_TEST_SUITE_P(Logger, ExpandPath, ::testing::ValuesIn(kExpandCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct PathCase {
    const char* name;
    const char* file;
    const char* dir;
    const char* expected;
};

// The directory is joined with a single '/' only to a relative file name. Absolute paths,
// drive-letter names, stdout or stderr in any case, and an empty directory leave the file name as
// given.
const PathCase kPathCases[] = {
    {"relative_under_dir", "relay.log", "logs", "logs/relay.log"},
    {"dir_with_slash", "relay.log", "logs/", "logs/relay.log"},
    {"absolute_file", "/var/relay.log", "logs", "/var/relay.log"},
    {"drive_letter", "c:relay.log", "logs", "c:relay.log"},
    {"stdout_any_case", "STDOUT", "logs", "STDOUT"},
    {"stderr", "stderr", "logs", "stderr"},
    {"no_dir", "relay.log", "", "relay.log"},
};

class LogPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LogPath, JoinsDirectoryOnlyForRelativeFiles)
{
    CLogger logger(GetParam().file, GetParam().dir);
    EXPECT_EQ(logger.getPath(), GetParam().expected);
    // Even with a new directory, a null file name keeps the path that the constructor joined.
    logger.setPath(nullptr, "elsewhere"); // a null file changes nothing
    EXPECT_EQ(logger.getPath(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Logger, LogPath, ::testing::ValuesIn(kPathCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
