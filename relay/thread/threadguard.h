// relay/thread/threadguard.h -- the exception barrier of a thread's body: an exception that escapes
// the body is caught and described instead of ending the whole process through std::terminate.
#pragma once

#include <cxxabi.h>
#include <exception>
#include <string>

namespace kvt {

// The text of a caught exception; never throws (a text that cannot be copied is left out).
inline std::string describeFailure(const char* what) noexcept
{
    try {
        return what != nullptr ? std::string(what) : std::string("unknown exception");
    } catch (...) {
        return std::string();
    }
}

// Runs body(); true when it returned. When an exception escapes it, false, with what it said (or
// "unknown exception") in failure: the caller logs it and ends its thread or its step cleanly.
// Thread cancellation unwinds the stack with a special exception that must reach the thread's
// start; it passes through untouched.
template <class Body>
bool runGuarded(Body&& body, std::string& failure)
{
    try {
        body();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        failure = describeFailure(e.what());
    } catch (...) {
        failure = describeFailure(nullptr);
    }
    return false;
}

} // namespace kvt
