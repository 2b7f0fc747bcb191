// tests/support/eventually.h -- waiting in a test for what another thread or process does: the one
// way our tests wait, instead of a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

// True as soon as predicate() holds, false when it still does not after window. The window is the
// bound a loaded machine must stay within; a pass does not wait for it.
template <class Predicate, class Rep, class Period>
bool eventually(Predicate&& predicate, std::chrono::duration<Rep, Period> window)
{
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // short against any window
    }
    return true;
}

// The negative window: true when predicate() never held during window, which is always waited out.
// A slow machine can only make it pass more easily (it looks less often), never fail wrongly; a
// test that uses it checks that something does not happen too early.
template <class Predicate, class Rep, class Period>
bool staysFalseFor(Predicate&& predicate, std::chrono::duration<Rep, Period> window)
{
    return !eventually(predicate, window);
}
