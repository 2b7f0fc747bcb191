// tests/support/read_gate.h -- ReadGate: holds the first read of a file, in any process, until the test
// has acted, so that a test can change a file between a reader's checks and its read.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace readgate {

// A fanotify permission mark on the file at path for the life of the object: every read(2) of that
// file waits until the gate allows it. The first waits for onFirstRead to return; the others go at
// once. onFirstRead runs on the gate's thread and must not read the file itself. The mark needs
// CAP_SYS_ADMIN and a kernel with fanotify permission events: available() says whether the gate
// stands, and error() why not.
class ReadGate {
public:
    ReadGate(const std::string& path, std::function<void()> onFirstRead);
    ~ReadGate();
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    bool available() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    // True once onFirstRead has returned.
    bool fired() const { return m_fired; }

private:
    void serve();
    // Lets every read waiting in the events read; false when the gate is to stop.
    bool answer(const char* events, long length);

    int m_fanotify = -1;
    int m_stop = -1; // an eventfd that ends serve()
    std::function<void()> m_onFirstRead;
    std::atomic<bool> m_fired{false};
    std::string m_error;
    std::thread m_thread; // last: starts once the rest is set
};

} // namespace readgate
