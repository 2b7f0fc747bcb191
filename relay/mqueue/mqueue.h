// relay/mqueue/mqueue.h -- message queues with the POSIX mq_* interface, kept in a memory-mapped file:
// a named one under /tmp, or one without a name (the threaded logger's). The functions live in
// namespace relaymq so that they never collide with the C library's own mq_* functions and types.
#pragma once

#include <csignal>
#include <cstddef>
#include <sys/types.h>

namespace relaymq {

// Queue attributes. Only O_NONBLOCK has a meaning in mq_flags.
struct mq_attr {
    long mq_flags;
    long mq_maxmsg;
    long mq_msgsize;
    long mq_curmsgs;
};

struct QueueHeader;

// What mq_open hands out and mq_close frees. Every operation refuses (EBADF) a handle whose magic
// number is not kQueueMagic; mq_close clears it before the handle is freed.
struct mq_info {
    QueueHeader* header;
    long magic;
    int flags; // O_NONBLOCK only: each handle blocks or not on its own
};

using mqd_t = mq_info*;

constexpr long kQueueMagic = 0x98765432;

// The handle value of "no queue", as mq_open returns it on failure.
inline mqd_t invalidQueue()
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the failure value the mq_open interface defines
    return reinterpret_cast<mqd_t>(-1);
}

// Opens (with O_CREAT, creates) the queue "name", kept in the file "/tmp" + name ('\' read as '/').
// mode and attr count only when the queue is created; a null attr means {0, 128, 1024, 0}.
// An existing queue file is never reached through a symbolic link. Returns the handle, or
// invalidQueue() with errno set.
mqd_t mq_open(const char* name, int oflag, mode_t mode = 0, const mq_attr* attr = nullptr);

// Creates a queue that has no name in any file system: its file is anonymous memory (memfd), so
// nothing of it is left behind however the process ends, kill -9 included. Only the handle reaches
// it; a forked child's copy of the handle reaches the same queue, and a program the process runs
// does not inherit it. oflag counts only for O_NONBLOCK; attr as for mq_open. Returns the handle, or
// invalidQueue() with errno set.
mqd_t mq_open_unnamed(int oflag, const mq_attr* attr = nullptr);

// Releases the handle; the file stays until mq_unlink. 0, or -1 with errno.
int mq_close(mqd_t mq);

// Removes the queue's file. 0, or -1 with errno.
int mq_unlink(const char* name);

// Queues length bytes with the given priority (higher first, equal priorities in order of sending).
// A full queue waits, or fails with EAGAIN on a non-blocking handle. 0, or -1 with errno.
int mq_send(mqd_t mq, const char* data, size_t length, unsigned priority);

// Takes the first queued message into buffer, which must hold the queue's maximum message size.
// An empty queue waits, or fails with EAGAIN on a non-blocking handle. Returns the message's length,
// or -1 with errno.
ssize_t mq_receive(mqd_t mq, char* buffer, size_t size, unsigned* priority);

// The handle's flags with the queue's limits and current count. 0, or -1 with errno.
int mq_getattr(mqd_t mq, mq_attr* attr);

// Gives the current attributes in oldAttr (when not null), then takes the handle's O_NONBLOCK flag
// from newAttr; nothing else changes. 0, or -1 with errno.
int mq_setattr(mqd_t mq, const mq_attr* newAttr, mq_attr* oldAttr);

// Registers the calling process for notification (EBUSY while another live process is registered),
// or with null removes the caller's registration. 0, or -1 with errno.
int mq_notify(mqd_t mq, const struct sigevent* notification);

} // namespace relaymq
