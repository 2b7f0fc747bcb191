// tests/relay/thread/signal_test.cpp -- signal masks of library threads, the handlers installed
// before main, the dispatch to PosixThread handlers and the interval timer.
#include "relay/thread/posixthread.h"
#include "relay/thread/semaphore.h"
#include "relay/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>

namespace {

// Used as a millisecond count, both as the polling bound in waitForFlag and as the time-out for
// semaphore waits: 10000 ms is ten seconds.
constexpr unsigned long kLongWaitMs = 10000; // a bound for "never": only a fault reaches it

// Waits for a flag that a signal handler sets (a handler may not post a semaphore).
bool waitForFlag(const std::atomic<int>& flag, int value)
{
    // The loop sleeps 1 ms per pass and runs at most kLongWaitMs passes, so the real wait can
    // exceed ten seconds, since each sleep lasts at least its time.
    for (unsigned long waited = 0; waited < kLongWaitMs; ++waited) {
        if (flag.load() == value) return true;
        kvt::Thread::sleep(1);
    }
    // One last check after the loop catches a flag that was set during the final sleep.
    return flag.load() == value;
}

// Records its own signal mask while running.
class MaskThread : public kvt::Thread {
public:
    ~MaskThread() override { terminate(); }
    // Written by run() on the new thread and read by the test only after join() has returned.
    sigset_t mask{};

protected:
    // With a null new set, SIG_BLOCK changes nothing and only copies the calling thread's mask
    // out; because it runs inside run(), that is the library thread's own mask.
    void run() override { pthread_sigmask(SIG_BLOCK, nullptr, &mask); }
};

struct MaskCase {
    const char* name;
    int signal;
    bool blocked;
};
// The name of each case becomes the test-name suffix, so names must be unique and made only of
// letters, digits and underscores; SIGTERM and SIGWINCH are the two cases expected unblocked.
const MaskCase kMaskCases[] = {
    {"hangup", SIGHUP, true},
    {"interrupt", SIGINT, true},
    {"abort", SIGABRT, true},
    {"broken_pipe", SIGPIPE, true},
    {"alarm", SIGALRM, true},
    {"terminate_may_land_anywhere", SIGTERM, false},
    {"suspend_allowed", SIGWINCH, false},
};

class LibraryThreadMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LibraryThreadMask, BlocksWhatTheMainThreadHandles)
{
    MaskThread thread;
    ASSERT_EQ(thread.start(), 0);
    thread.join();
    // sigismember gives 1 when present, 0 when absent and -1 on error, so comparing with 1 counts
    // an error as not blocked.
    EXPECT_EQ(sigismember(&thread.mask, GetParam().signal) == 1, GetParam().blocked);
}

