// relay/thread/threadlock.cpp -- kvt::ThreadLock: a reader-writer lock.
#include "relay/thread/threadlock.h"

namespace kvt {

ThreadLock::ThreadLock()
{
    pthread_rwlock_init(&m_lock, nullptr);
}
ThreadLock::~ThreadLock()
{
    // POSIX leaves destroying a held lock undefined, so every holder must unlock first.
    pthread_rwlock_destroy(&m_lock);
}

void ThreadLock::readLock()
{
    pthread_rwlock_rdlock(&m_lock);
}
void ThreadLock::writeLock()
{
    pthread_rwlock_wrlock(&m_lock);
}
// One call releases both modes, because the system lock records which mode the caller holds.
void ThreadLock::unlock()
{
    pthread_rwlock_unlock(&m_lock);
}
bool ThreadLock::tryReadLock()
{
    return pthread_rwlock_tryrdlock(&m_lock) == 0;
}
// This never waits: false means the lock is held elsewhere or the call failed.
bool ThreadLock::tryWriteLock()
{
    return pthread_rwlock_trywrlock(&m_lock) == 0;
}

} // namespace kvt
