// tests/relay/thread/thread_test.cpp -- thread life cycles: detached self-deletion, joinable
// threads and their results, start semaphores, cancellation, exit() and placeholder objects.
#include "relay/thread/cancellation.h"
#include "relay/thread/semaphore.h"
#include "relay/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <pthread.h>
#include <thread>

namespace {

constexpr unsigned long kLongWaitMs = 10000; // a bound for "never": only a fault reaches it

// What a detached thread reports about its own end; outlives the thread (shared_ptr).
struct EndReport {
    kvt::Semaphore deleted{0};
    std::atomic<int> step{0}; // 1 run, 2 final, 3 destructor
    std::atomic<bool> finalOnOwnThread{false};
    std::atomic<bool> getWasSelf{false};
    std::atomic<bool> parentCleared{false};
    std::atomic<bool> ranAfterExit{false};
};

class ReportingThread : public kvt::Thread {
public:
    explicit ReportingThread(std::shared_ptr<EndReport> report, bool exitEarly = false)
        : m_report(std::move(report)), m_exitEarly(exitEarly)
    {
    }
    ~ReportingThread() override
    {
        int expected = 2;
        m_report->step.compare_exchange_strong(expected, 3);
        m_report->deleted.post();
    }

protected:
    void run() override
    {
        m_report->getWasSelf = kvt::Thread::get() == this;
        m_report->parentCleared = getParent() == nullptr;
        m_report->step = 1;
        if (m_exitEarly) {
            exit();
            m_report->ranAfterExit = true;
        }
    }
    void final() override
    {
        m_report->finalOnOwnThread = isThread();
        int expected = 1;
        m_report->step.compare_exchange_strong(expected, 2);
    }

private:
    std::shared_ptr<EndReport> m_report;
    bool m_exitEarly;
};

// A joinable thread with a result.
class SumThread : public kvt::Thread {
public:
    explicit SumThread(int upTo) : m_upTo(upTo) {}
    ~SumThread() override { terminate(); }
    long result() const { return m_result; }
    std::atomic<bool> initialRan{false};

protected:
    void initial() override { initialRan = true; }
    void run() override
    {
        for (int i = 1; i <= m_upTo; ++i) m_result += i;
    }

private:
    int m_upTo;
    long m_result = 0;
};

// Blocks in a cancellation point until cancelled (or released).
class BlockedThread : public kvt::Thread {
public:
    BlockedThread(kvt::Semaphore& waitingOn, std::atomic<bool>& finalRan) : m_sem(waitingOn), m_finalRan(finalRan) {}
    ~BlockedThread() override { terminate(); }
    kvt::Semaphore entered{0};
    std::atomic<bool> returned{false};

protected:
    void run() override
    {
        entered.post();
        m_sem.wait();
        returned = true;
    }
    void final() override { m_finalRan = true; }

private:
    kvt::Semaphore& m_sem;
    std::atomic<bool>& m_finalRan;
};

} // namespace

TEST(DetachedThread, DeletesItselfAfterFinalOnItsOwnThread)
{
    auto report = std::make_shared<EndReport>();
    auto* thread = new ReportingThread(report);
    ASSERT_EQ(thread->detach(), 0);
    ASSERT_TRUE(report->deleted.wait(kLongWaitMs));
    EXPECT_EQ(report->step.load(), 3);
    EXPECT_TRUE(report->finalOnOwnThread);
    EXPECT_TRUE(report->getWasSelf);
    EXPECT_TRUE(report->parentCleared);
}

TEST(DetachedThread, ManyAtOnceAllDeleteThemselves)
{
    constexpr int kThreads = 32;
    auto report = std::make_shared<EndReport>();
    for (int i = 0; i < kThreads; ++i) {
        auto* thread = new ReportingThread(report);
        ASSERT_EQ(thread->detach(), 0);
    }
    for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(report->deleted.wait(kLongWaitMs));
}

