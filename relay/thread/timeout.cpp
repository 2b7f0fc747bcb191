// relay/thread/timeout.cpp -- absolute deadlines for timed waits.
#include "relay/thread/timeout.h"

#include <sys/time.h>

#include "relay/thread/systime.h"

namespace kvt {

timespec* getTimeout(timespec* ts, unsigned long ms)
{
    static timespec shared;
    if (ts == nullptr) ts = &shared;

    timeval now{};
    SysTime::getTimeOfDay(&now);
    // Sub-millisecond precision of the current time is dropped; ms below 1000 after the carry.
    const unsigned long totalMs = ms + static_cast<unsigned long>(now.tv_usec) / 1000;
    ts->tv_sec = now.tv_sec + static_cast<time_t>(totalMs / 1000);
    ts->tv_nsec = static_cast<long>(totalMs % 1000) * 1000000L;
    return ts;
}

timespec getMonotonicTimeout(unsigned long ms)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(ms / 1000);
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace kvt
