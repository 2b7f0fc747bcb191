// relay/thread/atomiccounter.cpp -- kvt::AtomicCounter: an int whose every operation is atomic.
#include "relay/thread/atomiccounter.h"

namespace kvt {

namespace {
// Holds a system mutex for one operation.
class Hold {
public:
    // Locks in the constructor and unlocks in the destructor, so each operator's return expression
    // is evaluated while the mutex is still held.
    explicit Hold(pthread_mutex_t& m) : m_m(m) { pthread_mutex_lock(&m_m); }
    ~Hold() { pthread_mutex_unlock(&m_m); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t& m_m;
};
} // namespace

AtomicCounter::AtomicCounter(int initial) : m_counter(initial)
{
    pthread_mutex_init(&m_mutex, nullptr);
}

// Initialising the int from other goes through its non-const operator int(), hence the const_cast:
// the value is read under other's mutex, while this object gets a mutex of its own.
AtomicCounter::AtomicCounter(const AtomicCounter& other) : m_counter(const_cast<AtomicCounter&>(other))
{
    pthread_mutex_init(&m_mutex, nullptr);
}

AtomicCounter::~AtomicCounter()
{
    // No thread may be inside an operator when the counter is destroyed, since its mutex goes away
    // here.
    pthread_mutex_destroy(&m_mutex);
}

int AtomicCounter::operator++()
{
    Hold h(m_mutex);
    return ++m_counter;
}
int AtomicCounter::operator--()
{
    Hold h(m_mutex);
    return --m_counter;
}
int AtomicCounter::operator+=(int change)
{
    Hold h(m_mutex);
    return m_counter += change;
}
int AtomicCounter::operator-=(int change)
{
    Hold h(m_mutex);
    return m_counter -= change;
}
int AtomicCounter::operator+(int change)
{
    Hold h(m_mutex);
    return m_counter + change;
}
int AtomicCounter::operator-(int change)
{
    Hold h(m_mutex);
    return m_counter - change;
}
AtomicCounter::operator int()
{
    Hold h(m_mutex);
    return m_counter;
}
bool AtomicCounter::operator!()
{
    Hold h(m_mutex);
    return m_counter == 0;
}

// With the counter at 5, assigning 9 stores 9 and returns 5 in one locked step.
int AtomicCounter::operator=(int value) // NOLINT(misc-unconventional-assign-operator): an exchange by design
{
    Hold h(m_mutex);
    const int previous = m_counter;
    m_counter = value;
    return previous;
}

} // namespace kvt
