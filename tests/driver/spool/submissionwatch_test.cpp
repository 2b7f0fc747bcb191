// tests/driver/spool/submissionwatch_test.cpp -- when a request file counts as complete: its
// modification time old enough, or unchanged across scans for long enough; a change starts the wait
// again, one whose modification time was set back too, and a file the scans no longer see is forgotten.
#include "driver/spool/submissionwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = CSubmissionWatch::Clock;
using std::chrono::milliseconds;

const milliseconds kSettle{2000};
const time_t kNow = 1700000000;

struct stat fileStatus(off_t size, time_t modified, mode_t type = S_IFREG)
{
    struct stat status {};
    status.st_mode = type | 0644;
    status.st_size = size;
    status.st_mtim.tv_sec = modified;
    return status;
}

// One scan: at this many ms after the first, the file has this size and modification time.
struct Scan {
    long atMs;
    off_t size;
    long modifiedAgoMs; // before the real time of the scan
    bool complete;      // what the watch must answer
    long changed = 0;   // the change time (seconds): moves with every write, whatever the other stamps say
};

struct WatchCase {
    const char* name;
    mode_t type;
    std::vector<Scan> scans;
};

void PrintTo(const WatchCase& c, std::ostream* os)
{
    *os << c.name;
}

const WatchCase kWatchCases[] = {
    {"written_long_ago_goes_at_once", S_IFREG, {{0, 500, 2000, true}}},
    {"just_written_waits", S_IFREG, {{0, 500, 0, false}, {1000, 500, 1000, false}, {2000, 500, 2000, true}}},
    // A modification time in the future (another clock) never looks old: the sightings alone decide.
    {"unchanged_across_scans_for_the_settle_time",
     S_IFREG,
     {{0, 500, -60000, false}, {1999, 500, -58001, false}, {2000, 500, -58000, true}}},
    {"growing_file_starts_the_wait_again",
     S_IFREG,
     {{0, 100, 0, false}, {1500, 300, 0, false}, {3000, 300, 1500, false}, {3500, 300, 2000, true}}},
    {"rewritten_same_size_starts_the_wait_again",
     S_IFREG,
     {{0, 300, -60000, false}, {1500, 300, -30000, false}, {3000, 300, -28500, false}, {3500, 300, -28000, true}}},
    // Written over with a claim of the same size, its modification time set back: the change time moved.
    {"rewritten_with_its_time_set_back_starts_the_wait_again",
     S_IFREG,
     {{0, 300, -60000, false, 1},
      {1500, 300, -58500, false, 2},
      {3000, 300, -57000, false, 2},
      {3500, 300, -56500, true, 2}}},
    {"fifo_has_nothing_to_wait_for", S_IFIFO, {{0, 0, 0, true}}},
    {"directory_has_nothing_to_wait_for", S_IFDIR, {{0, 4096, 0, true}}},
    {"symbolic_link_has_nothing_to_wait_for", S_IFLNK, {{0, 9, 0, true}}},
};

class Completeness : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Completeness, FollowsTheScans)
{
    const WatchCase& c = GetParam();
    CSubmissionWatch watch(kSettle);
    const Clock::time_point start = Clock::now();
    for (const Scan& scan : c.scans) {
        const long nowMs = kNow * 1000L + scan.atMs;
        const long modifiedMs = nowMs - scan.modifiedAgoMs;
        const timespec now{nowMs / 1000, (nowMs % 1000) * 1000000};
        struct stat status = fileStatus(scan.size, modifiedMs / 1000, c.type);
        status.st_mtim.tv_nsec = (modifiedMs % 1000) * 1000000;
        status.st_ctim.tv_sec = scan.changed;
        watch.beginScan();
        EXPECT_EQ(watch.isComplete("ins1/input.001", status, now, start + milliseconds(scan.atMs)), scan.complete)
            << "scan at " << scan.atMs << " ms";
        watch.endScan();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Completeness, ::testing::ValuesIn(kWatchCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SubmissionWatch, FileMissedByAScanIsSeenAfreshWhenItComesBack)
{
    CSubmissionWatch watch(kSettle);
    const Clock::time_point start = Clock::now();
    const timespec now{kNow, 0};
    const struct stat future = fileStatus(300, kNow + 3600); // another host's clock: never old
    watch.beginScan();
    EXPECT_FALSE(watch.isComplete("ins1/input.001", future, now, start));
    watch.endScan();
    watch.beginScan(); // the file is away during this scan
    watch.endScan();
    watch.beginScan();
    EXPECT_FALSE(watch.isComplete("ins1/input.001", future, now, start + milliseconds(5000)))
        << "the earlier sighting was forgotten";
    watch.endScan();
    watch.beginScan();
    EXPECT_TRUE(watch.isComplete("ins1/input.001", future, now, start + milliseconds(7000)));
    watch.endScan();
}

TEST(SubmissionWatch, FilesAreWatchedApart)
{
    CSubmissionWatch watch(kSettle);
    const Clock::time_point start = Clock::now();
    const timespec now{kNow, 0};
    watch.beginScan();
    EXPECT_FALSE(watch.isComplete("ins1/input.001", fileStatus(300, kNow), now, start));
    watch.endScan();
    watch.beginScan();
    EXPECT_FALSE(watch.isComplete("ins2/input.001", fileStatus(300, kNow), now, start + milliseconds(2000)))
        << "the same name in another destination is another file";
    EXPECT_TRUE(watch.isComplete("ins1/input.001", fileStatus(300, kNow), now, start + milliseconds(2000)));
    watch.endScan();
}

} // namespace
