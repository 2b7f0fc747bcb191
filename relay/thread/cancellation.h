// relay/thread/cancellation.h -- kvt::Cancellation: a scope with its own cancellation mode.
#pragma once

#include "relay/thread/thread.h"

namespace kvt {

// Sets the calling thread's cancellation mode for the scope and restores the previous one at its end.
class Cancellation {
public:
    explicit Cancellation(Thread::Cancel mode);
    ~Cancellation();
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

private:
    Thread::Cancel m_previous;
};

} // namespace kvt
