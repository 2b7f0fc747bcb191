// relay/thread/threadkey.cpp -- kvt::ThreadKey: one thread-specific value per thread.
#include "relay/thread/threadkey.h"

namespace kvt {

ThreadKey::ThreadKey(void (*destructor)(void*))
{
    m_valid = pthread_key_create(&m_key, destructor) == 0;
}

ThreadKey::~ThreadKey()
{
    // Only a key that was made is deleted. Deleting it does not call the destructor for values
    // that threads still hold.
    if (m_valid) pthread_key_delete(m_key);
}

void* ThreadKey::getKey() const
{
    return m_valid ? pthread_getspecific(m_key) : nullptr;
}

void ThreadKey::setKey(void* value)
{
    // Any failure of pthread_setspecific is dropped, so the caller cannot tell whether the value
    // was stored.
    if (m_valid) pthread_setspecific(m_key, value);
}

} // namespace kvt
