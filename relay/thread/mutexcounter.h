// relay/thread/mutexcounter.h -- kvt::MutexCounter: an int counter under its own kvt::Mutex.
#pragma once

#include "relay/thread/mutex.h"

namespace kvt {

// A counter shared by threads, for reference counts. Counting down to 0 throws a copy of the
// counter (its value then 0) so that the last releaser can tell; the mutex is left before the throw.
class MutexCounter : public Mutex {
public:
    explicit MutexCounter(int initial = 0, const char* name = nullptr);
    MutexCounter(const MutexCounter& other); // same value, a fresh free mutex

    // Counts up; returns the value before the increment.
    int operator++();
    // At 0 does nothing and returns 0; otherwise counts down and returns the new value, and when
    // that is 0 throws a copy of the counter (MutexCounter, by value).
    int operator--();

    int value();

private:
    int m_counter; // guarded by the mutex this class is
};

} // namespace kvt
