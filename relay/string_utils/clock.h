// relay/string_utils/clock.h -- the one source of "now" for the whole process. Everything that
// depends on the current date (CDAnet date checks, ages, time stamps) reads it here, so that tests
// can pin the date and their fixtures never age.
#pragma once

#include <ctime>

namespace relayclock {

// Seconds since the epoch: the pinned time when one is set, else the system clock. Thread-safe.
time_t now();

// Pins "now" to t for every thread until resetNow() is called.
void setNow(time_t t);

// Goes back to the system clock.
void resetNow();

// Pins "now" for the lifetime of the object (tests).
class ScopedNow {
public:
    explicit ScopedNow(time_t t) { setNow(t); }
    ~ScopedNow() { resetNow(); }
    ScopedNow(const ScopedNow&) = delete;
    ScopedNow& operator=(const ScopedNow&) = delete;
};

} // namespace relayclock
