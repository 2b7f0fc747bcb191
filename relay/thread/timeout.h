// relay/thread/timeout.h -- absolute deadlines for timed waits.
#pragma once

#include <ctime>

namespace kvt {

// The wall-clock deadline now + ms (for waits on CLOCK_REALTIME). The nanoseconds are always
// below one second. With ts null a static record is filled and returned (not thread-safe: pass
// your own record from threads).
timespec* getTimeout(timespec* ts, unsigned long ms);

// The deadline now + ms on the monotonic clock; the library's own timed waits use it.
timespec getMonotonicTimeout(unsigned long ms);

} // namespace kvt
