// relay/relay/launchchannel.h -- the channel from a daemon started in the background back to the
// command that started it, which waits on it until the daemon is ready or has ended.
#pragma once

#include <string>
#include <sys/types.h>

// A Unix stream socket pair opened before the fork: the launcher keeps one end, the daemon the
// other. The daemon sends the reasons it cannot start as text, or, once ready, one NUL byte and then
// closes its end; the launcher writes the text to its standard error as it comes. Both ends are
// close-on-exec and above the standard descriptors (the daemon puts those on /dev/null). A send to a
// launcher that is gone fails with EPIPE instead of raising SIGPIPE, so the daemon goes on. Not
// thread-safe: the daemon's start report (startreport.h) serialises its use.
class CLaunchChannel {
public:
    CLaunchChannel() = default;
    ~CLaunchChannel();
    CLaunchChannel(const CLaunchChannel&) = delete;
    CLaunchChannel& operator=(const CLaunchChannel&) = delete;

    // Before the fork: 0, or the system error number.
    int open();
    // Both ends (a fork that failed).
    void close();

    // The launcher after the fork: waits for the daemon's word. 0 once the daemon is ready; else,
    // once the daemon has ended (its end closed), its exit status, never 0 (1 for a daemon that
    // ended with 0, 128 + the signal that ended one). A daemon that said nothing is described on
    // standard error by how it ended. daemon: the forked process, a child of this one whose end has
    // not been reaped (SIGCHLD blocked across the fork).
    unsigned long awaitDaemon(pid_t daemon);

    // The daemon after the fork: gives up the launcher's end.
    void keepDaemonEnd();
    // The daemon: true until it said it is ready (or never had a launcher).
    bool isOpen() const { return m_daemonEnd >= 0; }
    // The daemon: the descriptor of its end, -1 once closed.
    int daemonEnd() const { return m_daemonEnd; }
    // The daemon: text for the launcher's standard error. Lost when the launcher is gone.
    void send(const std::string& text);
    // The daemon: it is ready. Closes its end: nothing more goes to the launcher.
    void sendReady();

private:
    int m_launcherEnd = -1;
    int m_daemonEnd = -1;
};
