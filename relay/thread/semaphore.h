// relay/thread/semaphore.h -- kvt::Semaphore: a counting semaphore with an optional time-out.
#pragma once

#include <pthread.h>

namespace kvt {

// A count with waiters. post() adds one and wakes one waiter; wait() takes one, waiting while
// the count is 0. Waiters re-test the count after every wake-up, so no post is lost and a spurious
// wake-up never takes a unit that is not there. Time-outs run on the monotonic clock, so a change
// of the wall clock neither shortens nor stretches them.
class Semaphore {
public:
    explicit Semaphore(unsigned initialCount = 0);
    virtual ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one unit. ms = 0 waits without limit; ms > 0 waits at most that long. True when a unit
    // was taken, false when the time ran out with the count still 0.
    bool wait(unsigned long ms = 0);

    // Adds one unit and wakes one waiter, if any.
    void post();

private:
    static void abandonWait(void* self);

    unsigned m_count;        // guarded by m_mutex
    int m_waiters;           // guarded by m_mutex
    pthread_mutex_t m_mutex; // a leaf lock: nothing else is taken while it is held
    pthread_cond_t m_cond;   // monotonic clock
};

} // namespace kvt
