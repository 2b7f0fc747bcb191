// relay/thread/threadkey.h -- kvt::ThreadKey: one thread-specific value per thread.
#pragma once

#include <pthread.h>

namespace kvt {

// A system thread-specific key. The optional destructor function is called with a thread's
// non-null value when that thread ends. A key that could not be made stays invalid: reads give
// null and writes do nothing.
class ThreadKey {
public:
    explicit ThreadKey(void (*destructor)(void*) = nullptr);
    virtual ~ThreadKey();
    ThreadKey(const ThreadKey&) = delete;
    ThreadKey& operator=(const ThreadKey&) = delete;

    void* getKey() const;
    void setKey(void* value);
    bool isValid() const { return m_valid; }

private:
    pthread_key_t m_key;
    bool m_valid;
};

} // namespace kvt
