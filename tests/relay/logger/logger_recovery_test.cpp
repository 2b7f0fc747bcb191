// Tests of a log that cannot take its lines: at start (a FIFO nobody reads, a device that takes no
// byte) the start fails at once; later (a full file system, its directory removed, the file removed)
// the lines are lost, said once on standard error, and the log resumes by itself with the count of
// the lines lost.
#include "logtestutil.h"

#include "support/small_file_system.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <regex>
#include <sys/stat.h>

using namespace logtest;

namespace {

const char* modeName(int threadMode)
{
    return threadMode != 0 ? "threaded" : "direct";
}

// --- at start ------------------------------------------------------------------------------------

struct UnwritableCase {
    const char* name;
    int threadMode;
    // Puts what the log path names in place; false when it cannot.
    bool (*make)(const std::string& path);
    int started; // start()'s result
};

void PrintTo(const UnwritableCase& c, std::ostream* os)
{
    *os << c.name;
}

bool fifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}

bool linkToFull(const std::string& path)
{
    return ::symlink("/dev/full", path.c_str()) == 0;
}

bool linkToNull(const std::string& path)
{
    return ::symlink("/dev/null", path.c_str()) == 0;
}

const UnwritableCase kUnwritableCases[] = {
    // The open would wait for a reader.
    {"fifo_nobody_reads_direct", 0, fifo, ENXIO},
    {"fifo_nobody_reads_threaded", 1, fifo, ENXIO},
    // Opened, but no byte written.
    {"linked_to_dev_full_direct", 0, linkToFull, ENOSPC},
    {"linked_to_dev_full_threaded", 1, linkToFull, ENOSPC},
    // Takes every byte.
    {"linked_to_dev_null_direct", 0, linkToNull, 0},
    {"linked_to_dev_null_threaded", 1, linkToNull, 0},
};

class UnwritableLog : public LogDirTest, public ::testing::WithParamInterface<UnwritableCase> {};

// A log that would make the start wait, or that takes no byte of its banner, fails the start before
// it returns, as one that cannot be opened does. /dev/null takes everything and never fails.
TEST_P(UnwritableLog, FailsTheStartAtOnce)
{
    const UnwritableCase& c = GetParam();
    const std::string log = path("relay.log");
    ASSERT_TRUE(c.make(log)) << std::strerror(errno);
    CLogger logger(log.c_str(), nullptr);
    logger.setThreadMode(c.threadMode);
    logger.setLevel(3);
    // A start that waits is let go after a while, by a reader that opens the log, and fails the row.
    std::atomic<bool> returned{false};
    int reader = -1;
    std::thread release([&] {
        if (!eventually([&] { return returned.load(); }, std::chrono::seconds(5)))
            reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    });
    StderrToFile said(path("stderr.txt"));
    const int started = logger.start();
    returned = true;
    release.join();
    EXPECT_EQ(reader, -1) << "the start waited for a reader";
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(logger.write(logCritical, "a line"), 0);
    logger.stop();
    if (reader >= 0) ::close(reader); // only now: a write to a FIFO nobody reads raises SIGPIPE
    EXPECT_EQ(said.text(), c.started != 0 ? "error opening " + log + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Logger, UnwritableLog, ::testing::ValuesIn(kUnwritableCases),
                         [](const auto& i) { return std::string(i.param.name); });

class FifoWithAReader : public LogDirTest, public ::testing::WithParamInterface<int> {};

// A FIFO that is read takes the log as a file does.
TEST_P(FifoWithAReader, TakesTheLog)
{
    relayclock::ScopedNow pin(kPinned);
    const std::string log = path("relay.fifo");
    ASSERT_TRUE(fifo(log));
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        CLogger logger(log.c_str(), nullptr);
        logger.setThreadMode(GetParam());
        logger.setLevel(3);
        ASSERT_EQ(logger.start(), 0);
        logger.write(logWarning, "through the pipe");
    }
    char buffer[4096];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)),
              header(kPinned, "", "") + timeText(kPinned) + "> through the pipe.\n" + footer(kPinned, ""));
}

INSTANTIATE_TEST_SUITE_P(Logger, FifoWithAReader, ::testing::Values(0, 1),
                         [](const auto& i) { return std::string(modeName(i.param)); });

// --- later ---------------------------------------------------------------------------------------

// What happens to a running log, and what gives it back.
enum class Failure { FullFileSystem, DirectoryRemoved };

