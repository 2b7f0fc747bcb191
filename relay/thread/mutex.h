// relay/thread/mutex.h -- kvt::Mutex, recursive per owning thread object, and its scope lock
// kvt::MutexLock (the two belong together: every lock in the system is taken through MutexLock).
#pragma once

#include <atomic>
#include <pthread.h>

namespace kvt {

class Thread;

// A mutex that the thread owning it may enter again; ownership is by thread object
// (Thread::get()), so entries and leaves of the owner must balance. A leave by a thread that does
// not own the mutex has no effect. Design as if it were not recursive: recursion hides lock-order
// mistakes. Usable before main() (static objects of other modules lock it during start-up).
class Mutex {
public:
    // name: NUL-terminated text kept by pointer (a literal or something that outlives the mutex), or null.
    explicit Mutex(const char* name = nullptr);
    virtual ~Mutex();

    // A copy is a fresh, free mutex with the same name: owner and level belong to the original's
    // owner and never pass to a copy.
    Mutex(const Mutex& other);
    Mutex& operator=(const Mutex&) = delete;

    void enterMutex();
    void leaveMutex();
    bool tryEnterMutex(); // true: entered (or entered again by its owner)

    const char* getName() const { return m_name; }

private:
    const char* m_name;
    int m_level = 0;                       // entries of the owner; touched only by the owner
    std::atomic<Thread*> m_owner{nullptr}; // null when free; only the owner sets or clears it
    pthread_mutex_t m_mutex;               // default (non-recursive) system mutex
};

// Holds a mutex for the life of the scope. Nests on a mutex already held by the same thread.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.enterMutex(); }
    ~MutexLock() { m_mutex.leaveMutex(); }

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

} // namespace kvt
