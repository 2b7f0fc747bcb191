// relay/thread/mutexcounter.cpp -- kvt::MutexCounter: an int counter under its own kvt::Mutex.
#include "relay/thread/mutexcounter.h"

namespace kvt {

MutexCounter::MutexCounter(int initial, const char* name) : Mutex(name), m_counter(initial) {}

MutexCounter::MutexCounter(const MutexCounter& other) : Mutex(other), m_counter(0)
{
    MutexLock lock(const_cast<MutexCounter&>(other));
    m_counter = other.m_counter;
}

int MutexCounter::operator++()
{
    MutexLock lock(*this);
    return m_counter++;
}

int MutexCounter::operator--()
{
    int value = 0;
    {
        MutexLock lock(*this);
        if (m_counter == 0) return 0;
        value = --m_counter;
    }
    // Thrown outside the lock, so the catcher may use the counter at once.
    if (value == 0) throw MutexCounter(0, getName());
    return value;
}

int MutexCounter::value()
{
    MutexLock lock(*this);
    return m_counter;
}

} // namespace kvt
