// relay/thread/thread.h -- kvt::Thread, the base of every thread of the process, with its two
// stand-in objects: kvt::MainThread (the process's main thread) and kvt::DummyThread (a thread
// that the library did not start).
#pragma once

#include <atomic>
#include <cstddef>
#include <pthread.h>

#include "relay/thread/semaphore.h"

namespace kvt {

class ThreadImpl;

// One system thread: subclass it, put the thread's body in run(), then start() it joinable or
// detach() it.
//
// A detached thread owns itself: when run() returns (or the thread is cancelled or calls exit())
// final() runs on it and the object deletes itself. Create and detach it on adjacent lines, give
// it what it needs by value or shared_ptr, and do not touch it from outside afterwards.
// A joinable thread stays, with isRunning() false, until its owner joins or destroys it; the
// destructor joins a finished thread and cancels a running one. A subclass whose run() uses the
// subclass's own members must call terminate() in its own destructor, so the thread is stopped
// before those members go.
//
// Every thread started here blocks SIGHUP, SIGINT, SIGABRT, SIGPIPE and SIGALRM, so that these
// reach the main thread (or a thread the library did not start).
class Thread {
public:
    // Cancellation mode of a thread.
    enum Cancel {
        cancelInitial = 0,   // not yet set (cancellation disabled)
        cancelDeferred = 1,  // cancelled at the next cancellation point
        cancelImmediate = 2, // cancelled asynchronously, at any instruction
        cancelDisabled = 3,  // not cancellable
    };
    // What a failing constructor of the library does.
    enum Throw {
        throwNothing = 0, // fail silently
        throwObject = 1,  // throw a pointer to the failing object (the default)
    };

    // A new, unstarted thread: joinable, inherited scheduling, parent and exception mode from the
    // creating thread's object. priority is accepted and not used. stack 0 keeps the system's
    // default stack; any other size is the thread's stack in bytes, raised to the system's minimum
    // and, in an AddressSanitizer build (whose frames and red zones are several times larger),
    // multiplied by four, in a ThreadSanitizer build by two.
    explicit Thread(int priority = 0, size_t stack = 0);
    virtual ~Thread();

    Thread& operator=(const Thread&) = delete;

    // Starts the thread joinable: 0, the system's error number when it cannot be created, -1
    // without private record. With a start semaphore the new thread waits on it before initial().
    // On a thread already started: posts its start semaphore and returns 0, or -1 without one.
    int start(Semaphore* startSemaphore = nullptr);

    // Starts the thread detached (self-deleting): 0, or -1 when it cannot be created or there is
    // no private record. On a thread already started and still held on its start semaphore:
    // detaches it, releases it and returns 0; otherwise -1 and nothing changes.
    int detach(Semaphore* startSemaphore = nullptr);

    // Ends the thread's use of the system: joins a finished thread, cancels (and, unless
    // detached, joins) a running one, frees the private record. Called by the destructor.
    void terminate();

    // On the object's own thread: ends the thread at once (final() runs, a detached object is
    // deleted). Elsewhere nothing. sync() is the same.
    void exit();
    void sync();

    bool isRunning() const; // the thread has started and not yet ended
    bool isDetached() const;
    bool isThread() const; // called on this object's own thread

    // Waits until the thread's body has ended and joins it. Further joins return at once. On an
    // unstarted or detached thread, or without private record, returns at once.
    void join();

    // The system thread id while running, 0 when not running, (pthread_t)-1 without private record.
    pthread_t getId() const;

    // Stores up to 31 characters; null stores the thread id in decimal. Set it before start()
    // or from the thread itself.
    void setName(const char* name);
    const char* getName() const { return m_name; }

    // Suspend and resume through SIGWINCH (only while this thread allows suspend).
    void suspend();
    void resume();
    // mode 0 allows suspend (SIGWINCH unblocked for the calling thread), 1 forbids it (blocked);
    // other values only forbid it.
    void setSuspend(int mode);

    // Sleeps ms milliseconds (one nanosleep: a handled signal may end it early).
    static void sleep(unsigned long ms);

    // The calling thread's object: its own for library threads, the main-thread object for the
    // main thread, and for any other thread a placeholder made on first call and deleted when
    // that thread ends. Never null.
    static Thread* get();

    static void yield();      // a cancellation point, then gives up the processor
    static void testCancel(); // a cancellation point

    // 1 enables deferred, 2 asynchronous cancellation; 0 and 3 disable it; above 3 ignored.
    // The system call applies only when called on this object's own thread; the mode is stored.
    void setCancel(Cancel mode);
    Cancel getCancel() const;

    // The calling thread's exception mode.
    static void setException(Throw mode);
    static Throw getException();

    // On the calling thread: unless the mode is already 2 or 3, switches to 2 and passes a
    // cancellation point; returns the previous mode (0 when the thread has no object).
    static Cancel enterCancel();
    // On the calling thread: when mode differs from the current one, passes a cancellation
    // point and sets it.
    static void exitCancel(Cancel mode);

    // Extension hooks: none used by the library itself.
    virtual void* getExtended() { return nullptr; }
    virtual void notify(Thread*) {}

protected:
    // The main-thread object (isMain) or a placeholder, for the calling thread.
    explicit Thread(bool isMain);
    // A new, unstarted thread with a copy of other's attributes, parent and exception mode;
    // suspend not allowed; named by its id.
    Thread(const Thread& other);

    // The thread's body.
    virtual void run() = 0;
    // Runs on the thread after run() (also after cancellation or exit()).
    virtual void final() {}
    // Runs on the thread before run().
    virtual void initial() {}

    Thread* getParent() const { return m_parent; }

private:
    friend class ThreadImpl;
    friend class PosixThread;
    friend class MainThread;
    friend class DummyThread;

    static void* execHandler(void* self);
    static void cleanupHandler(void* self);
    void close();
    int create(bool detached, Semaphore* startSemaphore); // state lock held
    void releaseRecord();                                 // stand-ins: free the record only
    // The stack a thread asking for `stack` bytes gets (0: the system's default).
    static size_t effectiveStackSize(size_t stack);

    Semaphore m_running{0};       // posted when the body has ended; serialises join()
    Thread* m_parent;             // the creating thread's object; cleared by detach()
    std::atomic<int> m_cancel;    // Cancel; applied by the own thread, read by any
    Semaphore* m_start = nullptr; // guarded by the private record's state lock
    ThreadImpl* m_impl;           // owned; null once finished with
    char m_name[32];

    static std::atomic<Thread*> _main; // the main-thread object, set by its construction
};

// The process's main thread. One static object, built before main() and never destroyed.
class MainThread : public Thread {
public:
    MainThread();
    ~MainThread() override;

protected:
    void run() override {}
};

// Stands for a thread that the library did not start; made by Thread::get() on that thread's
// first call and deleted when the thread ends.
class DummyThread : public Thread {
public:
    DummyThread();
    ~DummyThread() override;

protected:
    void run() override {}
};

// Same as Thread::get().
inline Thread* getThread()
{
    return Thread::get();
}

} // namespace kvt
