// relay/thread/posixthread.cpp -- kvt::PosixThread: a thread with the process's interval timer
// and per-signal handlers.
#include "relay/thread/posixthread.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/time.h>

#include "relay/thread/mutex.h"
#include "relay/thread/threadimpl.h"

namespace kvt {

// The one PosixThread that holds the process's real-time interval timer, or null; setTimer sets
// it, and endTimer and the destructor clear it.
std::atomic<PosixThread*> PosixThread::_timer{nullptr};

namespace {

long long monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // +1 keeps the value above 0, which means "not armed".
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + 1;
}

// Splits ms into seconds and microseconds, e.g. 2500 gives 2 s and 500000 µs; periodic copies that
// into the reload interval, and 0 disarms the timer.
void armRealTimer(unsigned long ms, bool periodic)
{
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    value.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    if (periodic) value.it_interval = value.it_value;
    setitimer(ITIMER_REAL, &value, nullptr);
}

} // namespace

PosixThread::PosixThread(int priority, size_t stack) : Thread(priority, stack)
{
    m_impl->posix = this;
}

PosixThread::~PosixThread()
{
    // The signal dispatch must not reach this object once its own part is gone.
    if (m_impl != nullptr) m_impl->posix = nullptr;
    // Clears _timer only if it still names this object, leaving another thread's claim alone.
    PosixThread* self = this;
    _timer.compare_exchange_strong(self, nullptr);
}

Mutex& PosixThread::timerLock()
{
    // Never destroyed: held across calls by the timer's owner, whatever the exit order.
    static Mutex* lock = new Mutex("PosixThread::timerLock");
    return *lock;
}

void PosixThread::setTimer(unsigned long ms, bool periodic)
{
    // The first call by a thread takes timerLock, waiting while another thread owns the timer; a
    // repeated call by the owner only re-arms, so one endTimer balances it.
    if (_timer.load() != this) {
        timerLock().enterMutex();
        _timer.store(this);
    }
    m_timerStart.store(monotonicMs());
    setSignal(SIGALRM, true);
    armRealTimer(ms, periodic);
}

unsigned long PosixThread::getTimer() const
{
    // A zero start mark means not armed; otherwise the result is the time left in the current
    // period, e.g. 1 s and 250000 µs give 1250.
    if (m_timerStart.load() == 0) return 0;
    itimerval value{};
    if (getitimer(ITIMER_REAL, &value) != 0) return 0;
    return static_cast<unsigned long>(value.it_value.tv_sec) * 1000 +
           static_cast<unsigned long>(value.it_value.tv_usec) / 1000;
}

void PosixThread::endTimer()
{
    if (_timer.load() != this) return;
    // Disarming and blocking SIGALRM come before timerLock is released, so the timer is stopped
    // before another thread can take the lock.
    armRealTimer(0, false);
    setSignal(SIGALRM, false);
    m_timerStart.store(0);
    _timer.store(nullptr);
    timerLock().leaveMutex();
}

int PosixThread::waitSignal(int signal)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    int received = 0;
    return sigwait(&only, &received) == 0 ? received : -1;
}

void PosixThread::setSignal(int signal, bool enable)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(enable ? SIG_UNBLOCK : SIG_BLOCK, &one, nullptr);
}

int PosixThread::signalThread(Thread* thread, int signal)
{
    if (thread == nullptr) return ESRCH;
    const pthread_t id = thread->getId();
    // Zero and -1 are taken as no running thread and answered with ESRCH without calling
    // pthread_kill.
    if (id == 0 || id == static_cast<pthread_t>(-1)) return ESRCH;
    return pthread_kill(id, signal);
}

pthread_attr_t* PosixThread::getPthreadAttrPtr()
{
    return m_impl != nullptr ? &m_impl->attr : nullptr;
}

pthread_t PosixThread::getPthreadId()
{
    return getId();
}

int wait(int signal)
{
    return PosixThread::waitSignal(signal);
}

} // namespace kvt
