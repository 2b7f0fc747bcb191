// driver/attemptdeadline.cpp -- the overall deadline of one SOAP attempt and the waits that see it.
#include "driver/attemptdeadline.h"

#include "driver/soap/binding.h"

#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

using Clock = CAttemptDeadline::Clock;

// gSOAP's time-out convention: seconds when positive, microseconds when negative, 0 for none.
Clock::duration fromSoapTimeout(int timeout)
{
    if (timeout > 0) return std::chrono::seconds(timeout);
    return std::chrono::microseconds(-static_cast<long long>(timeout));
}

// At least one microsecond (0 would mean no limit), at most what an int holds; rounded up, so that
// a wait it limits ends at or after the moment it was computed for.
int toSoapTimeout(Clock::duration left)
{
    const long long us = std::chrono::ceil<std::chrono::microseconds>(left).count();
    if (us <= 1) return -1;
    if (us <= INT_MAX) return -static_cast<int>(us);
    const long long seconds = us / 1000000;
    return seconds >= INT_MAX ? INT_MAX : static_cast<int>(seconds);
}

int pollMilliseconds(Clock::duration wait)
{
    const long long ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, CAttemptDeadline::kSlice.count()));
}

} // namespace

CAttemptDeadline::CAttemptDeadline(CSoapStop& stop) : m_stop(stop) {}

void CAttemptDeadline::begin(Clock::duration budget)
{
    m_active = true;
    m_deadline = Clock::now() + budget;
    m_ended = End::None;
    m_receiveTimedOut = false;
}

CAttemptDeadline::End CAttemptDeadline::finish()
{
    const End ended = m_ended;
    m_active = false;
    m_ended = End::None;
    m_receiveTimedOut = false;
    return ended;
}

CAttemptDeadline::End CAttemptDeadline::check()
{
    if (!m_active || m_ended != End::None) return m_ended;
    // The stop first: its first sight is the moment its grace counts from.
    const Clock::time_point cutOff = m_stop.cutOff();
    const Clock::time_point now = Clock::now();
    if (now >= cutOff)
        m_ended = End::Stop;
    else if (now >= m_deadline)
        m_ended = End::Deadline;
    return m_ended;
}

Clock::time_point CAttemptDeadline::endsAt()
{
    return std::min(m_deadline, m_stop.cutOff());
}

int CAttemptDeadline::boundTimeout(int configured)
{
    if (!m_active) return configured;
    const Clock::time_point end = endsAt(); // first: a stop first seen here counts from now
    const Clock::duration left = end - Clock::now();
    if (configured != 0 && fromSoapTimeout(configured) <= left) return configured;
    return toSoapTimeout(left);
}

CAttemptDeadline::Wait CAttemptDeadline::waitReady(int fd, short events, int idleLimit)
{
    const bool limited = idleLimit != 0;
    const Clock::time_point idleAt = Clock::now() + fromSoapTimeout(idleLimit);
    for (;;) {
        if (check() != End::None) return Wait::Ended;
        const Clock::time_point now = Clock::now();
        if (limited && now >= idleAt) return Wait::Idle;
        Clock::duration wait = m_active ? endsAt() - now : Clock::duration(kSlice);
        if (limited) wait = std::min(wait, idleAt - now);
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, pollMilliseconds(wait));
        if (rc > 0) return Wait::Ready;
        if (rc < 0 && errno != EINTR) return Wait::Failed;
    }
}

size_t CAttemptDeadline::receive(struct soap* context, char* buffer, size_t length,
                                 size_t (*forward)(struct soap*, char*, size_t))
{
    m_connectionEnded = false;
    // gSOAP reads on after a 0 (the rest of an HTTP head, say): each read would wait the time-out anew.
    if (m_receiveTimedOut) return receiveTimedOut(context);
    const int configured = context->recv_timeout;
    const bool limited = configured != 0;
    const Clock::time_point idleAt = Clock::now() + fromSoapTimeout(configured);
    for (;;) {
        // Bytes the TLS layer holds already, decrypted or not, need no wait on the socket.
        const bool buffered = context->ssl != nullptr && SSL_has_pending(context->ssl) == 1;
        if (!buffered && soap_valid_socket(context->socket)) {
            const int idleLeft = limited ? toSoapTimeout(idleAt - Clock::now()) : 0;
            switch (waitReady(context->socket, POLLIN, idleLeft)) {
            case Wait::Ready:
            case Wait::Failed: // forward reports the socket's error
                break;
            case Wait::Idle:
                return receiveTimedOut(context);
            case Wait::Ended:
                abandon(context);
                return 0;
            }
        }
        // One slice: a TLS record that comes a byte at a time keeps forward waiting inside it.
        const Clock::time_point end = endsAt();
        Clock::time_point sliceEnd = std::min(Clock::now() + Clock::duration(kSlice), end);
        if (limited) sliceEnd = std::min(sliceEnd, idleAt);
        size_t n = 0;
        {
            context->recv_timeout = toSoapTimeout(sliceEnd - Clock::now());
            n = forward(context, buffer, length);
            context->recv_timeout = configured;
        }
        // Bytes, an error, or an end that came before the slice was over: the connection's answer.
        if (n != 0 || context->errnum != 0 || Clock::now() < sliceEnd) {
            m_connectionEnded = n == 0;
            return n;
        }
        if (check() != End::None) {
            abandon(context);
            return 0;
        }
        if (limited && Clock::now() >= idleAt) return receiveTimedOut(context);
    }
}

size_t CAttemptDeadline::receiveTimedOut(struct soap* context)
{
    m_receiveTimedOut = true;
    context->errnum = 0;
    abandon(context);
    return 0;
}

void CAttemptDeadline::abandon(struct soap* context)
{
    if (context->ssl != nullptr) SSL_set_quiet_shutdown(context->ssl, 1);
}
