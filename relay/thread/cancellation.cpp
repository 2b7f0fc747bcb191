// relay/thread/cancellation.cpp -- kvt::Cancellation: a scope with its own cancellation mode.
#include "relay/thread/cancellation.h"

namespace kvt {

Cancellation::Cancellation(Thread::Cancel mode)
{
    Thread* self = Thread::get();
    m_previous = self->getCancel();
    self->setCancel(mode);
}

Cancellation::~Cancellation()
{
    Thread::get()->setCancel(m_previous);
}

} // namespace kvt
