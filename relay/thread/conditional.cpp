// relay/thread/conditional.cpp -- kvt::Conditional: a condition variable with its own mutex.
#include "relay/thread/conditional.h"

#include <cerrno>

#include "relay/thread/thread.h"
#include "relay/thread/timeout.h"

namespace kvt {

Conditional::Conditional(const char* /*name*/)
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    m_valid = pthread_cond_init(&m_cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!m_valid && Thread::getException() == Thread::throwObject) {
        pthread_mutex_destroy(&m_mutex);
        throw this; // NOLINT(misc-throw-by-value-catch-by-reference): throwObject mode throws the failing object
    }
}

Conditional::~Conditional()
{
    if (m_valid) pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

void Conditional::enterMutex()
{
    pthread_mutex_lock(&m_mutex);
}

void Conditional::leaveMutex()
{
    pthread_mutex_unlock(&m_mutex);
}

bool Conditional::tryEnterMutex()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void Conditional::signal(bool broadcast)
{
    if (!m_valid) return;
    if (broadcast)
        pthread_cond_broadcast(&m_cond);
    else
        pthread_cond_signal(&m_cond);
}

void Conditional::leaveOnCancel(void* self)
{
    static_cast<Conditional*>(self)->leaveMutex();
}

void Conditional::keepOnCancel(void*) {}

bool Conditional::wait(unsigned long ms, bool locked)
{
    if (!m_valid) return ms == 0;
    const timespec deadline = ms > 0 ? getMonotonicTimeout(ms) : timespec{};
    if (!locked) enterMutex();
    int rc = 0;
    // Cancelled inside the wait, the mutex comes back locked: give it up only if it was taken here
    // (a caller that held it before the wait releases it in its own clean-up).
    pthread_cleanup_push(locked ? keepOnCancel : leaveOnCancel, this);
    if (ms > 0)
        rc = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    else
        rc = pthread_cond_wait(&m_cond, &m_mutex);
    pthread_cleanup_pop(0);
    if (!locked) leaveMutex();
    return rc != ETIMEDOUT;
}

} // namespace kvt
