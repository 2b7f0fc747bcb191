// relay/thread/mutex.cpp -- kvt::Mutex, recursive per owning thread object.
#include "relay/thread/mutex.h"

#include "relay/thread/thread.h"

namespace kvt {

Mutex::Mutex(const char* name) : m_name(name)
{
    pthread_mutex_init(&m_mutex, nullptr);
}

Mutex::Mutex(const Mutex& other) : m_name(other.m_name)
{
    pthread_mutex_init(&m_mutex, nullptr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_mutex);
}

// Only the owner can find its own object in m_owner, and only the owner changes it or m_level;
// every other thread sees "not mine" and blocks on the system mutex.
void Mutex::enterMutex()
{
    Thread* self = Thread::get();
    if (m_owner.load() == self) {
        ++m_level;
        return;
    }
    pthread_mutex_lock(&m_mutex);
    m_owner.store(self);
    m_level = 1;
}

void Mutex::leaveMutex()
{
    if (m_owner.load() != Thread::get()) return;
    if (--m_level > 0) return;
    m_level = 0;
    m_owner.store(nullptr);
    pthread_mutex_unlock(&m_mutex);
}

bool Mutex::tryEnterMutex()
{
    Thread* self = Thread::get();
    if (m_owner.load() == self) {
        ++m_level;
        return true;
    }
    if (pthread_mutex_trylock(&m_mutex) != 0) return false;
    m_owner.store(self);
    m_level = 1;
    return true;
}

} // namespace kvt
