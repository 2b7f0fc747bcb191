// Tests of the threaded logger: many writers, stop while writing, a full queue, and the fall-back to
// direct writing.
#include "logtestutil.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <cstdio>

using namespace logtest;

namespace {

// Eight threads each write 600 lines tagged with their own id, and the default thread mode is left
// as it is. The file must hold the header, then exactly those 4800 lines, then the footer. Every
// line must be whole, and each thread's numbers must run 0, 1, 2 and so on in order, while lines
// of different threads may interleave. This shows that no line was lost, torn or reordered within
// its writer.
TEST_F(LogDirTest, ManyWritersEveryLineWholeAndFooterLast)
{
    const int kThreads = 8;
    const int kLines = 600; // 4800 lines: more than the queue holds, so callers meet a full queue
    relayclock::ScopedNow pin(kPinned);
    {
        CLogger logger("many.log", m_dir.c_str());
        logger.setLevel(4);
        logger.start();
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&logger, t] {
                for (int i = 0; i < kLines; ++i) {
                    // The fourth argument, t + 1, comes back in the line as "[t+1]", which the
                    // check on id below compares.
                    logger.write(logInfo,
                                 "w" + std::to_string(t) + " n" + std::to_string(i) + " " + std::string(100, 'x'),
                                 nullptr, t + 1);
                }
            });
        }
        for (auto& w : writers) w.join();
        logger.stop(); // lines still queued are written before the closing banner
    }
    const std::string text = readFile(path("many.log"));
    const std::string head = header(kPinned, "", "");
    const std::string foot = footer(kPinned, "");
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    ASSERT_GE(text.size(), head.size() + foot.size());
    ASSERT_EQ(text.compare(text.size() - foot.size(), foot.size(), foot), 0);

    // Only the text between the banners is split, so each remaining line must be a written line.
    const std::vector<std::string> lines = splitLines(
        text.substr(head.size(), text.size() - head.size() - foot.size()));
    // The clock is pinned, so every line starts with the same time text.
    const std::string prefix = timeText(kPinned) + "> [";
    const std::string tail = std::string(100, 'x') + ".";
    // A thread not yet seen reads as 0 from the map, so its first line must be n0.
    std::map<int, int> next; // thread -> next line number expected
    for (const std::string& line : lines) {
        int id = 0, t = 0, n = 0, used = 0;
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        // Three conversions are expected; %n is not counted. For "3] w2 n17 xxx…", id is 3, t is
        // 2, n is 17, and used is 10, because the trailing space in the format skips up to the
        // first x.
        ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d] w%d n%d %n", &id, &t, &n, &used), 3) << line;
        ASSERT_EQ(line.substr(prefix.size() + static_cast<size_t>(used)), tail) << line;
        EXPECT_EQ(id, t + 1);
        EXPECT_EQ(n, next[t]) << "thread " << t;
        next[t] = n + 1;
    }
    // Together with next[t] reaching 600 for each thread, this rules out both lost lines and extra
    // lines.
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

// The queue's mappings of this process (anonymous memory named "relaymq"), each as its line of
// /proc/self/maps.
std::vector<std::string> queueMappings()
{
    // An unnamed queue shows in /proc/self/maps as a "/memfd:relaymq" path. Other anonymous memory
    // never matches.
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/memfd:relaymq") != std::string::npos) found.push_back(line);
    return found;
}

// Nobody opens the queue by name, and it never has one: a process that dies without stop() leaves
// nothing of it in /tmp or anywhere else, and the queue still carries every line.
TEST_F(LogDirTest, QueueFileIsGoneWhileTheLoggerRuns)
{
    // Counts are taken relative to what the process already maps, so mappings left by other code
    // do not disturb the check.
    const size_t before = queueMappings().size();
    {
        CLogger logger("queue.log", m_dir.c_str());
        logger.setLevel(4);
        logger.start();
        const std::vector<std::string> mapped = queueMappings();
        // The start adds exactly one queue mapping, and each mapping found must show " (deleted)".
        ASSERT_EQ(mapped.size(), before + 1);
        for (const std::string& line : mapped) EXPECT_NE(line.find(" (deleted)"), std::string::npos) << line;
        logger.write(logInfo, "through the unlinked queue");
        logger.stop();
    }
    // The mapping count returns to where it began once stop has run.
    EXPECT_EQ(queueMappings().size(), before) << "unmapped at stop";
    EXPECT_NE(readFile(path("queue.log")).find("through the unlinked queue."), std::string::npos);
}

// Four threads keep writing while stop runs. Each must then make 200 more calls, so a write after
// stop is shown to return rather than wait. The file must end with one footer, and every line
// between the banners must be a whole "racing." line.
TEST_F(LogDirTest, WritesRacingStopAreDroppedSafely)
{
    relayclock::ScopedNow pin(kPinned);
    const int kThreads = 4;
    CLogger logger("race.log", m_dir.c_str());
    logger.setLevel(4);
    logger.start();
    std::atomic<bool> done{false};
    // The vector value-initialises its atomics, so every count starts at 0.
    std::vector<std::atomic<long>> calls(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            while (!done) {
                logger.write(logInfo, "racing");
                ++calls[t];
            }
        });
    }
    // At least one line must reach the file, so the writers are known to be running when stop is
    // called.
    ASSERT_TRUE(eventually([&] { return readFile(path("race.log")).find("> racing.") != std::string::npos; },
                           std::chrono::seconds(10)));
    logger.stop();
    std::vector<long> atStop;
    for (auto& c : calls) atStop.push_back(c);
    // Each thread's count is compared with its own value at stop.
    EXPECT_TRUE(eventually(
        [&] {
            for (int t = 0; t < kThreads; ++t) {
                if (calls[t] < atStop[t] + 200) return false;
            }
            return true;
        },
        std::chrono::seconds(10)));
    done = true;
    for (auto& w : writers) w.join();

    const std::string text = readFile(path("race.log"));
    const std::string foot = footer(kPinned, "");
    ASSERT_GE(text.size(), foot.size());
    EXPECT_EQ(text.compare(text.size() - foot.size(), foot.size(), foot), 0);
    // The footer check above ensures "Log closed" is present. First and last occurrence being
    // equal means it appears only once.
    EXPECT_EQ(text.find("Log closed"), text.rfind("Log closed"));
    const std::string head = header(kPinned, "", "");
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    const std::vector<std::string> lines = splitLines(
        text.substr(head.size(), text.size() - head.size() - foot.size()));
    for (const std::string& line : lines) EXPECT_EQ(line, timeText(kPinned) + "> racing.");
}

// A logger whose queue cannot be made.
class NoQueueLogger : public CLogger {
public:
    using CLogger::CLogger;

protected:
    // Every attempt to make the queue fails with EMFILE.
    int createMsgQueue() override { return EMFILE; }
};

// The start must say on standard error that the log is written directly. The logger must report
// thread mode 0 and still take a line, and the file then holds exactly header, line and footer.
TEST_F(LogDirTest, FailedQueueFallsBackToDirectWritingAndSaysSo)
{
    relayclock::ScopedNow pin(kPinned);
    {
        NoQueueLogger logger("fallback.log", m_dir.c_str());
        logger.setLevel(3);
        ::testing::internal::CaptureStderr();
        logger.start();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("writing the log directly"), std::string::npos) << said;
        EXPECT_EQ(logger.getThreadMode(), 0);
        EXPECT_EQ(logger.write(logWarning, "still logged"), 0);
    }
    EXPECT_EQ(readFile(path("fallback.log")),
              header(kPinned, "", "") + timeText(kPinned) + "> still logged.\n" + footer(kPinned, ""));
}

} // namespace
