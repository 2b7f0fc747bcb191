// tests/relay/thread/wait_test.cpp -- Semaphore and Conditional: counts, time-outs on both sides
// of the limit, and no lost wake-ups under load; absolute deadlines.
#include "relay/thread/conditional.h"
#include "relay/thread/semaphore.h"
#include "relay/thread/systime.h"
#include "relay/thread/thread.h"
#include "relay/thread/timeout.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <sys/time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr unsigned long kLongWaitMs = 10000; // a bound for "never": only a fault reaches it

class FnThread : public kvt::Thread {
public:
    explicit FnThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~FnThread() override { terminate(); }

protected:
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

long elapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

} // namespace

TEST(Semaphore, TakesEachPostOnceThenBlocks)
{
    kvt::Semaphore sem(0);
    sem.post();
    sem.post();
    EXPECT_TRUE(sem.wait(0));
    EXPECT_TRUE(sem.wait(0));
    EXPECT_FALSE(sem.wait(20)); // the third would block
}

// Both sides of the limit: nothing posted runs out after the limit; a post inside it is taken.
struct TimedWaitCase {
    const char* name;
    unsigned long limitMs;
    bool postWhileWaiting;
    bool expected;
};
const TimedWaitCase kTimedWaitCases[] = {
    {"runs_out_short", 30, false, false},
    {"runs_out_longer", 120, false, false},
    {"post_inside_limit", kLongWaitMs, true, true},
};

class SemaphoreTimedWait : public ::testing::TestWithParam<TimedWaitCase> {};

TEST_P(SemaphoreTimedWait, EndsAtTheLimitOrOnPost)
{
    const TimedWaitCase& c = GetParam();
    kvt::Semaphore sem(0);
    FnThread poster([&] {
        if (c.postWhileWaiting) sem.post();
    });
    const auto begin = Clock::now();
    ASSERT_EQ(poster.start(), 0);
    EXPECT_EQ(sem.wait(c.limitMs), c.expected);
    const long took = elapsedMs(begin);
    if (c.expected) {
        EXPECT_LT(took, static_cast<long>(c.limitMs));
    } else {
        EXPECT_GE(took, static_cast<long>(c.limitMs));
        EXPECT_LT(took, static_cast<long>(c.limitMs) + 2000);
    }
    poster.join();
}

INSTANTIATE_TEST_SUITE_P(Limits, SemaphoreTimedWait, ::testing::ValuesIn(kTimedWaitCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Producers and consumers hammer one semaphore; every post must reach some waiter.
TEST(Semaphore, NoPostIsLostUnderLoad)
{
    constexpr int kPairs = 4;
    constexpr int kPosts = 2000;
    kvt::Semaphore sem(0);
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < kPairs; ++i) {
        threads.push_back(std::make_unique<FnThread>([&] {
            for (int n = 0; n < kPosts; ++n) ASSERT_TRUE(sem.wait(kLongWaitMs));
        }));
        threads.push_back(std::make_unique<FnThread>([&] {
            for (int n = 0; n < kPosts; ++n) sem.post();
        }));
    }
    for (auto& t : threads) ASSERT_EQ(t->start(), 0);
    for (auto& t : threads) t->join();
    EXPECT_FALSE(sem.wait(1)); // and none was counted twice
}

TEST(Conditional, WaitWithoutSignalRunsOutAfterTheLimit)
{
    kvt::Conditional cond("idle");
    const auto begin = Clock::now();
    EXPECT_FALSE(cond.wait(100, false));
    EXPECT_GE(elapsedMs(begin), 100);
    EXPECT_TRUE(cond.tryEnterMutex()); // the wait left the mutex it entered
    cond.leaveMutex();
}

TEST(Conditional, SignalBeforeTheLimitWakesTheWaiter)
{
    kvt::Conditional cond("wake");
    cond.enterMutex();
    // The signaller can enter only once the waiter is inside the wait, so the signal cannot
    // come too early.
    FnThread signaller([&] {
        cond.enterMutex();
        cond.signal(false);
        cond.leaveMutex();
    });
    ASSERT_EQ(signaller.start(), 0);
    const auto begin = Clock::now();
    EXPECT_TRUE(cond.wait(kLongWaitMs, true));
    EXPECT_LT(elapsedMs(begin), static_cast<long>(kLongWaitMs));
    cond.leaveMutex();
    signaller.join();
}

// A queue under the Conditional's mutex, waiters re-testing their condition: every item arrives
// and the broadcast at the end wakes every consumer.
TEST(Conditional, PredicateLoopLosesNoItem)
{
    constexpr int kConsumers = 4;
    constexpr int kItems = 4000;
    kvt::Conditional cond("queue");
    std::deque<int> queue; // guarded by cond's mutex
    bool done = false;     // guarded by cond's mutex
    long consumed = 0;     // guarded by cond's mutex

    std::vector<std::unique_ptr<FnThread>> consumers;
    for (int i = 0; i < kConsumers; ++i) {
        consumers.push_back(std::make_unique<FnThread>([&] {
            cond.enterMutex();
            for (;;) {
                while (queue.empty() && !done) cond.wait(0, true);
                if (queue.empty()) break;
                queue.pop_front();
                ++consumed;
            }
            cond.leaveMutex();
        }));
        ASSERT_EQ(consumers.back()->start(), 0);
    }
    for (int n = 0; n < kItems; ++n) {
        cond.enterMutex();
        queue.push_back(n);
        cond.signal(false);
        cond.leaveMutex();
    }
    cond.enterMutex();
    done = true;
    cond.signal(true);
    cond.leaveMutex();
    for (auto& t : consumers) t->join();
    EXPECT_EQ(consumed, kItems);
}

TEST(GetTimeout, NanosecondsStayBelowOneSecond)
{
    for (unsigned long ms : {0ul, 1ul, 999ul, 1000ul, 1500ul, 86400000ul}) {
        timeval before{};
        gettimeofday(&before, nullptr);
        timespec ts{};
        ASSERT_EQ(kvt::getTimeout(&ts, ms), &ts);
        EXPECT_GE(ts.tv_nsec, 0) << ms;
        EXPECT_LT(ts.tv_nsec, 1000000000L) << ms;
        const long long deadlineMs = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
        const long long beforeMs = static_cast<long long>(before.tv_sec) * 1000 + before.tv_usec / 1000;
        EXPECT_GE(deadlineMs, beforeMs + static_cast<long long>(ms)) << ms;
        EXPECT_LT(deadlineMs, beforeMs + static_cast<long long>(ms) + 1000) << ms;
    }
}

TEST(SysTime, GetTimeFollowsThePinnedClock)
{
    relayclock::ScopedNow pin(1000000000);
    time_t out = 0;
    EXPECT_EQ(kvt::SysTime::getTime(&out), 1000000000);
    EXPECT_EQ(out, 1000000000);
    tm parts{};
    ASSERT_NE(kvt::SysTime::getGMTTime(&out, &parts), nullptr);
    EXPECT_EQ(parts.tm_year, 101); // 2001-09-09
}
