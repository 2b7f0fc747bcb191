// relay/thread/threadlock.h -- kvt::ThreadLock: a reader-writer lock.
#pragma once

#include <pthread.h>

namespace kvt {

// Many readers or one writer, on a system read-write lock. Not recursive for writers; every lock
// taken is given back with unlock() by the same thread.
class ThreadLock {
public:
    ThreadLock();
    virtual ~ThreadLock();
    ThreadLock(const ThreadLock&) = delete;
    ThreadLock& operator=(const ThreadLock&) = delete;

    void readLock();
    void writeLock();
    void unlock();
    bool tryReadLock();  // true: acquired
    bool tryWriteLock(); // true: acquired

private:
    pthread_rwlock_t m_lock;
};

} // namespace kvt
