// relay/thread/systime.h -- kvt::SysTime: time functions serialised under one process-wide lock.
#pragma once

#include <ctime>
#include <sys/time.h>

namespace kvt {

class Mutex;

// Static helpers kept for callers that want one lock around every time conversion. "Now" in
// seconds is the process clock (relayclock::now()), so tests that pin the date see it here too.
class SysTime {
public:
    static time_t getTime(time_t* t = nullptr);
    static int getTimeOfDay(timeval* tv);
    // Convert *t into the caller's record; the result is tm, or null when the conversion fails.
    static tm* getLocalTime(const time_t* t, tm* result);
    static tm* getGMTTime(const time_t* t, tm* result);

    // The process-wide time lock (built before main, never destroyed).
    static Mutex& timeLock();
};

} // namespace kvt
