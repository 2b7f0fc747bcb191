// relay/sighandle/sighandle.h -- the process-wide signal number that ends the main loops, and the
// handlers that record terminating signals and reap ended children.
#pragma once

#include <atomic>

// 0 at start; the number of the last terminating signal, or -1 from a listener that could not
// bind. Only ever set, never cleared: once it is non-zero the process winds down. Written by
// signal handlers and listener threads, polled by the main loops, all without a lock.
extern std::atomic<int> signal_number;

// Installs CatchSignal for SIGINT, SIGABRT, SIGHUP and SIGTERM and CatchChild for SIGCHLD, and
// ignores SIGXFSZ.
// Called once by the application's constructor, after the thread library's own handlers.
void SetupSignalHandlers();

// Records SIGHUP, SIGINT, SIGABRT or SIGTERM in signal_number; ignores any other number.
// Async-signal-safe.
void CatchSignal(int signal);

// Reaps every ended child without blocking, discarding the statuses. Async-signal-safe.
void CatchChild(int signal);

// The first of SIGHUP, SIGINT, SIGABRT and SIGTERM pending for the calling thread (blocked and
// not yet delivered), recorded in signal_number; 0 when none is pending or the set can't be read.
int CatchPendingSignal();
