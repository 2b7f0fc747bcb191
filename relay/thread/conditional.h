// relay/thread/conditional.h -- kvt::Conditional: a condition variable with its own mutex.
#pragma once

#include <pthread.h>

namespace kvt {

// A condition variable paired with the mutex that guards the caller's condition. It carries no
// predicate: a waiter must hold the mutex, test its condition, wait, and test again after every
// return, since a true result means only "woken" (by signal() or spuriously). A signaller changes
// the condition under the same mutex before it signals, so no wake-up is lost between a waiter's
// test and its wait. The mutex is not recursive. Time-outs run on the monotonic clock.
class Conditional {
public:
    // The name is not kept. When the condition variable cannot be made and the calling thread's
    // exception mode is Thread::throwObject, the constructor throws a pointer to this object;
    // otherwise the failure is silent and waits return at once.
    explicit Conditional(const char* name = nullptr);
    virtual ~Conditional();

    Conditional(const Conditional&) = delete;
    Conditional& operator=(const Conditional&) = delete;

    void enterMutex();
    void leaveMutex();
    bool tryEnterMutex(); // true: entered

    // Wakes all waiters (broadcast = true) or one.
    void signal(bool broadcast);

    // Waits for a signal. locked = false: the mutex is entered here and left again before return;
    // locked = true: the caller holds it already. ms > 0 sets a limit; 0 waits without one.
    // False only when the limit passed without a wake-up.
    bool wait(unsigned long ms = 0, bool locked = false);

private:
    static void leaveOnCancel(void* self);
    static void keepOnCancel(void* self);

    pthread_cond_t m_cond;
    pthread_mutex_t m_mutex;
    bool m_valid = false; // the condition variable was made
};

} // namespace kvt