TEST(DetachedThread, ExitEndsTheBodyAndStillDeletes)
{
    auto report = std::make_shared<EndReport>();
    auto* thread = new ReportingThread(report, true);
    ASSERT_EQ(thread->detach(), 0);
    ASSERT_TRUE(report->deleted.wait(kLongWaitMs));
    EXPECT_FALSE(report->ranAfterExit);
    EXPECT_EQ(report->step.load(), 3);
}

TEST(DetachedThread, HeldOnItsStartSemaphoreCanStillBeDetached)
{
    auto report = std::make_shared<EndReport>();
    kvt::Semaphore gate(0);
    auto* thread = new ReportingThread(report);
    ASSERT_EQ(thread->start(&gate), 0);
    ASSERT_EQ(thread->detach(), 0); // releases it, now self-deleting
    ASSERT_TRUE(report->deleted.wait(kLongWaitMs));
    EXPECT_EQ(report->step.load(), 3);
}

// Reads back, on its own thread, the stack it runs on.
class StackThread : public kvt::Thread {
public:
    explicit StackThread(size_t stack) : kvt::Thread(0, stack) {}
    ~StackThread() override { terminate(); }
    size_t stackSize() const { return m_stackSize; }

protected:
    void run() override
    {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
        pthread_attr_getstacksize(&attr, &m_stackSize);
        pthread_attr_destroy(&attr);
    }

private:
    size_t m_stackSize = 0;
};

size_t stackOfThreadAsking(size_t stack)
{
    StackThread thread(stack);
    EXPECT_EQ(thread.start(), 0);
    thread.join();
    return thread.stackSize();
}

// A requested size is the stack the thread runs on (a sanitizer build gives up to four times as
// much); none keeps the system's default; a tiny one is raised to the system's minimum.
TEST(ThreadStack, RunsOnTheRequestedSize)
{
    const size_t requested = 300 * 1024;
    const size_t got = stackOfThreadAsking(requested);
    EXPECT_GE(got, requested);
    EXPECT_LE(got, 4 * requested + 64 * 1024);
}

TEST(ThreadStack, NoSizeKeepsTheDefaultAndATinyOneIsRaised)
{
    pthread_attr_t defaults;
    ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
    size_t defaultSize = 0;
    pthread_attr_getstacksize(&defaults, &defaultSize);
    pthread_attr_destroy(&defaults);
    EXPECT_GE(stackOfThreadAsking(0), defaultSize);
    EXPECT_GE(stackOfThreadAsking(1), static_cast<size_t>(PTHREAD_STACK_MIN));
}

TEST(JoinableThread, JoinGivesTheResultAndEndsRunning)
{
    SumThread thread(100);
    ASSERT_EQ(thread.start(), 0);
    thread.join();
    EXPECT_EQ(thread.result(), 5050);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.isDetached());
    thread.join(); // a second join returns at once
}

TEST(JoinableThread, DestructorJoinsAFinishedThread)
{
    auto thread = std::make_unique<SumThread>(10);
    ASSERT_EQ(thread->start(), 0);
    while (thread->isRunning()) kvt::Thread::sleep(1);
    EXPECT_EQ(thread->result(), 55);
    thread.reset(); // must not hang
}

TEST(JoinableThread, JoinOfAnUnstartedThreadReturns)
{
    SumThread thread(1);
    thread.join();
    EXPECT_FALSE(thread.isRunning());
}

TEST(JoinableThread, StartSemaphoreHoldsTheThreadUntilStartAgain)
{
    kvt::Semaphore gate(0);
    SumThread thread(3);
    ASSERT_EQ(thread.start(&gate), 0);
    EXPECT_FALSE(thread.initialRan);
    EXPECT_EQ(thread.start(), 0); // posts the start semaphore
    thread.join();
    EXPECT_TRUE(thread.initialRan);
    EXPECT_EQ(thread.result(), 6);
    EXPECT_EQ(thread.start(), -1); // started, no start semaphore any more
}

