// relay/thread/posixthread.h -- kvt::PosixThread: a thread with the process's interval timer and
// per-signal handlers.
#pragma once

#include <atomic>

#include "relay/thread/thread.h"

namespace kvt {

class Mutex;

// A Thread that receives the library's signal dispatch: while it runs, SIGHUP reaches its
// onHangup, SIGABRT onException, SIGPIPE onDisconnect, SIGIO onPolling, SIGALRM onTimer (the
// timer owner's, wherever the signal lands), any other handled signal onSignal. These handlers
// run in signal context: they may use only async-signal-safe calls.
// One PosixThread at a time may own the process's real-time interval timer.
class PosixThread : public Thread {
public:
    explicit PosixThread(int priority = 0, size_t stack = 0);
    ~PosixThread() override;

    // Takes the process-wide timer lock (held until endTimer(); a second owner waits), becomes
    // the owner, unblocks SIGALRM for the calling thread and arms the timer for ms, repeating
    // when periodic. Call it on this object's own thread.
    void setTimer(unsigned long ms, bool periodic = false);
    // Milliseconds left on the timer; 0 when not armed or once this thread's timer has fired.
    unsigned long getTimer() const;
    // Owner only: disarms the timer, blocks SIGALRM again, releases the timer lock.
    void endTimer();

    // Waits for one signal (sigwait); returns the signal, or -1 on failure.
    static int waitSignal(int signal);
    // Unblocks (true) or blocks (false) one signal for the calling thread.
    static void setSignal(int signal, bool enable);
    // Sends a signal to another running library thread; 0 or the system's error number.
    static int signalThread(Thread* thread, int signal);

    pthread_attr_t* getPthreadAttrPtr();
    pthread_t getPthreadId();

    // The process-wide timer lock (built before main, never destroyed).
    static Mutex& timerLock();

protected:
    virtual void onTimer() {}
    virtual void onHangup() {}
    virtual void onException() {}
    virtual void onDisconnect() {}
    virtual void onPolling() {}
    virtual void onSignal(int) {}

private:
    friend class Thread;
    friend class ThreadImpl;

    std::atomic<long long> m_timerStart{0};  // ms since boot when armed, 0 when not armed or fired
    static std::atomic<PosixThread*> _timer; // the timer's owner, or null
};

// Same as PosixThread::waitSignal.
int wait(int signal);

} // namespace kvt
