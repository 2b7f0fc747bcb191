// relay/session/usetracker.cpp -- CUseTracker: use tokens and the bounded wait for the last one.
#include "relay/session/usetracker.h"

#include "relay/thread/conditional.h"

#include <chrono>
#include <utility>

struct CUseTracker::State {
    // Its mutex guards users; signalled whenever users drops.
    kvt::Conditional changed;
    int users = 0;
};

// Counts one user from its making to its destruction.
class CUseTracker::Token {
public:
    explicit Token(std::shared_ptr<State> state) : m_state(std::move(state))
    {
        m_state->changed.enterMutex();
        ++m_state->users;
        m_state->changed.leaveMutex();
    }
    ~Token()
    {
        // Signalled under the mutex: a waiter that then sees no user may go on at once.
        m_state->changed.enterMutex();
        --m_state->users;
        m_state->changed.signal(true);
        m_state->changed.leaveMutex();
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

private:
    const std::shared_ptr<State> m_state;
};

CUseTracker::CUseTracker() : m_state(std::make_shared<State>()) {}

std::shared_ptr<void> CUseTracker::enter()
{
    return std::make_shared<Token>(m_state);
}

int CUseTracker::count() const
{
    m_state->changed.enterMutex();
    const int users = m_state->users;
    m_state->changed.leaveMutex();
    return users;
}

bool CUseTracker::waitUnused(unsigned long ms) const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    State& state = *m_state;
    state.changed.enterMutex();
    while (state.users > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        state.changed.wait(static_cast<unsigned long>(left), true);
    }
    const bool unused = state.users == 0;
    state.changed.leaveMutex();
    return unused;
}