TEST(JoinableThread, RunningThreadCannotBecomeDetached)
{
    kvt::Semaphore never(0), release(0);
    std::atomic<bool> finalRan{false};
    BlockedThread thread(release, finalRan);
    ASSERT_EQ(thread.start(), 0);
    ASSERT_TRUE(thread.entered.wait(kLongWaitMs));
    EXPECT_EQ(thread.detach(), -1);
    EXPECT_FALSE(thread.isDetached());
    release.post();
    thread.join();
    EXPECT_TRUE(thread.returned);
}

TEST(Cancellation, TerminateCancelsABlockedThreadAndRunsFinal)
{
    kvt::Semaphore never(0);
    std::atomic<bool> finalRan{false};
    {
        BlockedThread thread(never, finalRan);
        ASSERT_EQ(thread.start(), 0);
        ASSERT_TRUE(thread.entered.wait(kLongWaitMs));
        thread.terminate();
        EXPECT_FALSE(thread.returned);
    }
    EXPECT_TRUE(finalRan);
    // The cancelled waiter gave the semaphore back in a usable state.
    never.post();
    EXPECT_TRUE(never.wait(kLongWaitMs));
}

namespace {
// Cancelled while its guard disables cancellation: goes on to the first cancellation point after
// the guard's scope.
class GuardedThread : public kvt::Thread {
public:
    ~GuardedThread() override { terminate(); }
    kvt::Semaphore inGuard{0};
    std::atomic<bool> cancelSent{false};
    std::atomic<bool> passedGuardedPoint{false};
    std::atomic<bool> passedOpenPoint{false};

protected:
    void run() override
    {
        {
            kvt::Cancellation guard(cancelDisabled);
            inGuard.post();
            while (!cancelSent) kvt::Thread::sleep(1); // sleeping is a cancellation point
            testCancel();
            passedGuardedPoint = true;
        }
        testCancel();
        passedOpenPoint = true;
    }
};
} // namespace

TEST(Cancellation, GuardDefersCancelToTheEndOfItsScope)
{
    GuardedThread thread;
    ASSERT_EQ(thread.start(), 0);
    ASSERT_TRUE(thread.inGuard.wait(kLongWaitMs));
    ASSERT_EQ(pthread_cancel(thread.getId()), 0);
    thread.cancelSent = true;
    thread.join();
    EXPECT_TRUE(thread.passedGuardedPoint);
    EXPECT_FALSE(thread.passedOpenPoint);
}

TEST(PlaceholderThread, ForeignThreadKeepsOneObjectForItsLife)
{
    kvt::Thread* first = nullptr;
    kvt::Thread* second = nullptr;
    bool isOwn = false;
    std::thread foreign([&] {
        first = kvt::Thread::get();
        second = kvt::getThread();
        isOwn = first->isThread();
    });
    foreign.join();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, kvt::Thread::get());
    EXPECT_TRUE(isOwn);
    // Deleted with its thread: the leak checker of the sanitizer build would report it otherwise.
}

TEST(MainThreadObject, IsTheMainThreadsOwn)
{
    kvt::Thread* self = kvt::Thread::get();
    EXPECT_TRUE(self->isThread());
    EXPECT_TRUE(self->isRunning());
    self->exit(); // not a library thread: nothing happens
    self->join(); // returns at once
    EXPECT_EQ(kvt::Thread::get(), self);
}

TEST(ThreadSleep, SleepsAtLeastTheGivenTime)
{
    const auto begin = std::chrono::steady_clock::now();
    kvt::Thread::sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
}

TEST(ThreadName, NullNamesTheThreadByItsId)
{
    SumThread thread(1);
    thread.setName("a-name-well-over-thirty-one-characters-long");
    EXPECT_STREQ(thread.getName(), "a-name-well-over-thirty-one-cha");
    thread.setName(nullptr);
    EXPECT_STREQ(thread.getName(), "0"); // not running: no id
}