struct RecoveryCase {
    const char* name;
    int threadMode;
    Failure failure;
    unsigned long maxSize; // 0: no rotation, and the file's name is looked at once a second only
};

void PrintTo(const RecoveryCase& c, std::ostream* os)
{
    *os << c.name;
}

const RecoveryCase kRecoveryCases[] = {
    {"full_file_system_direct", 0, Failure::FullFileSystem, 1000000},
    {"full_file_system_threaded", 1, Failure::FullFileSystem, 1000000},
    {"full_file_system_without_size_limit", 1, Failure::FullFileSystem, 0},
    {"directory_removed_direct", 0, Failure::DirectoryRemoved, 1000000},
    {"directory_removed_threaded", 1, Failure::DirectoryRemoved, 1000000},
    {"directory_removed_without_size_limit", 1, Failure::DirectoryRemoved, 0},
};

// The note that opens a log again: the count of lines lost, since when, whether the text before it
// was cut, and the reason.
struct LossNote {
    bool found = false;
    size_t line = 0; // its index among the file's lines
    long lost = 0;
    bool cut = false;
    std::string rest; // what follows the count
};

LossNote findLossNote(const std::vector<std::string>& lines)
{
    static const std::regex note("^.*> Lost ([0-9]+) log lines? (since .*)$");
    LossNote found;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, note)) continue;
        EXPECT_FALSE(found.found) << "a second note: " << lines[i];
        found.found = true;
        found.line = i;
        found.lost = std::stol(m[1]);
        found.rest = m[2];
        found.cut = found.rest.find(", the line above cut short") != std::string::npos;
    }
    return found;
}

// The numbers of the whole lines "<time>> line <n> <filler>." among lines.
std::vector<int> wholeLines(const std::vector<std::string>& lines, const std::string& filler)
{
    static const std::regex numbered("^[-0-9: ]+> line ([0-9]+) ([a-z]*)\\.$");
    std::vector<int> numbers;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, numbered) && m[2] == filler) numbers.push_back(std::stoi(m[1]));
    }
    return numbers;
}

class Recovery : public LogDirTest, public ::testing::WithParamInterface<RecoveryCase> {
protected:
    // A test that failed half-way leaves its logger running: it is stopped before its directory goes,
    // or its writer could begin the file again in the directory being removed.
    void TearDown() override
    {
        m_logger.reset();
        LogDirTest::TearDown();
    }
    void writeLine() { m_logger->write(logWarning, "line " + std::to_string(m_written++) + " " + m_filler); }
    // Writes lines until the log's file holds text.
    bool writeUntilFileHolds(const std::string& text)
    {
        return eventually(
            [&] {
                writeLine();
                return readFile(m_file).find(text) != std::string::npos;
            },
            std::chrono::seconds(10));
    }
    bool writeUntilSaid(const StderrToFile& said, const std::string& text)
    {
        return eventually(
            [&] {
                writeLine();
                return said.text().find(text) != std::string::npos;
            },
            std::chrono::seconds(10));
    }

    std::unique_ptr<CLogger> m_logger;
    std::string m_file;
    std::string m_filler = std::string(150, 'x');
    int m_written = 0;
};

