// tests/support/program_objects.h -- the objects a test program makes once and shares between its
// suites (a log, a PKI in a temporary directory), each destroyed after the program's last test.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace programobjects {

namespace detail {

// Guards the first use of every program object.
std::mutex& mutex();
// Runs release after the program's last test, before the releases kept earlier. Called with mutex()
// held.
void atLastTest(std::function<void()> release);

} // namespace detail

// The program's one T, made by make() (a std::unique_ptr<T>) on first use. It is destroyed from a
// global test environment after the last test has run: before static objects are destroyed (so
// that a log is stopped before its directory goes, and nothing outlives the libraries it uses), and
// never by a forked child that ends with exit(), which shares the parent's files and directories. A
// repeated run (--gtest_repeat) makes it again for each repetition.
template <class T, class Make>
T& one(Make make)
{
    static T* object = nullptr; // one per T; set from first use to the last test
    std::lock_guard<std::mutex> lock(detail::mutex());
    if (object == nullptr) {
        std::shared_ptr<T> made(make());
        object = made.get();
        detail::atLastTest([made]() mutable {
            object = nullptr;
            made.reset();
        });
    }
    return *object;
}

} // namespace programobjects
