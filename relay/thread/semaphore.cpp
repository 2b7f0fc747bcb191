// relay/thread/semaphore.cpp -- kvt::Semaphore: a counting semaphore with an optional time-out.
#include "relay/thread/semaphore.h"

#include <cerrno>

#include "relay/thread/timeout.h"

namespace kvt {

Semaphore::Semaphore(unsigned initialCount) : m_count(initialCount), m_waiters(0)
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
}

Semaphore::~Semaphore()
{
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

// A waiter cancelled inside the wait gives back the mutex and its place among the waiters, so
// the semaphore stays usable for the others.
void Semaphore::abandonWait(void* self)
{
    Semaphore* semaphore = static_cast<Semaphore*>(self);
    --semaphore->m_waiters;
    pthread_mutex_unlock(&semaphore->m_mutex);
}

bool Semaphore::wait(unsigned long ms)
{
    const timespec deadline = ms > 0 ? getMonotonicTimeout(ms) : timespec{};
    pthread_mutex_lock(&m_mutex);
    ++m_waiters;
    bool timedOut = false;
    pthread_cleanup_push(abandonWait, this);
    // Re-tested after every wake-up: a spurious one, or a unit taken by a faster thread, waits again.
    while (m_count == 0 && !timedOut) {
        if (ms == 0)
            pthread_cond_wait(&m_cond, &m_mutex);
        else
            timedOut = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline) == ETIMEDOUT;
    }
    pthread_cleanup_pop(0);
    --m_waiters;
    // A unit posted as the time ran out is still taken: the post's wake-up may have come to us.
    const bool taken = m_count > 0;
    if (taken) --m_count;
    pthread_mutex_unlock(&m_mutex);
    return taken;
}

void Semaphore::post()
{
    pthread_mutex_lock(&m_mutex);
    if (m_waiters > 0) pthread_cond_signal(&m_cond);
    ++m_count;
    pthread_mutex_unlock(&m_mutex);
}

} // namespace kvt
