// tests/driver/soapsession/attemptdeadline_test.cpp -- CAttemptDeadline on a real socket pair: what
// ends a wait (data, the step's own time-out, the attempt's deadline, the stop) and how soon, and the
// time-outs it hands to gSOAP.
#include "driver/attemptdeadline.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using End = CAttemptDeadline::End;
using Wait = CAttemptDeadline::Wait;

// Marks a row's peer write or stop as never happening; the threads for that row are then not
// started.
constexpr int kNever = -1;

struct WaitCase {
    const char* name;
    int budgetMs;    // the attempt's
    // Negative as gSOAP writes microseconds, so -300000 is a 300 ms step time-out.
    int idleUs;      // the step's own time-out, in gSOAP's microseconds; 0: none
    int dataAfterMs; // the peer writes a byte then; kNever: it does not
    int stopAfterMs; // the stop comes then (grace 200 ms); kNever: it does not
    Wait wait;
    End end;
    int fromMs; // the wait took at least this long
    int toMs;   // and less than this
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

// Lower bounds sit 20 ms under the expected moment. With a stop at 100 ms and a grace of 200 ms,
// the cut-off falls at 300 ms, so stop_after_its_grace ends as Stop near 300 ms. Data at 200 ms
// comes before that cut-off and ends the wait as Ready.
const WaitCase kWaits[] = {
    {"data_ends_the_wait", 5000, 0, 100, kNever, Wait::Ready, End::None, 80, 1000},
    {"step_time_out_before_the_deadline", 5000, -300000, kNever, kNever, Wait::Idle, End::None, 280, 1000},
    {"deadline_before_the_step_time_out", 300, -5000000, kNever, kNever, Wait::Ended, End::Deadline, 280, 1000},
    {"deadline_without_a_step_time_out", 300, 0, kNever, kNever, Wait::Ended, End::Deadline, 280, 1000},
    {"stop_after_its_grace", 10000, 0, kNever, 100, Wait::Ended, End::Stop, 280, 1000},
    {"data_within_the_stops_grace", 10000, 0, 200, 100, Wait::Ready, End::None, 180, 1000},
};

class WaitReady : public ::testing::TestWithParam<WaitCase> {
protected:
    // A connected stream pair: the test waits on fds[0] while the writer thread writes to fds[1].
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override
    {
        // Both threads are joined before the descriptors close, so no write lands on a closed
        // socket.
        for (std::thread* t : {&writer, &stopper})
            if (t->joinable()) t->join();
        ::close(fds[0]);
        ::close(fds[1]);
    }

    int fds[2] = {-1, -1};
    // Non-zero means a stop has been signalled; 15 stands for SIGTERM.
    std::atomic<int> signal{0};
    // The stop's cut-off is 200 ms after the signal is first seen.
    CSoapStop stop{signal, milliseconds(200)};
    std::thread writer;
    std::thread stopper;
};

TEST_P(WaitReady, EndsForTheRightReasonInTime)
{
    const WaitCase& c = GetParam();
    CAttemptDeadline attempt(stop);
    attempt.begin(milliseconds(c.budgetMs));
    const Clock::time_point start = Clock::now();
    if (c.dataAfterMs != kNever)
        writer = std::thread([&] {
            std::this_thread::sleep_until(start + milliseconds(c.dataAfterMs));
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
        });
    if (c.stopAfterMs != kNever)
        stopper = std::thread([&] {
            std::this_thread::sleep_until(start + milliseconds(c.stopAfterMs));
            signal = 15;
        });

    // The writer and stopper threads race this wait; which comes first decides the returned Wait.
    EXPECT_EQ(attempt.waitReady(fds[0], POLLIN, c.idleUs), c.wait);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    EXPECT_GE(took, c.fromMs);
    EXPECT_LT(took, c.toMs);
    // Data or the step's own time-out leave finish() at None; only the deadline or the stop give a
    // reason.
    EXPECT_EQ(attempt.finish(), c.end);
}

INSTANTIATE_TEST_SUITE_P(AttemptDeadline, WaitReady, ::testing::ValuesIn(kWaits),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AttemptDeadline, FirstReasonSticksUntilTheAttemptEnds)
{
    std::atomic<int> signal{0};
    // With no grace, the stop's cut-off is the moment it is first seen.
    CSoapStop stop(signal, milliseconds(0));
    CAttemptDeadline attempt(stop);
    // A zero budget is spent at once, so the first check already sees the deadline.
    attempt.begin(milliseconds(0));
    EXPECT_EQ(attempt.check(), End::Deadline);
    signal = 15;
    EXPECT_EQ(attempt.check(), End::Deadline) << "a stop after the deadline is still a time-out";
    EXPECT_EQ(attempt.finish(), End::Deadline);
    EXPECT_EQ(attempt.check(), End::None) << "nothing ends without an attempt";
    // The signal is still set and the grace is zero, so the new attempt is stopped at once.
    attempt.begin(std::chrono::seconds(60));
    EXPECT_EQ(attempt.check(), End::Stop);
}

TEST(AttemptDeadline, StopIsCountedFromItsFirstSightAndForgottenWhenWithdrawn)
{
    std::atomic<int> signal{0};
    CSoapStop stop(signal, std::chrono::seconds(4));
    // No signal gives a cut-off that never comes.
    EXPECT_EQ(stop.cutOff(), Clock::time_point::max());
    signal = 15;
    const Clock::time_point first = stop.cutOff();
    EXPECT_GT(first, Clock::now() + std::chrono::seconds(3));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(stop.cutOff(), first) << "every caller sees the same moment";
    signal = 0;
    EXPECT_EQ(stop.cutOff(), Clock::time_point::max());
}

// gSOAP's convention: seconds when positive, microseconds when negative, 0 for no limit.
TEST(AttemptDeadline, TimeOutsHandedToGsoapNeverOutlastTheAttempt)
{
    std::atomic<int> signal{0};
    CSoapStop stop(signal, std::chrono::seconds(4));
    CAttemptDeadline attempt(stop);
    // Without a running attempt, the configured value passes through unchanged.
    EXPECT_EQ(attempt.boundTimeout(30), 30) << "no attempt under way";
    EXPECT_EQ(attempt.boundTimeout(0), 0);

    attempt.begin(std::chrono::seconds(10));
    EXPECT_EQ(attempt.boundTimeout(5), 5);
    EXPECT_EQ(attempt.boundTimeout(-500000), -500000);
    // In a 10 s attempt, 30 s or no limit would outlast the deadline. Each becomes the remaining
    // time as negative microseconds, between 9 and 10 s.
    for (int configured : {30, 0}) {
        const int bounded = attempt.boundTimeout(configured);
        EXPECT_LT(bounded, -9000000) << configured;
        EXPECT_GE(bounded, -10000000) << configured;
    }
    signal = 15;
    // The 4 s grace now ends before the 10 s deadline, so the bound shrinks to at most 4 s.
    EXPECT_GE(attempt.boundTimeout(30), -4000000) << "the stop's grace is shorter";

    attempt.begin(milliseconds(0));
    // With the budget spent, -1 (one microsecond) is handed over, because 0 would mean no limit at
    // all.
    EXPECT_EQ(attempt.boundTimeout(30), -1) << "spent: the shortest limit, never none";
}

} // namespace
