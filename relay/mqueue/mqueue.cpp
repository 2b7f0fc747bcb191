// relay/mqueue/mqueue.cpp -- the message queue file: header, slot lists, open/close and the
// blocking send and receive.
#include "relay/mqueue/mqueue.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace relaymq {

// The start of the queue file. Every field below is changed only under `mutex`.
// The mutex and condition variable are process-shared although the file never leaves the process:
// two handles of one queue map the file at two addresses, and only shared futexes wake across them.
struct QueueHeader {
    mq_attr attr;  // mq_flags is always 0 in the file
    long head;     // first queued slot, ordered by priority; 0 = none
    long freeList; // first free slot; 0 = none
    long receiversWaiting;
    int32_t notifyPid; // 0 = nobody registered
    int32_t handles;   // open handles; the last mq_close destroys mutex and cond
    struct sigevent notification;
    pthread_mutex_t mutex;
    // One condition for both directions: receivers wait while empty, senders while full. Every
    // change out of "empty" or "full" broadcasts, so no waiter of either kind misses its turn.
    pthread_cond_t cond;
};

namespace {

struct SlotHeader {
    long next; // next slot in its list; 0 = end
    long length;
    uint32_t priority;
    uint32_t pad;
};

const mq_attr kDefaultAttr = {0, 128, 1024, 0};
const size_t kPathSize = 128; // the file name with its terminator
const int kSetupChecks = 10;  // seconds an opener waits for another opener's set-up
const int kOpenAttempts = 10; // rounds of "create or open" while other openers remove the file

long roundUp8(long n)
{
    return (n + 7) & ~7L;
}

long slotsOffset()
{
    return roundUp8(static_cast<long>(sizeof(QueueHeader)));
}

long slotSize(long msgsize)
{
    return static_cast<long>(sizeof(SlotHeader)) + roundUp8(msgsize);
}

// File size for the attributes, or -1 when they are out of range or the size would overflow.
long fileSizeFor(const mq_attr& attr)
{
    if (attr.mq_maxmsg < 1 || attr.mq_msgsize < 1) return -1;
    const long maxLong = std::numeric_limits<long>::max();
    if (attr.mq_msgsize > maxLong / 2) return -1;
    const long slot = slotSize(attr.mq_msgsize);
    if (attr.mq_maxmsg > (maxLong - slotsOffset()) / slot) return -1;
    return slotsOffset() + attr.mq_maxmsg * slot;
}

// "/tmp" + name with '\' turned into '/'; false when it would not fit in kPathSize bytes.
bool buildPath(const char* name, char* path)
{
    const int n = std::snprintf(path, kPathSize, "/tmp%s", name);
    if (n < 0 || static_cast<size_t>(n) >= kPathSize) return false;
    for (char* p = path; *p; ++p) {
        if (*p == '\\') *p = '/';
    }
    return true;
}

char* base(QueueHeader* h)
{
    return reinterpret_cast<char*>(h);
}

// The slot at a list offset, or null when the offset does not name a slot of this file (a corrupt
// list must never make us read or write outside the mapping).
SlotHeader* slotAt(QueueHeader* h, long offset)
{
    const long slot = slotSize(h->attr.mq_msgsize);
    const long end = slotsOffset() + h->attr.mq_maxmsg * slot;
    if (offset < slotsOffset() || offset >= end || (offset - slotsOffset()) % slot != 0) return nullptr;
    return reinterpret_cast<SlotHeader*>(base(h) + offset);
}

char* slotData(SlotHeader* s)
{
    return reinterpret_cast<char*>(s) + sizeof(SlotHeader);
}

bool validHandle(mqd_t mq)
{
    if (mq == nullptr || mq == invalidQueue() || mq->magic != kQueueMagic) {
        errno = EBADF;
        return false;
    }
    return true;
}

// Holds the queue mutex for a scope; error() is the lock's failure, 0 when held.
class HeaderLock {
public:
    explicit HeaderLock(QueueHeader* h) : m_header(h), m_error(pthread_mutex_lock(&h->mutex)) {}
    ~HeaderLock()
    {
        if (m_error == 0) pthread_mutex_unlock(&m_header->mutex);
    }
    HeaderLock(const HeaderLock&) = delete;
    HeaderLock& operator=(const HeaderLock&) = delete;
    int error() const { return m_error; }

private:
    QueueHeader* m_header;
    int m_error;
};

int failWith(int error)
{
    errno = error;
    return -1;
}

mqd_t newHandle(QueueHeader* h, int handleFlags)
{
    mq_info* mq = new (std::nothrow) mq_info;
    if (mq == nullptr) return nullptr;
    mq->header = h;
    mq->magic = kQueueMagic;
    mq->flags = handleFlags;
    return mq;
}

int initSync(QueueHeader* h)
{
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    int rc = pthread_mutex_init(&h->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    if (rc != 0) return rc;
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    rc = pthread_cond_init(&h->cond, &ca);
    pthread_condattr_destroy(&ca);
    if (rc != 0) pthread_mutex_destroy(&h->mutex);
    return rc;
}

void initHeader(QueueHeader* h, const mq_attr& attr)
{
    h->attr = attr;
    h->attr.mq_flags = 0;
    h->attr.mq_curmsgs = 0;
    h->head = 0;
    h->receiversWaiting = 0;
    h->notifyPid = 0;
    h->handles = 1;
    std::memset(&h->notification, 0, sizeof(h->notification));
    const long slot = slotSize(attr.mq_msgsize);
    h->freeList = slotsOffset();
    for (long i = 0; i < attr.mq_maxmsg; ++i) {
        SlotHeader* s = reinterpret_cast<SlotHeader*>(base(h) + slotsOffset() + i * slot);
        s->next = i + 1 < attr.mq_maxmsg ? slotsOffset() + (i + 1) * slot : 0;
        s->length = 0;
        s->priority = 0;
        s->pad = 0;
    }
}

// Undoes a half-finished open and returns the invalid handle with errno = error.
mqd_t abandonOpen(int error, const char* createdPath, void* map, long mapSize, int fd)
{
    if (createdPath != nullptr) ::unlink(createdPath);
    if (map != MAP_FAILED && map != nullptr) ::munmap(map, static_cast<size_t>(mapSize));
    if (fd >= 0) ::close(fd);
    errno = error;
    return invalidQueue();
}

// Sizes, maps and sets up a new queue in fd, an empty file open for reading and writing, and closes
// fd. A named file (path not null) carries the owner-execute mark from its creation until the set-up is
// done, so that other openers wait instead of mapping a half-written header; it then gets mode, and
// is removed on failure.
mqd_t initQueue(int fd, const char* path, mode_t mode, const mq_attr& attr, int handleFlags)
{
    const long size = fileSizeFor(attr);
    if (size < 0) return abandonOpen(EINVAL, path, nullptr, 0, fd);
    if (::ftruncate(fd, size) != 0) return abandonOpen(errno, path, nullptr, 0, fd);
    void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return abandonOpen(errno, path, map, size, fd);
    QueueHeader* h = static_cast<QueueHeader*>(map);
    initHeader(h, attr);
    const int rc = initSync(h);
    if (rc != 0) return abandonOpen(rc, path, map, size, fd);
    mqd_t mq = newHandle(h, handleFlags);
    if (mq == nullptr) {
        pthread_cond_destroy(&h->cond);
        pthread_mutex_destroy(&h->mutex);
        return abandonOpen(ENOMEM, path, map, size, fd);
    }
    if (path != nullptr && ::fchmod(fd, mode) != 0) {
        const int error = errno;
        delete mq;
        pthread_cond_destroy(&h->cond);
        pthread_mutex_destroy(&h->mutex);
        return abandonOpen(error, path, map, size, fd);
    }
    ::close(fd);
    return mq;
}

// Creates a new queue file; exists is set when the name is taken.
mqd_t createQueue(const char* path, int oflag, mode_t mode, const mq_attr& attr, int handleFlags, bool& exists)
{
    exists = false;
    const int flags = (oflag & ~O_ACCMODE) | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::open(path, flags, mode | S_IXUSR);
    if (fd < 0) {
        exists = errno == EEXIST;
        return invalidQueue();
    }
    return initQueue(fd, path, mode, attr, handleFlags);
}

// Waits out another opener's set-up (owner-execute bit). 0 when finished; ENOENT when the file was
// removed meanwhile; ETIMEDOUT after kSetupChecks seconds; else the fstat error.
int waitForSetup(int fd, struct stat& st)
{
    for (int check = 0; check < kSetupChecks; ++check) {
        if (::fstat(fd, &st) != 0) return errno;
        if (st.st_nlink == 0) return ENOENT;
        if ((st.st_mode & S_IXUSR) == 0) return 0;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return ETIMEDOUT;
}

// Opens a queue file that another call created. Symbolic links are refused (ELOOP), and so is a
// file whose size does not match its own header. vanished is set when the file is gone.
mqd_t openExisting(const char* path, int handleFlags, bool& vanished)
{
    vanished = false;
    const int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        vanished = errno == ENOENT;
        return invalidQueue();
    }
    struct stat st;
    const int rc = waitForSetup(fd, st);
    if (rc != 0) {
        vanished = rc == ENOENT;
        return abandonOpen(rc, nullptr, nullptr, 0, fd);
    }
    if (!S_ISREG(st.st_mode) || st.st_size < slotsOffset()) return abandonOpen(EINVAL, nullptr, nullptr, 0, fd);
    const long size = static_cast<long>(st.st_size);
    void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return abandonOpen(errno, nullptr, map, size, fd);
    QueueHeader* h = static_cast<QueueHeader*>(map);
    if (fileSizeFor(h->attr) != size) return abandonOpen(EINVAL, nullptr, map, size, fd);
    mqd_t mq = newHandle(h, handleFlags);
    if (mq == nullptr) return abandonOpen(ENOMEM, nullptr, map, size, fd);
    {
        HeaderLock lock(h);
        if (lock.error() != 0) {
            delete mq;
            return abandonOpen(lock.error(), nullptr, map, size, fd);
        }
        ++h->handles;
    }
    ::close(fd);
    return mq;
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Removes the caller's registration; the queue mutex is held.
void dropOwnNotification(QueueHeader* h)
{
    if (h->notifyPid != 0 && h->notifyPid == ::getpid()) {
        h->notifyPid = 0;
        std::memset(&h->notification, 0, sizeof(h->notification));
    }
}

} // namespace

mqd_t mq_open(const char* name, int oflag, mode_t mode, const mq_attr* attr)
{
    char path[kPathSize];
    if (name == nullptr) {
        errno = EINVAL;
        return invalidQueue();
    }
    if (!buildPath(name, path)) {
        errno = ENAMETOOLONG;
        return invalidQueue();
    }
    const int handleFlags = oflag & O_NONBLOCK;
    oflag &= ~O_NONBLOCK;
    const bool create = (oflag & O_CREAT) != 0;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (create) {
            bool exists = false;
            mqd_t mq = createQueue(path, oflag, mode & ~S_IXUSR, attr ? *attr : kDefaultAttr, handleFlags, exists);
            if (!exists) return mq;
            if (oflag & O_EXCL) {
                errno = EEXIST;
                return invalidQueue();
            }
        }
        bool vanished = false;
        mqd_t mq = openExisting(path, handleFlags, vanished);
        if (!vanished || !create) return mq;
    }
    errno = ENOENT;
    return invalidQueue();
}

mqd_t mq_open_unnamed(int oflag, const mq_attr* attr)
{
    // MFD_CLOEXEC: a program the process runs must not inherit the queue's memory.
    const int fd = ::memfd_create("relaymq", MFD_CLOEXEC);
    if (fd < 0) return invalidQueue();
    return initQueue(fd, nullptr, 0, attr ? *attr : kDefaultAttr, oflag & O_NONBLOCK);
}

int mq_close(mqd_t mq)
{
    if (!validHandle(mq)) return -1;
    QueueHeader* h = mq->header;
    bool last = false;
    {
        HeaderLock lock(h);
        if (lock.error() != 0) return failWith(lock.error());
        dropOwnNotification(h);
        last = --h->handles <= 0;
    }
    if (last) {
        pthread_cond_destroy(&h->cond);
        pthread_mutex_destroy(&h->mutex);
    }
    const long size = fileSizeFor(h->attr);
    mq->magic = 0;
    delete mq;
    if (::munmap(h, static_cast<size_t>(size)) != 0) return -1;
    return 0;
}

int mq_unlink(const char* name)
{
    char path[kPathSize];
    if (name == nullptr) return failWith(EINVAL);
    if (!buildPath(name, path)) return failWith(ENAMETOOLONG);
    return ::unlink(path) == 0 ? 0 : -1;
}

int mq_send(mqd_t mq, const char* data, size_t length, unsigned priority)
{
    if (!validHandle(mq)) return -1;
    QueueHeader* h = mq->header;
    HeaderLock lock(h);
    if (lock.error() != 0) return failWith(lock.error());
    if (length > static_cast<size_t>(h->attr.mq_msgsize)) return failWith(EMSGSIZE);
    while (h->attr.mq_curmsgs >= h->attr.mq_maxmsg) {
        if (mq->flags & O_NONBLOCK) return failWith(EAGAIN);
        const int rc = pthread_cond_wait(&h->cond, &h->mutex);
        if (rc != 0) return failWith(rc);
    }
    const bool wasEmpty = h->attr.mq_curmsgs == 0;
    if (wasEmpty && h->notifyPid != 0 && h->receiversWaiting == 0) {
        h->notifyPid = 0;
        std::memset(&h->notification, 0, sizeof(h->notification));
    }
    SlotHeader* slot = slotAt(h, h->freeList);
    if (slot == nullptr) {
        // NOLINTNEXTLINE(cert-err33-c): stderr is the last resort
        std::fprintf(stderr, "mq_send: curmsgs = %ld; free = 0", h->attr.mq_curmsgs);
        return failWith(EIO);
    }
    const long slotOffset = h->freeList;
    slot->priority = priority;
    slot->length = static_cast<long>(length);
    if (length > 0) std::memcpy(slotData(slot), data, length);
    h->freeList = slot->next;

    // Before the first message of lower priority: equal priorities keep their order of sending.
    long prev = 0;
    long cur = h->head;
    while (cur != 0) {
        SlotHeader* s = slotAt(h, cur);
        if (s == nullptr || s->priority < priority) break;
        prev = cur;
        cur = s->next;
    }
    slot->next = cur;
    if (prev == 0) {
        h->head = slotOffset;
    } else {
        slotAt(h, prev)->next = slotOffset;
    }
    ++h->attr.mq_curmsgs;
    if (wasEmpty) pthread_cond_broadcast(&h->cond);
    return 0;
}

ssize_t mq_receive(mqd_t mq, char* buffer, size_t size, unsigned* priority)
{
    if (!validHandle(mq)) return -1;
    QueueHeader* h = mq->header;
    HeaderLock lock(h);
    if (lock.error() != 0) return failWith(lock.error());
    if (size < static_cast<size_t>(h->attr.mq_msgsize)) return failWith(EMSGSIZE);
    while (h->attr.mq_curmsgs == 0) {
        if (mq->flags & O_NONBLOCK) return failWith(EAGAIN);
        ++h->receiversWaiting;
        const int rc = pthread_cond_wait(&h->cond, &h->mutex);
        --h->receiversWaiting;
        if (rc != 0) return failWith(rc);
    }
    SlotHeader* slot = slotAt(h, h->head);
    if (slot == nullptr || slot->length < 0 || slot->length > h->attr.mq_msgsize) {
        // NOLINTNEXTLINE(cert-err33-c): stderr is the last resort
        std::fprintf(stderr, "mq_receive: curmsgs = %ld; head = 0", h->attr.mq_curmsgs);
        std::abort();
    }
    const bool wasFull = h->attr.mq_curmsgs >= h->attr.mq_maxmsg;
    const long slotOffset = h->head;
    const long length = slot->length;
    std::memcpy(buffer, slotData(slot), static_cast<size_t>(length));
    if (priority != nullptr) *priority = slot->priority;
    h->head = slot->next;
    slot->next = h->freeList;
    h->freeList = slotOffset;
    --h->attr.mq_curmsgs;
    if (wasFull) pthread_cond_broadcast(&h->cond);
    return length;
}

int mq_getattr(mqd_t mq, mq_attr* attr)
{
    if (!validHandle(mq)) return -1;
    if (attr == nullptr) return failWith(EINVAL);
    QueueHeader* h = mq->header;
    HeaderLock lock(h);
    if (lock.error() != 0) return failWith(lock.error());
    *attr = h->attr;
    attr->mq_flags = mq->flags;
    return 0;
}

int mq_setattr(mqd_t mq, const mq_attr* newAttr, mq_attr* oldAttr)
{
    if (!validHandle(mq)) return -1;
    if (newAttr == nullptr) return failWith(EINVAL);
    QueueHeader* h = mq->header;
    HeaderLock lock(h);
    if (lock.error() != 0) return failWith(lock.error());
    if (oldAttr != nullptr) {
        *oldAttr = h->attr;
        oldAttr->mq_flags = mq->flags;
    }
    mq->flags = (newAttr->mq_flags & O_NONBLOCK) ? O_NONBLOCK : 0;
    return 0;
}

int mq_notify(mqd_t mq, const struct sigevent* notification)
{
    if (!validHandle(mq)) return -1;
    QueueHeader* h = mq->header;
    HeaderLock lock(h);
    if (lock.error() != 0) return failWith(lock.error());
    if (notification == nullptr) {
        dropOwnNotification(h);
        return 0;
    }
    if (h->notifyPid != 0 && processAlive(h->notifyPid)) return failWith(EBUSY);
    h->notifyPid = static_cast<int32_t>(::getpid());
    h->notification = *notification;
    return 0;
}

} // namespace relaymq