INSTANTIATE_TEST_SUITE_P(Signals, LibraryThreadMask, ::testing::ValuesIn(kMaskCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(LibraryThreadMask, StartingAThreadLeavesTheCallersMaskAlone)
{
    sigset_t before{}, after{};
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    MaskThread thread;
    ASSERT_EQ(thread.start(), 0);
    thread.join();
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    // Each listed signal must have the same membership in the caller's mask before and after the
    // start/join; streaming the signal number names the one that differs on failure.
    for (int signal : {SIGHUP, SIGINT, SIGABRT, SIGPIPE, SIGALRM, SIGWINCH})
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << signal;
}

struct HandlerCase {
    const char* name;
    int signal;
    bool restarts;
};
// restarts is true only for SIGIO and SIGWINCH: their handlers must carry SA_RESTART, while the
// other four must not.
const HandlerCase kHandlerCases[] = {
    {"hangup", SIGHUP, false}, {"alarm", SIGALRM, false}, {"broken_pipe", SIGPIPE, false},
    {"abort", SIGABRT, false}, {"io", SIGIO, true},       {"suspend", SIGWINCH, true},
};

class InstalledHandler : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(InstalledHandler, IsInPlaceBeforeMain)
{
    struct sigaction current {};
    // A null new action makes sigaction only read the current disposition, so the check cannot
    // change it.
    ASSERT_EQ(sigaction(GetParam().signal, nullptr, &current), 0);
    EXPECT_NE(current.sa_handler, SIG_DFL);
    EXPECT_NE(current.sa_handler, SIG_IGN);
    EXPECT_EQ((current.sa_flags & SA_RESTART) != 0, GetParam().restarts);
}

INSTANTIATE_TEST_SUITE_P(Signals, InstalledHandler, ::testing::ValuesIn(kHandlerCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Records which of its handlers a signal reached.
class RecordingThread : public kvt::PosixThread {
public:
    // Enumerators count from none = 0 to timer = 5; these values are stored in reached and
    // compared with DispatchCase::handler.
    enum Handler { none, hangup, exception, disconnect, polling, timer };
    RecordingThread(int signal, int expect) : m_signal(signal), m_expect(expect) {}
    ~RecordingThread() override { terminate(); }
    kvt::Semaphore ready{0};
    kvt::Semaphore done{0};
    // Set from inside signal handlers, so it is atomic and polled through waitForFlag rather than
    // signalled with a semaphore.
    std::atomic<int> reached{none};
    // Starts at 1 so that reading 0 proves getTimer() was called after the timer fired.
    std::atomic<unsigned long> timerAfterFire{1};

protected:
    void run() override
    {
        // The SIGALRM case takes a separate path: it arms the timer with setTimer(20), waits for
        // onTimer, then records getTimer() before ending the timer.
        if (m_signal == SIGALRM) {
            setTimer(20);
            waitForFlag(reached, timer);
            timerAfterFire = getTimer();
            endTimer();
            return;
        }
        // Enabled before ready is posted, so the test's first signal cannot be sent before the
        // thread accepts it.
        setSignal(m_signal, true);
        ready.post();
        // The result is not checked: on a time-out done is still posted, and the test then fails
        // on the value of reached.
        waitForFlag(reached, m_expect);
        done.post();
    }
    void onHangup() override { reached = hangup; }
    void onException() override { reached = exception; }
    void onDisconnect() override { reached = disconnect; }
    void onPolling() override { reached = polling; }
    void onTimer() override { reached = timer; }

private:
    int m_signal;
    int m_expect; // the handler run() waits for
};

struct DispatchCase {
    const char* name;
    int signal;
    int handler;
};
const DispatchCase kDispatchCases[] = {
    {"hangup", SIGHUP, RecordingThread::hangup},
    {"abort", SIGABRT, RecordingThread::exception},
    {"broken_pipe", SIGPIPE, RecordingThread::disconnect},
    {"io", SIGIO, RecordingThread::polling},
};

class SignalDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(SignalDispatch, ReachesTheThreadsHandler)
{
    RecordingThread thread(GetParam().signal, GetParam().handler);
    ASSERT_EQ(thread.start(), 0);
    // The first signal goes out only once run() has called setSignal.
    ASSERT_TRUE(thread.ready.wait(kLongWaitMs));
    // Sent again until it arrives: a standard signal may be merged with one still pending, and
    // the race detector's runtime is known to drop an occasional asynchronous one.
    for (unsigned long waited = 0; waited < kLongWaitMs; waited += 20) {
        // At most kLongWaitMs / 20 = 500 sends, each followed by a 20 ms wait for done; each send
        // must itself return 0.
        ASSERT_EQ(kvt::PosixThread::signalThread(&thread, GetParam().signal), 0);
        if (thread.done.wait(20)) break;
    }
    // Joined before reached is read, so the last handler store is complete.
    thread.join();
    EXPECT_EQ(thread.reached.load(), GetParam().handler);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDispatch, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SignalDispatch, TimerReachesItsOwnerOnce)
{
    RecordingThread thread(SIGALRM, RecordingThread::timer);
    ASSERT_EQ(thread.start(), 0);
    thread.join();
    EXPECT_EQ(thread.reached.load(), RecordingThread::timer);
    // The timer must have gone through onTimer and then report 0 remaining.
    EXPECT_EQ(thread.timerAfterFire.load(), 0u);
}

// A thread without handlers of its own ignores the signal (left to the default, SIGIO would end
// the process).
class PlainThread : public kvt::Thread {
public:
    ~PlainThread() override { terminate(); }
    kvt::Semaphore ready{0};
    kvt::Semaphore release{0};

protected:
    void run() override
    {
        ready.post();
        release.wait();
    }
};

TEST(SignalDispatch, PlainThreadIgnoresTheSignal)
{
    PlainThread thread;
    ASSERT_EQ(thread.start(), 0);
    ASSERT_TRUE(thread.ready.wait(kLongWaitMs));
    // Sent with pthread_kill rather than signalThread, to a thread that has no handlers; ready
    // guarantees run() has begun.
    ASSERT_EQ(pthread_kill(thread.getId(), SIGIO), 0);
    // Released only after pthread_kill has returned, so the thread is still running when the
    // signal is sent to it.
    thread.release.post();
    thread.join();
    // Passing here means the process survived the SIGIO; there is nothing else to check.
    SUCCEED();
}

} // namespace
