// relay/thread/threadimpl.cpp -- kvt::ThreadImpl: the private record of a thread, the thread key
// and the library's signal handlers.
#include "relay/thread/threadimpl.h"

#include <cerrno>
#include <csignal>

#include "relay/thread/posixthread.h"
#include "relay/thread/threadkey.h"

namespace kvt {

namespace {

// The signal handlers' view of the calling thread's object. A plain pointer in initial-exec TLS:
// reading it in signal context neither allocates nor locks.
__attribute__((tls_model("initial-exec"))) thread_local Thread* t_signalSelf = nullptr;

// Called by the key when a thread that has a value ends: a placeholder dies with its thread.
// Library threads clear their value before they end; the main-thread object is never deleted.
void deletePlaceholder(void* value)
{
    t_signalSelf = nullptr;
    Thread* thread = static_cast<Thread*>(value);
    if (thread != nullptr && ThreadImpl::isPlaceholder(thread)) delete thread;
}

// The library's dispatch for SIGHUP, SIGALRM, SIGPIPE, SIGABRT and SIGIO. Async-signal-safe:
// it reads thread-local and lock-free atomic pointers and calls the PosixThread's handler; it
// never makes a placeholder, so a thread without an object just ignores the signal.
void dispatchSignal(int signal)
{
    const int savedErrno = errno;
    ThreadImpl::dispatch(signal);
    errno = savedErrno;
}

// SIGWINCH: holds the calling thread while its suspend count is above 0. SIGWINCH stays blocked
// while the handler runs, so resume()'s SIGWINCH is taken here by sigwait, a bare system call.
void suspendSignal(int)
{
    const int savedErrno = errno;
    Thread* self = t_signalSelf;
    ThreadImpl* impl = self != nullptr ? ThreadImpl::of(self) : nullptr;
    if (impl != nullptr) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGWINCH);
        int received = 0;
        while (impl->suspendCount.load() > 0) sigwait(&only, &received);
    }
    errno = savedErrno;
}

void install(int signal, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

} // namespace

ThreadImpl::ThreadImpl()
{
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    pthread_mutex_init(&stateLock, nullptr);
}

ThreadImpl::~ThreadImpl()
{
    pthread_mutex_destroy(&stateLock);
    pthread_attr_destroy(&attr);
}

void ThreadImpl::setType(Type t)
{
    unsigned f = flags.load();
    while (!flags.compare_exchange_weak(f, (f & ~(7u << 1)) | (static_cast<unsigned>(t) << 1))) {
    }
}

ThreadImpl* ThreadImpl::of(Thread* thread)
{
    return thread->m_impl;
}

bool ThreadImpl::isPlaceholder(Thread* thread)
{
    return thread->m_impl != nullptr && thread->m_impl->type() == typePlaceholder;
}

ThreadKey& ThreadImpl::selfKey()
{
    // Never destroyed: threads may still look themselves up while the process exits.
    static ThreadKey* key = new ThreadKey(deletePlaceholder);
    return *key;
}

void ThreadImpl::setSelf(Thread* thread)
{
    t_signalSelf = thread;
    selfKey().setKey(thread);
}

Thread* ThreadImpl::signalSelf()
{
    return t_signalSelf;
}

void ThreadImpl::dispatch(int signal)
{
    if (signal == SIGALRM) {
        PosixThread* owner = PosixThread::_timer.load();
        if (owner != nullptr) {
            owner->m_timerStart.store(0);
            owner->onTimer();
            return;
        }
    }
    Thread* self = t_signalSelf;
    PosixThread* posix = (self != nullptr && self->m_impl != nullptr) ? self->m_impl->posix : nullptr;
    if (posix == nullptr) return; // not a PosixThread: the signal is ignored
    switch (signal) {
    case SIGHUP:
        posix->onHangup();
        break;
    case SIGABRT:
        posix->onException();
        break;
    case SIGPIPE:
        posix->onDisconnect();
        break;
    case SIGIO:
        posix->onPolling();
        break;
    case SIGALRM:
        posix->onTimer();
        break;
    default:
        posix->onSignal(signal);
        break;
    }
}

void ThreadImpl::installSignalHandlers()
{
    install(SIGHUP, dispatchSignal, 0);
    install(SIGALRM, dispatchSignal, 0);
    install(SIGPIPE, dispatchSignal, 0);
    install(SIGABRT, dispatchSignal, 0);
    install(SIGIO, dispatchSignal, SA_RESTART);
    install(SIGWINCH, suspendSignal, SA_RESTART);
}

void ThreadImpl::librarySignals(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGABRT);
    sigaddset(set, SIGPIPE);
    sigaddset(set, SIGALRM);
    sigaddset(set, SIGWINCH); // unblocked again once the thread allows suspend
}

void ThreadImpl::blockLibrarySignals()
{
    sigset_t set;
    librarySignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace kvt
