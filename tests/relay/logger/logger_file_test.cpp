// Tests of the log's files: size rotation to one backup, dated names, file mode, open failures.
#include "logtestutil.h"

#include <cerrno>
#include <sys/stat.h>

using namespace logtest;

namespace {

std::string lineText(time_t t, const std::string& text)
{
    return timeText(t) + "> " + text + ".\n";
}

struct RotationCase {
    const char* name;
    int threadMode;
    const char* extension; // null: the default
    const char* suffix;
};

const RotationCase kRotationCases[] = {
    {"direct_default_extension", 0, nullptr, ".bak"},
    {"threaded_default_extension", 1, nullptr, ".bak"},
    {"dot_added", 0, "old", ".old"},
    {"dot_kept_threaded", 1, ".prev", ".prev"},
    {"empty_ignored", 0, "", ".bak"},
};

class Rotation : public LogDirTest, public ::testing::WithParamInterface<RotationCase> {};

// Eighty lines through a 1000-byte limit rotate more than once; only the newest backup remains.
TEST_P(Rotation, RenamesToOneBackupAndContinues)
{
    const RotationCase& c = GetParam();
    relayclock::ScopedNow pin(kPinned);
    const std::string current = path("relay.log");
    const std::string backup = current + c.suffix;
    std::string expectCurrent = header(kPinned, "", "");
    std::string expectBackup;
    int rotations = 0;
    {
        CLogger logger("relay.log", m_dir.c_str());
        logger.setThreadMode(c.threadMode);
        logger.setLevel(3);
        logger.setMaxLogSize(1000);
        if (c.extension) logger.setBackupExtension(c.extension);
        logger.start();
        for (int i = 0; i < 80; ++i) {
            const std::string text = "line " + std::to_string(i);
            logger.write(logWarning, text);
            if (expectCurrent.size() >= 1000) {
                expectBackup = expectCurrent +
                               footer(kPinned, "Renaming to " + backup + "\nContinuing with " + current);
                expectCurrent = header(kPinned, "", "Continued from " + backup);
                ++rotations;
            }
            expectCurrent += lineText(kPinned, text);
        }
    }
    expectCurrent += footer(kPinned, "");
    ASSERT_GE(rotations, 2); // the second backup replaced the first
    EXPECT_EQ(readFile(current), expectCurrent);
    EXPECT_EQ(readFile(backup), expectBackup);
}

INSTANTIATE_TEST_SUITE_P(Logger, Rotation, ::testing::ValuesIn(kRotationCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The seconds token stands in for the date: a new second begins a new file.
class DatedName : public LogDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(DatedName, NewFileWhenExpandedNameChanges)
{
    const time_t first = kPinned;
    const time_t second = kPinned + 1;
    relayclock::ScopedNow pin(first);
    const std::string fileA = path("relay_" + localText(first, "%S") + ".log");
    const std::string fileB = path("relay_" + localText(second, "%S") + ".log");
    {
        CLogger logger("relay_%s.log", m_dir.c_str());
        logger.setThreadMode(GetParam());
        logger.setLevel(3);
        logger.start();
        logger.write(logWarning, "one");
        // The writer thread expands the name when it writes: let it take the first line first.
        ASSERT_TRUE(
            eventually([&] { return readFile(fileA).find("> one.") != std::string::npos; }, std::chrono::seconds(10)));
        relayclock::setNow(second);
        logger.write(logWarning, "two");
    }
    EXPECT_EQ(readFile(fileA),
              header(first, "", "") + lineText(first, "one") + footer(second, "Continuing with " + fileB));
    EXPECT_EQ(readFile(fileB),
              header(second, "", "Continued from " + fileA) + lineText(second, "two") + footer(second, ""));
}

INSTANTIATE_TEST_SUITE_P(Logger, DatedName, ::testing::Values(0, 1),
                         [](const auto& i) { return i.param ? "threaded" : "direct"; });

TEST_F(LogDirTest, LogFilesAreCreatedOwnerWriteGroupRead)
{
    const mode_t saved = ::umask(0);
    {
        CLogger logger("mode.log", m_dir.c_str());
        logger.setThreadMode(0);
        logger.setLevel(3);
        logger.setMaxLogSize(300);
        logger.start();
        for (int i = 0; i < 10; ++i) logger.write(logWarning, "fill the file up to its rotation");
    }
    ::umask(saved);
    for (const char* name : {"mode.log", "mode.log.bak"}) {
        struct stat st;
        ASSERT_EQ(::stat(path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    }
}

TEST_F(LogDirTest, OverwriteRemovesTheOldFileAtStart)
{
    {
        std::ofstream old(path("over.log"));
        old << "old contents\n";
    }
    relayclock::ScopedNow pin(kPinned);
    {
        CLogger logger("over.log", m_dir.c_str());
        logger.setThreadMode(0);
        logger.setLevel(3);
        logger.setOverwrite(1);
        logger.start();
    }
    EXPECT_EQ(readFile(path("over.log")), header(kPinned, "", "") + footer(kPinned, ""));
}

struct UnopenableCase {
    const char* name;
    int threadMode;
    int level;
    int started;      // start()'s result
    const char* said; // on standard error when start() returns; "<path>" stands for the log's
};

void PrintTo(const UnopenableCase& c, std::ostream* os)
{
    *os << c.name;
}

const UnopenableCase kUnopenableCases[] = {
    {"direct", 0, 3, ENOENT, "error opening <path>\n"},
    // The file is opened on the starting thread, before the writer takes it over.
    {"threaded", 1, 3, ENOENT, "error opening <path>\n"},
    {"direct_at_level_0", 0, 0, 0, ""},
    {"threaded_at_level_0", 1, 0, 0, ""},
};

class UnopenableLog : public LogDirTest, public ::testing::WithParamInterface<UnopenableCase> {};

// A log file that cannot be opened fails the start, in either mode, before start() returns: it says
// so, the logger stays stopped and drops every line at once, and nothing is created. A logger at
// level 0 opens nothing and never fails.
TEST_P(UnopenableLog, FailsTheStartAndSaysSo)
{
    const UnopenableCase& c = GetParam();
    const std::string missing = path("missing/relay.log");
    CLogger logger(missing.c_str(), nullptr);
    logger.setThreadMode(c.threadMode);
    logger.setLevel(c.level);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(logger.start(), c.started);
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::string expected = c.said;
    if (expected.find("<path>") != std::string::npos) expected.replace(expected.find("<path>"), 6, missing);
    EXPECT_EQ(said, expected);
    for (int i = 0; i < 2100; ++i) ASSERT_EQ(logger.write(logCritical, "lost"), 0); // more than the queue holds
    logger.stop();
    EXPECT_FALSE(fileExists(missing));
}

INSTANTIATE_TEST_SUITE_P(Modes, UnopenableLog, ::testing::ValuesIn(kUnopenableCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
