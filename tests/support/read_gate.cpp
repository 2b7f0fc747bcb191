// tests/support/read_gate.cpp -- ReadGate over fanotify permission events.
#include "support/read_gate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>
#include <utility>

namespace readgate {

// Each setup step that fails records its reason in m_error and returns before the thread starts,
// so available() turns false and the destructor closes only the descriptors already opened.
ReadGate::ReadGate(const std::string& path, std::function<void()> onFirstRead) : m_onFirstRead(std::move(onFirstRead))
{
    // Permission events such as FAN_ACCESS_PERM need a content-class group; each event then
    // carries a read-only descriptor of the file read.
    m_fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (m_fanotify < 0) {
        m_error = std::string("fanotify_init: ") + std::strerror(errno);
        return;
    }
    if (::fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
        m_error = std::string("fanotify_mark ") + path + ": " + std::strerror(errno);
        return;
    }
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0) {
        m_error = std::string("eventfd: ") + std::strerror(errno);
        return;
    }
    // The thread starts only once both descriptors exist, so serve() never polls an unset one.
    m_thread = std::thread([this] { serve(); });
}

// Closing the fanotify descriptor lets any read still waiting go on.
ReadGate::~ReadGate()
{
    // A thread that never started has nothing to stop; otherwise the eventfd is made readable, and
    // serve() sees it on its next poll and returns.
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    if (m_stop >= 0) ::close(m_stop);
    if (m_fanotify >= 0) ::close(m_fanotify);
}

void ReadGate::serve()
{
    // Aligned so that the buffer can be read as a sequence of fanotify_event_metadata records.
    alignas(fanotify_event_metadata) char events[4096];
    for (;;) {
        pollfd watched[2] = {{m_fanotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop is checked before any events are read, so serving ends even while reads are
        // still queued.
        if ((watched[1].revents & POLLIN) != 0) return;
        const ssize_t length = ::read(m_fanotify, events, sizeof events);
        if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file, a read error or an unknown event version ends the thread.
        if (length <= 0 || !answer(events, length)) return;
    }
}

bool ReadGate::answer(const char* events, long length)
{
    const auto* event = reinterpret_cast<const fanotify_event_metadata*>(events);
    for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
        if (event->vers != FANOTIFY_METADATA_VERSION) return false;
        if ((event->mask & FAN_ACCESS_PERM) != 0) {
            // m_fired is set only after the callback returns, and the answer is written after
            // that, so the first read stays blocked for as long as onFirstRead runs.
            if (!m_fired) {
                m_onFirstRead();
                m_fired = true;
            }
            const fanotify_response allow{event->fd, FAN_ALLOW};
            (void)!::write(m_fanotify, &allow, sizeof allow);
        }
        // Every event brings its own open descriptor of the file, which must be closed here
        // whether or not it was answered.
        if (event->fd >= 0) ::close(event->fd);
    }
    return true;
}

} // namespace readgate
