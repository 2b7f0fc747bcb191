// relay/sighandle/sighandle.cpp -- the terminating-signal recorder and the child reaper.
#include "relay/sighandle/sighandle.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

// A signal handler may only touch a lock-free atomic; the other threads read it without a lock.
static_assert(std::atomic<int>::is_always_lock_free, "signal_number must be lock-free");
std::atomic<int> signal_number{0};

namespace {

const int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGABRT, SIGTERM};

bool isTerminating(int signal)
{
    for (int s : kTerminatingSignals)
        if (s == signal) return true;
    return false;
}

void install(int signal, void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(signal, &sa, nullptr); // fails only for an invalid number
}

} // namespace

void SetupSignalHandlers()
{
    install(SIGINT, CatchSignal);
    install(SIGABRT, CatchSignal);
    install(SIGHUP, CatchSignal);
    install(SIGTERM, CatchSignal);
    install(SIGCHLD, CatchChild);
    // A file size limit (ulimit -f) must not kill a daemon that writes answers and logs: the write
    // that crosses it fails with EFBIG instead, and is handled like a full disk.
    install(SIGXFSZ, SIG_IGN);
}

void CatchSignal(int signal)
{
    if (isTerminating(signal)) signal_number.store(signal);
}

void CatchChild(int /*signal*/)
{
    // Several children ending together may raise one SIGCHLD: reap all that have ended. The
    // interrupted code may be about to read errno, so it is put back.
    const int savedErrno = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = savedErrno;
}

int CatchPendingSignal()
{
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return 0;
    for (int s : kTerminatingSignals) {
        if (sigismember(&pending, s) == 1) {
            signal_number.store(s);
            return s;
        }
    }
    return 0;
}
