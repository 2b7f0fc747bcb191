// relay/thread/systime.cpp -- kvt::SysTime: time functions serialised under one process-wide lock.
#include "relay/thread/systime.h"

#include "relay/string_utils/clock.h"
#include "relay/thread/mutex.h"

namespace kvt {

Mutex& SysTime::timeLock()
{
    // Never destroyed: static objects of other modules may still read the time during exit.
    static Mutex* lock = new Mutex("SysTime::timeLock");
    return *lock;
}

time_t SysTime::getTime(time_t* t)
{
    MutexLock lock(timeLock());
    const time_t now = relayclock::now();
    if (t != nullptr) *t = now;
    return now;
}

int SysTime::getTimeOfDay(timeval* tv)
{
    MutexLock lock(timeLock());
    return gettimeofday(tv, nullptr);
}

tm* SysTime::getLocalTime(const time_t* t, tm* result)
{
    MutexLock lock(timeLock());
    return localtime_r(t, result);
}

tm* SysTime::getGMTTime(const time_t* t, tm* result)
{
    MutexLock lock(timeLock());
    return gmtime_r(t, result);
}

} // namespace kvt
