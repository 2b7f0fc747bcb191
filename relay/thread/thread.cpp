// relay/thread/thread.cpp -- kvt::Thread, kvt::MainThread and kvt::DummyThread, and the
// library's process-wide objects.
#include "relay/thread/thread.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include "relay/thread/mutex.h"
#include "relay/thread/posixthread.h"
#include "relay/thread/systime.h"
#include "relay/thread/threadimpl.h"
#include "relay/thread/threadkey.h"

namespace kvt {

std::atomic<Thread*> Thread::_main{nullptr};

namespace {

// AddressSanitizer's frames (red zones, the fake stack of escaping locals) take several times the
// stack of a normal build's; ThreadSanitizer's instrumented frames about twice (an answer nested to
// the SOAP reader's limit overflowed 512 KB there).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVT_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define KVT_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KVT_ADDRESS_SANITIZER)
const size_t kSanitizerStackFactor = 4;
#elif defined(__SANITIZE_THREAD__) || defined(KVT_THREAD_SANITIZER)
const size_t kSanitizerStackFactor = 2;
#else
const size_t kSanitizerStackFactor = 1;
#endif

// Holds a private record's state lock for one step.
class StateHold {
public:
    explicit StateHold(ThreadImpl* impl) : m_impl(impl) { pthread_mutex_lock(&m_impl->stateLock); }
    ~StateHold() { pthread_mutex_unlock(&m_impl->stateLock); }
    StateHold(const StateHold&) = delete;
    StateHold& operator=(const StateHold&) = delete;

private:
    ThreadImpl* m_impl;
};

// The main-thread object lives in static storage and is never destroyed: mutexes of other
// modules' static objects may look it up until the very end of the process.
MainThread& mainThreadObject()
{
    alignas(MainThread) static unsigned char storage[sizeof(MainThread)];
    static MainThread* object = new (storage) MainThread();
    return *object;
}

// The library's process-wide objects, built before main() in this order whatever order the
// translation units are initialised in (anyone reaching them earlier builds them on the spot):
// the thread key, the main-thread object (which installs the signal handlers), the timer lock
// and the time lock.
const bool g_processObjectsBuilt = [] {
    ThreadImpl::selfKey();
    Thread::get();
    PosixThread::timerLock();
    SysTime::timeLock();
    return true;
}();

} // namespace

Thread::Thread(bool isMain) : m_parent(nullptr), m_cancel(cancelDeferred), m_impl(new ThreadImpl)
{
    m_name[0] = '\0';
    m_impl->setType(ThreadImpl::typePlaceholder);
    m_impl->tid = pthread_self();
    ThreadImpl::setSelf(this);
    if (isMain) {
        _main.store(this);
        m_impl->setType(ThreadImpl::typeMain);
        ThreadImpl::installSignalHandlers();
    }
}

Thread::Thread(int /*priority*/, size_t stack)
    : m_parent(Thread::get()), m_cancel(cancelInitial), m_impl(new ThreadImpl)
{
    m_name[0] = '\0';
    if (m_parent->m_impl != nullptr) m_impl->exceptionMode = m_parent->m_impl->exceptionMode;
    const size_t size = effectiveStackSize(stack);
    if (size != 0) pthread_attr_setstacksize(&m_impl->attr, size);
}

size_t Thread::effectiveStackSize(size_t stack)
{
    if (stack == 0) return 0;
    stack *= kSanitizerStackFactor;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (stack < minimum) stack = minimum;
    return (stack + page - 1) / page * page;
}

Thread::Thread(const Thread& other) : m_parent(other.m_parent), m_cancel(cancelInitial), m_impl(new ThreadImpl)
{
    if (other.m_impl != nullptr) {
        int detachState = PTHREAD_CREATE_JOINABLE;
        pthread_attr_getdetachstate(&other.m_impl->attr, &detachState);
        pthread_attr_setdetachstate(&m_impl->attr, detachState);
        size_t stack = 0;
        pthread_attr_getstacksize(&other.m_impl->attr, &stack);
        pthread_attr_setstacksize(&m_impl->attr, stack);
        m_impl->exceptionMode = other.m_impl->exceptionMode;
    }
    setName(nullptr);
}

Thread::~Thread()
{
    terminate();
}

int Thread::create(bool detached, Semaphore* startSemaphore)
{
    // The new thread starts with the main thread's signals already blocked (no window before it
    // blocks them itself), and records itself only once this function has let go of the state lock.
    sigset_t blocked, previous;
    ThreadImpl::librarySignals(&blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    m_impl->detached = detached;
    pthread_attr_setdetachstate(&m_impl->attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    m_start = startSemaphore;
    pthread_t id{};
    const int rc = pthread_create(&id, &m_impl->attr, execHandler, this);
    if (rc == 0) {
        m_impl->tid = id;
        m_impl->started = true;
    } else {
        m_impl->detached = false;
        pthread_attr_setdetachstate(&m_impl->attr, PTHREAD_CREATE_JOINABLE);
        m_start = nullptr;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return rc;
}

int Thread::start(Semaphore* startSemaphore)
{
    if (m_impl == nullptr) return -1;
    Semaphore* release = nullptr;
    {
        StateHold hold(m_impl);
        if (!m_impl->started) return create(false, startSemaphore);
        release = m_start;
    }
    if (release == nullptr) return -1;
    release->post();
    return 0;
}

int Thread::detach(Semaphore* startSemaphore)
{
    if (m_impl == nullptr) return -1;
    Semaphore* release = nullptr;
    {
        StateHold hold(m_impl);
        if (!m_impl->started) {
            m_parent = nullptr;
            // After a successful create the object belongs to the new thread: touch nothing.
            return create(true, startSemaphore) == 0 ? 0 : -1;
        }
        // Only a thread still held before its body may become self-deleting: one already in its
        // body may be referred to by its owner.
        if (m_start == nullptr || m_impl->detached || m_impl->tid == 0) return -1;
        pthread_detach(m_impl->tid);
        m_impl->detached = true;
        pthread_attr_setdetachstate(&m_impl->attr, PTHREAD_CREATE_DETACHED);
        m_parent = nullptr;
        release = m_start;
    }
    release->post();
    return 0;
}

void* Thread::execHandler(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    ThreadImpl* impl = thread->m_impl;
    ThreadImpl::setSelf(thread);
    ThreadImpl::blockLibrarySignals();

    Semaphore* startSemaphore = nullptr;
    {
        StateHold hold(impl);
        impl->tid = pthread_self();
        startSemaphore = thread->m_start;
    }
    thread->setCancel(cancelInitial);
    thread->setSuspend(0);
    pthread_testcancel();
    if (startSemaphore != nullptr) {
        startSemaphore->wait();
        StateHold hold(impl);
        thread->m_start = nullptr;
    }

    pthread_cleanup_push(cleanupHandler, thread);
    thread->initial();
    if (thread->m_cancel.load() == cancelInitial) thread->setCancel(cancelDeferred);
    thread->run();
    thread->setCancel(cancelDisabled);
    pthread_cleanup_pop(0);

    thread->close();
    return nullptr;
}

void Thread::cleanupHandler(void* self)
{
    static_cast<Thread*>(self)->close();
}

// The end of a library thread, after run() returns, on cancellation and on exit(). Runs on the
// thread itself. A joinable object must not be touched after the running semaphore is posted
// (its owner may then join and destroy it); a detached one is deleted here.
void Thread::close()
{
    PosixThread* posix = m_impl->posix;
    if (posix != nullptr && PosixThread::_timer.load() == posix) posix->endTimer();
    setCancel(cancelDisabled);
    final();

    bool detached = false;
    {
        StateHold hold(m_impl);
        m_impl->joinId = m_impl->tid;
        m_impl->tid = 0;
        detached = m_impl->detached;
    }
    // The key never outlives the object: the key's destructor and the signal handlers must not
    // find a deleted thread.
    ThreadImpl::setSelf(nullptr);
    if (detached) {
        delete this;
        return;
    }
    m_running.post();
}

void Thread::terminate()
{
    if (m_impl == nullptr) return;
    const pthread_t self = pthread_self();
    pthread_t toJoin = 0;
    pthread_t toCancel = 0;
    Semaphore* release = nullptr;
    {
        StateHold hold(m_impl);
        if (m_impl->joinId != 0 && !pthread_equal(m_impl->joinId, self)) {
            toJoin = m_impl->joinId;
            m_impl->joinId = 0;
        } else if (m_impl->tid != 0 && !pthread_equal(m_impl->tid, self)) {
            toCancel = m_impl->tid;
            release = m_start;
            if (!m_impl->detached) toJoin = toCancel;
        }
    }
    if (toCancel != 0) {
        if (release != nullptr) release->post();
        pthread_cancel(toCancel);
    }
    if (toJoin != 0) pthread_join(toJoin, nullptr);

    delete m_impl;
    m_impl = nullptr;
}

void Thread::exit()
{
    if (m_impl == nullptr || m_impl->type() != ThreadImpl::typeOrdinary || !isThread()) return;
    setCancel(cancelDisabled);
    pthread_exit(nullptr);
}

void Thread::sync()
{
    exit();
}

void Thread::releaseRecord()
{
    delete m_impl;
    m_impl = nullptr;
}

bool Thread::isRunning() const
{
    if (m_impl == nullptr) return false;
    StateHold hold(m_impl);
    return m_impl->tid != 0;
}

bool Thread::isDetached() const
{
    if (m_impl == nullptr) return false;
    StateHold hold(m_impl);
    return m_impl->detached;
}

bool Thread::isThread() const
{
    if (m_impl == nullptr) return false;
    StateHold hold(m_impl);
    return m_impl->tid != 0 && pthread_equal(m_impl->tid, pthread_self());
}

void Thread::join()
{
    if (m_impl == nullptr || isThread()) return;
    {
        StateHold hold(m_impl);
        if (!m_impl->started || m_impl->detached) return;
    }
    m_running.wait();
    pthread_t toJoin = 0;
    {
        StateHold hold(m_impl);
        toJoin = m_impl->joinId;
        m_impl->joinId = 0;
    }
    if (toJoin != 0) pthread_join(toJoin, nullptr);
    m_running.post(); // further joins return at once
}

pthread_t Thread::getId() const
{
    if (m_impl == nullptr) return static_cast<pthread_t>(-1);
    StateHold hold(m_impl);
    return m_impl->tid;
}

void Thread::setName(const char* name)
{
    if (name == nullptr)
        // NOLINTNEXTLINE(cert-err33-c): a name is cut to the buffer
        snprintf(m_name, sizeof m_name, "%lu", static_cast<unsigned long>(getId()));
    else
        snprintf(m_name, sizeof m_name, "%s", name); // NOLINT(cert-err33-c): a name is cut to the buffer
}

void Thread::suspend()
{
    if (m_impl == nullptr || (m_impl->flags.load() & ThreadImpl::suspendAllowed) == 0) return;
    if (m_impl->suspendCount.fetch_add(1) + 1 != 1) return;
    const pthread_t id = getId();
    if (id != 0) pthread_kill(id, SIGWINCH);
}

void Thread::resume()
{
    if (m_impl == nullptr || (m_impl->flags.load() & ThreadImpl::suspendAllowed) == 0) return;
    int count = m_impl->suspendCount.load();
    do {
        if (count <= 0) return; // never below 0
    } while (!m_impl->suspendCount.compare_exchange_weak(count, count - 1));
    if (count - 1 != 0) return;
    const pthread_t id = getId();
    if (id != 0) pthread_kill(id, SIGWINCH);
}

void Thread::setSuspend(int mode)
{
    if (m_impl == nullptr) return;
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    if (mode == 0) {
        m_impl->flags.fetch_or(ThreadImpl::suspendAllowed);
        pthread_sigmask(SIG_UNBLOCK, &winch, nullptr);
        return;
    }
    m_impl->flags.fetch_and(~static_cast<unsigned>(ThreadImpl::suspendAllowed));
    if (mode == 1) pthread_sigmask(SIG_BLOCK, &winch, nullptr);
}

void Thread::sleep(unsigned long ms)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

Thread* Thread::get()
{
    if (_main.load() == nullptr) return &mainThreadObject();
    Thread* self = static_cast<Thread*>(ThreadImpl::selfKey().getKey());
    if (self != nullptr) return self;
    return new DummyThread(); // stores itself in the key; the key deletes it with its thread
}

void Thread::yield()
{
    pthread_testcancel();
    sched_yield();
}

void Thread::testCancel()
{
    pthread_testcancel();
}

void Thread::setCancel(Cancel mode)
{
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > cancelDisabled) return;
    m_cancel.store(mode);
    if (!isThread()) return;
    int ignored = 0;
    switch (mode) {
    case cancelDeferred:
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &ignored);
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
        break;
    case cancelImmediate:
        // NOLINTNEXTLINE(concurrency-thread-canceltype-asynchronous): only a thread that asks for cancelImmediate
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &ignored);
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
        break;
    default:
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
        break;
    }
}

Thread::Cancel Thread::getCancel() const
{
    return static_cast<Cancel>(m_cancel.load());
}

void Thread::setException(Throw mode)
{
    Thread* self = get();
    if (self->m_impl != nullptr) self->m_impl->exceptionMode = mode;
}

Thread::Throw Thread::getException()
{
    Thread* self = get();
    return self->m_impl != nullptr ? static_cast<Throw>(self->m_impl->exceptionMode) : throwObject;
}

Thread::Cancel Thread::enterCancel()
{
    Thread* self = get();
    if (self == nullptr) return cancelInitial;
    const Cancel previous = self->getCancel();
    if (previous != cancelImmediate && previous != cancelDisabled) {
        self->setCancel(cancelImmediate);
        pthread_testcancel();
    }
    return previous;
}

void Thread::exitCancel(Cancel mode)
{
    Thread* self = get();
    if (self == nullptr || mode == self->getCancel()) return;
    pthread_testcancel();
    self->setCancel(mode);
}

MainThread::MainThread() : Thread(true) {}

// The main-thread object is never destroyed in practice; should it be, it only frees its record.
MainThread::~MainThread()
{
    releaseRecord();
}

DummyThread::DummyThread() : Thread(false) {}

DummyThread::~DummyThread()
{
    releaseRecord();
}

} // namespace kvt
