// tests/relay/thread/mutex_test.cpp -- recursive ownership, copies, contention and the counters.
#include "relay/thread/atomiccounter.h"
#include "relay/thread/mutex.h"
#include "relay/thread/mutexcounter.h"
#include "relay/thread/semaphore.h"
#include "relay/thread/thread.h"
#include "relay/thread/threadlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A library thread that runs a function; joinable, joined by its destructor.
class FnThread : public kvt::Thread {
public:
    explicit FnThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~FnThread() override { terminate(); }

protected:
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

// Asks another library thread whether it can enter the mutex now (leaving it again if so).
bool otherThreadCanEnter(kvt::Mutex& mutex)
{
    bool entered = false;
    FnThread other([&] {
        entered = mutex.tryEnterMutex();
        if (entered) mutex.leaveMutex();
    });
    EXPECT_EQ(other.start(), 0);
    other.join();
    return entered;
}

// Static objects of other modules lock kvt mutexes before main(): the main thread's object
// must already exist then, and be the one main() sees.
kvt::Mutex& earlyMutex()
{
    static kvt::Mutex mutex("early");
    return mutex;
}
kvt::Thread* g_ownerSeenBeforeMain = [] {
    kvt::MutexLock lock(earlyMutex());
    return kvt::Thread::get();
}();

} // namespace

TEST(Mutex, OwnerMustLeaveAsOftenAsItEntered)
{
    kvt::Mutex mutex("recursive");
    mutex.enterMutex();
    mutex.enterMutex();
    EXPECT_TRUE(mutex.tryEnterMutex()); // third entry by the owner
    mutex.leaveMutex();
    mutex.leaveMutex();
    EXPECT_FALSE(otherThreadCanEnter(mutex));
    mutex.leaveMutex();
    EXPECT_TRUE(otherThreadCanEnter(mutex));
}

TEST(Mutex, LeaveByNonOwnerChangesNothing)
{
    kvt::Mutex mutex;
    mutex.enterMutex();
    FnThread intruder([&] {
        mutex.leaveMutex();
        mutex.leaveMutex();
    });
    ASSERT_EQ(intruder.start(), 0);
    intruder.join();
    EXPECT_FALSE(otherThreadCanEnter(mutex));
    mutex.leaveMutex();
    EXPECT_TRUE(otherThreadCanEnter(mutex));
}

TEST(Mutex, ScopeLocksNestOnTheSameThread)
{
    kvt::Mutex mutex;
    {
        kvt::MutexLock outer(mutex);
        {
            kvt::MutexLock inner(mutex);
        }
        EXPECT_FALSE(otherThreadCanEnter(mutex));
    }
    EXPECT_TRUE(otherThreadCanEnter(mutex));
}

TEST(Mutex, CopyOfAHeldMutexIsFreeAndIndependent)
{
    kvt::Mutex original("held");
    original.enterMutex();
    kvt::Mutex copy(original);
    EXPECT_STREQ(copy.getName(), "held");
    // The original's owner must really lock the copy: it inherited no ownership.
    copy.enterMutex();
    EXPECT_FALSE(otherThreadCanEnter(copy));
    copy.leaveMutex();
    EXPECT_TRUE(otherThreadCanEnter(copy));
    EXPECT_FALSE(otherThreadCanEnter(original));
    original.leaveMutex();
}

TEST(Mutex, ThreadsTheLibraryDidNotStartAreOwnersToo)
{
    kvt::Mutex mutex;
    std::atomic<bool> held{false}, release{false};
    std::thread foreign([&] {
        mutex.enterMutex();
        mutex.enterMutex(); // recursion works for a placeholder owner as well
        held = true;
        while (!release) std::this_thread::yield();
        mutex.leaveMutex();
        mutex.leaveMutex();
    });
    while (!held) std::this_thread::yield();
    EXPECT_FALSE(mutex.tryEnterMutex());
    release = true;
    foreign.join();
    EXPECT_TRUE(mutex.tryEnterMutex());
    mutex.leaveMutex();
}

TEST(Mutex, UsableBeforeMainOnTheMainThreadObject)
{
    ASSERT_NE(g_ownerSeenBeforeMain, nullptr);
    EXPECT_EQ(g_ownerSeenBeforeMain, kvt::Thread::get());
    EXPECT_TRUE(otherThreadCanEnter(earlyMutex()));
}

// Many library threads and foreign threads update one counter under the mutex, nested and with
// tryEnter; any lost update or data race (ThreadSanitizer) fails the test.
TEST(Mutex, ContentionLosesNoUpdate)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    kvt::Mutex mutex("contended");
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            kvt::MutexLock outer(mutex);
            kvt::MutexLock inner(mutex);
            ++counter;
        }
        for (int i = 0; i < kRounds; ++i) {
            while (!mutex.tryEnterMutex()) kvt::Thread::yield();
            ++counter;
            mutex.leaveMutex();
        }
    };
    std::vector<std::unique_ptr<FnThread>> library;
    for (int i = 0; i < kThreads; ++i) {
        library.push_back(std::make_unique<FnThread>(work));
        ASSERT_EQ(library.back()->start(), 0);
    }
    std::thread foreign(work);
    for (auto& t : library) t->join();
    foreign.join();
    kvt::MutexLock lock(mutex);
    EXPECT_EQ(counter, static_cast<long>(kThreads + 1) * kRounds * 2);
}

TEST(MutexCounter, CountingDownToZeroThrowsACopyOnce)
{
    kvt::MutexCounter counter(1, "refs");
    EXPECT_EQ(++counter, 1); // value before the increment
    EXPECT_EQ(--counter, 1);
    bool thrown = false;
    try {
        --counter;
    } catch (const kvt::MutexCounter& copy) {
        thrown = true;
        EXPECT_STREQ(copy.getName(), "refs");
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(--counter, 0);                   // at 0: nothing, no throw
    EXPECT_TRUE(otherThreadCanEnter(counter)); // the throw left the mutex
}

TEST(AtomicCounter, ConcurrentStepsAddUp)
{
    kvt::AtomicCounter counter(0);
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<FnThread>([&] {
            for (int n = 0; n < 1000; ++n) {
                ++counter;
                counter += 2;
                --counter;
            }
        }));
        ASSERT_EQ(threads.back()->start(), 0);
    }
    for (auto& t : threads) t->join();
    EXPECT_EQ(static_cast<int>(counter), 8000);
    EXPECT_EQ(counter + 1, 8001); // not stored
    EXPECT_EQ(counter = 5, 8000); // returns the previous value
    EXPECT_FALSE(!counter);
}

TEST(ThreadLock, WriterExcludesReadersAndWriters)
{
    kvt::ThreadLock lock;
    lock.readLock();
    EXPECT_TRUE(lock.tryReadLock());
    lock.unlock();
    bool writerGotIn = true;
    FnThread writer([&] {
        writerGotIn = lock.tryWriteLock();
        if (writerGotIn) lock.unlock();
    });
    ASSERT_EQ(writer.start(), 0);
    writer.join();
    EXPECT_FALSE(writerGotIn);
    lock.unlock();
    EXPECT_TRUE(lock.tryWriteLock());
    EXPECT_FALSE(lock.tryReadLock());
    lock.unlock();
}
