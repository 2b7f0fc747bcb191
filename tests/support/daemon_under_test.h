// tests/support/daemon_under_test.h -- the built vivaz daemon as a child process of a test: its own
// temporary root directory and configuration, started so the test owns the process, waited for,
// signalled, and its logs and files read back.
#pragma once

#include "support/test_certs.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace daemontest {

// One daemon process. The root directory is temporary and removed with the object; a daemon still
// running then, the one it detached included, is killed. Not copyable.
class CDaemonUnderTest {
public:
    // binary: the path of the built vivaz program.
    explicit CDaemonUnderTest(std::string binary);
    ~CDaemonUnderTest();
    CDaemonUnderTest(const CDaemonUnderTest&) = delete;
    CDaemonUnderTest& operator=(const CDaemonUnderTest&) = delete;

    const std::string& root() const { return m_root.path(); }
    // root() + "/" + name
    std::string file(const std::string& name) const { return m_root.file(name); }
    // Writes root()/vivaz.conf: text after global lines that switch off the pacing pauses.
    void writeConfig(const std::string& text) const;

    // The working directory of the next start(); the test's own when empty (the default).
    void setWorkingDirectory(std::string dir) { m_workingDirectory = std::move(dir); }
    // Every later start() gives the program the test's descriptor fd as its descriptor number, as a
    // shell's "number>&fd" does.
    void passDescriptor(int fd, int number) { m_passed.emplace_back(fd, number); }
    // Starts the program with args after the program name (standard output and error go to
    // root()/console.log). False when it could not be started.
    bool start(const std::vector<std::string>& args);
    // Starts it on root()/vivaz.conf.
    bool start() { return start({"-c", file("vivaz.conf")}); }
    // True once something accepts on 127.0.0.1:port, false when the process ended first or
    // timeoutMs passed.
    bool waitForPort(unsigned short port, int timeoutMs = 10000);
    // True once path exists, false after timeoutMs.
    bool waitForFile(const std::string& path, int timeoutMs = 10000) const;
    // True once the file at path holds text (log lines reach their file a little after the event
    // they tell of), false after timeoutMs.
    bool waitForText(const std::string& path, const std::string& text, int timeoutMs = 10000) const;
    void signal(int number) const;
    // The exit status once the process ended within timeoutMs; -1 when it still runs, -2 when it
    // ended by a signal.
    int waitForExit(int timeoutMs);
    bool running();
    // The process id of the started program; -1 before start.
    pid_t pid() const { return m_pid; }
    // The daemon a background start (Foreground=0) left running: the process with the command line
    // of the started program other than the program itself; -1 when there is none.
    pid_t detachedPid() const;
    // True once the process pid ended (a zombie nobody reaps counts) within timeoutMs.
    static bool waitForEnd(pid_t pid, int timeoutMs);

    // Whole text of a file (empty when missing).
    static std::string read(const std::string& path);

private:
    std::string m_binary;
    std::string m_workingDirectory;
    std::vector<std::pair<int, int>> m_passed; // the test's descriptor, the program's number
    std::string m_commandLine; // of the last start, as /proc/<pid>/cmdline shows it
    testcerts::TempDir m_root;
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace daemontest
