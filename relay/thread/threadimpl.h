// relay/thread/threadimpl.h -- kvt::ThreadImpl, the private record of a kvt::Thread (library
// internal: include it only from relay/thread/ sources).
#pragma once

#include <atomic>
#include <csignal>
#include <pthread.h>

#include "relay/thread/thread.h"

namespace kvt {

class PosixThread;
class ThreadKey;

// What the system knows of one thread object. Owned by its Thread; freed by terminate().
//
// The running id and the join id change hands between the thread and its owner (the thread
// records itself at start and moves its id to the join id at its end; the owner joins and
// clears it), so both, with the detached flag and the start semaphore, are read and written only
// under stateLock. stateLock is a leaf: nothing is taken while it is held, nothing blocks under it.
class ThreadImpl {
public:
    // Thread types kept in bits 1-3 of the flags.
    enum Type {
        typeOrdinary = 0,    // started by the library
        typeMain = 1,        // the main-thread object
        typePlaceholder = 3, // stands for a thread the library did not start
    };
    enum : unsigned { suspendAllowed = 1u };

    ThreadImpl();
    ~ThreadImpl();
    ThreadImpl(const ThreadImpl&) = delete;
    ThreadImpl& operator=(const ThreadImpl&) = delete;

    Type type() const { return static_cast<Type>((flags.load() >> 1) & 7u); }
    void setType(Type t);

    // Each thread's own object (built first of the library's process-wide objects, never destroyed).
    static ThreadKey& selfKey();
    // Stores the calling thread's object in the key (null clears it).
    static void setSelf(Thread* thread);
    // The calling thread's object as the signal handlers see it: a plain thread-local pointer
    // kept equal to the key's value, readable in signal context.
    static Thread* signalSelf();

    // Installs the library's signal dispatch (SIGHUP, SIGALRM, SIGPIPE, SIGABRT, SIGIO) and the
    // suspend handler (SIGWINCH). Called once, by the main-thread object's construction.
    static void installSignalHandlers();
    // The signals that only the main thread handles (and SIGWINCH), and blocking them for the
    // calling thread.
    static void librarySignals(sigset_t* set);
    static void blockLibrarySignals();
    // The signal dispatch proper (signal context).
    static void dispatch(int signal);

    static ThreadImpl* of(Thread* thread);
    static bool isPlaceholder(Thread* thread);

    pthread_attr_t attr;              // detach state and inherited scheduling
    std::atomic<int> suspendCount{0}; // read by the SIGWINCH handler: lock-free on purpose
    int exceptionMode = Thread::throwObject;
    std::atomic<unsigned> flags{0}; // bit 0 suspend allowed, bits 1-3 Type
    PosixThread* posix = nullptr;   // set when the object is a PosixThread (signal dispatch)

    pthread_mutex_t stateLock;
    pthread_t tid = 0;     // guarded by stateLock; 0 before start and after the end
    pthread_t joinId = 0;  // guarded by stateLock; set at the end, cleared by a join
    bool started = false;  // guarded by stateLock
    bool detached = false; // guarded by stateLock
};

} // namespace kvt