// Lines the log cannot take are lost and counted; standard error says so once, with the system's
// reason; the log comes back by itself once it can be written again (the same file after a full
// file system, a new one once its directory is back), on a fresh line, and its first line there
// says how many lines were lost.
TEST_P(Recovery, ResumesByItselfAndCountsTheLinesLost)
{
    const RecoveryCase& c = GetParam();
    relayclock::ScopedNow pin(kPinned);
    const std::string dir = path("logs");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    m_file = dir + "/relay.log";
    std::unique_ptr<smallfs::SmallFileSystem> small;
    if (c.failure == Failure::FullFileSystem) {
        small = std::make_unique<smallfs::SmallFileSystem>(dir);
        if (!small->made()) GTEST_SKIP() << "cannot make a small file system here (no mount, no RLIMIT_FSIZE)";
    }
    const int error = c.failure == Failure::FullFileSystem ? small->fullError() : ENOENT;
    const std::string failed = std::string(c.failure == Failure::FullFileSystem ? "Error writing " : "Error opening ") +
                               m_file + " (error " + std::to_string(error) + ": " + std::strerror(error) +
                               "): the log's lines are lost until it can be written again\n";
    StderrToFile said(path("stderr.txt"));
    int writtenBefore = 0; // to the file that is gone, when the directory is removed
    {
        m_logger = std::make_unique<CLogger>("relay.log", dir.c_str());
        m_logger->setThreadMode(c.threadMode);
        m_logger->setLevel(3);
        m_logger->setMaxLogSize(c.maxSize);
        ASSERT_EQ(m_logger->start(), 0);
        if (c.failure == Failure::DirectoryRemoved) {
            writeLine();
            ASSERT_TRUE(eventually([&] { return readFile(m_file).find("> line 0 ") != std::string::npos; },
                                   std::chrono::seconds(10)));
            writtenBefore = m_written;
            std::filesystem::remove_all(dir);
        }
        ASSERT_TRUE(writeUntilSaid(said, failed)) << said.text();
        for (int i = 0; i < 5; ++i) writeLine();
        if (c.failure == Failure::FullFileSystem) small->grow();
        if (c.failure == Failure::DirectoryRemoved) {
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        }
        ASSERT_TRUE(writeUntilFileHolds("> Lost ")) << said.text();
        for (int i = 0; i < 3; ++i) writeLine();
        m_logger.reset();
    }
    EXPECT_EQ(said.text(), failed) << "said once, with its reason";

    const std::vector<std::string> lines = splitLines(readFile(m_file));
    const LossNote note = findLossNote(lines);
    ASSERT_TRUE(note.found);
    EXPECT_EQ(lines[note.line].compare(0, timeText(kPinned).size() + 2, timeText(kPinned) + "> "), 0)
        << "on a line of its own: " << lines[note.line];
    EXPECT_EQ(note.rest, "since " + timeText(kPinned) + std::string(note.cut ? ", the line above cut short" : "") +
                             " (error " + std::to_string(error) + ": " + std::strerror(error) + ").");
    std::vector<std::string> taken = lines;
    if (note.cut) taken.erase(taken.begin() + static_cast<long>(note.line) - 1); // counted as lost
    const std::vector<int> whole = wholeLines(taken, m_filler);
    const long missing = m_written - writtenBefore - static_cast<long>(whole.size());
    if (c.maxSize == 0 && c.failure == Failure::DirectoryRemoved) {
        // Lines written into the removed file before it was looked at are gone without a count.
        EXPECT_LE(note.lost, missing);
        EXPECT_GT(note.lost, 0);
    } else {
        EXPECT_EQ(note.lost, missing);
    }
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.back(), m_written - 1) << "every line after the note is written";
    const std::string text = readFile(m_file);
    const std::string foot = footer(kPinned, "");
    EXPECT_EQ(text.compare(text.size() - std::min(text.size(), foot.size()), foot.size(), foot), 0);
    if (c.failure == Failure::DirectoryRemoved) {
        EXPECT_EQ(text.compare(0, header(kPinned, "", "").size(), header(kPinned, "", "")), 0)
            << "a new file opens with its banner";
    }
}

INSTANTIATE_TEST_SUITE_P(Logger, Recovery, ::testing::ValuesIn(kRecoveryCases),
                         [](const auto& i) { return std::string(i.param.name); });

class LogFileRemoved : public LogDirTest, public ::testing::WithParamInterface<int> {};

// A log file removed while the log runs is begun again under its name, with no line lost and
// nothing on standard error.
TEST_P(LogFileRemoved, IsBegunAgainUnderItsName)
{
    relayclock::ScopedNow pin(kPinned);
    const std::string log = path("relay.log");
    StderrToFile said(path("stderr.txt"));
    {
        CLogger logger("relay.log", m_dir.c_str());
        logger.setThreadMode(GetParam());
        logger.setLevel(3);
        logger.setMaxLogSize(1000000);
        ASSERT_EQ(logger.start(), 0);
        logger.write(logWarning, "before");
        ASSERT_TRUE(
            eventually([&] { return readFile(log).find("> before.") != std::string::npos; }, std::chrono::seconds(10)));
        ASSERT_EQ(::unlink(log.c_str()), 0);
        logger.write(logWarning, "after");
    }
    EXPECT_EQ(readFile(log), header(kPinned, "", "") + timeText(kPinned) + "> after.\n" + footer(kPinned, ""));
    EXPECT_EQ(said.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Logger, LogFileRemoved, ::testing::Values(0, 1),
                         [](const auto& i) { return std::string(modeName(i.param)); });

} // namespace
