// fuzz/fuzz_signals.h -- for targets that link the relay's thread library: its static objects
// install handlers for SIGABRT and SIGALRM, and libFuzzer never replaces a handler it finds. Called
// from LLVMFuzzerInitialize (before libFuzzer installs its own), this gives those signals back to
// libFuzzer, so that a failed check (abort) and a time-out are reported and their input saved.
#pragma once

#include <csignal>

inline void giveSignalsToFuzzer()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGABRT, SIGALRM, SIGINT, SIGTERM}) {
        std::signal(signal, SIG_DFL);
        sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
