// relay/thread/atomiccounter.h -- kvt::AtomicCounter: an int whose every operation is atomic.
#pragma once

#include <pthread.h>

namespace kvt {

// An int under a system mutex of its own. Each operator is one atomic step; a read followed by a
// write is not (use the compound operators).
class AtomicCounter {
public:
    explicit AtomicCounter(int initial = 0);
    AtomicCounter(const AtomicCounter& other); // same value, own mutex
    ~AtomicCounter();
    AtomicCounter& operator=(const AtomicCounter&) = delete;

    int operator++();           // new value
    int operator--();           // new value
    int operator+=(int change); // new value
    int operator-=(int change); // new value
    int operator+(int change);  // sum, not stored
    int operator-(int change);  // difference, not stored
    operator int();
    // NOLINTNEXTLINE(misc-unconventional-assign-operator): an exchange by design
    int operator=(int value); // stores value, returns the previous one
    bool operator!();         // the value is 0

private:
    int m_counter;           // guarded by m_mutex
    pthread_mutex_t m_mutex; // a leaf lock
};

} // namespace kvt
