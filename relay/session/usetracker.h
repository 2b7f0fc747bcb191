// relay/session/usetracker.h -- CUseTracker: counts the objects that still use something its owner
// is about to destroy, and lets the owner wait, for a bounded time, until the last one has gone.
#pragma once

#include <memory>

// The owner hands each user a token and keeps the tracker; a use lasts until the last copy of its
// token is destroyed. Tokens share the counting state with the tracker, so they may outlive it
// (an owner that gave up waiting can still be destroyed). Any thread.
class CUseTracker {
public:
    CUseTracker();

    // A token for one more user.
    std::shared_ptr<void> enter();
    // Users whose token still lives.
    int count() const;
    // Waits up to ms milliseconds until no user is left; true when none is. Everything a user did
    // before its token went is then visible to the caller.
    bool waitUnused(unsigned long ms) const;

private:
    struct State;
    class Token;

    std::shared_ptr<State> m_state;
};
