// tests/relay/sighandle/sighandle_test.cpp -- recording of terminating signals and reaping of
// children. Each case runs in a forked child so that the handlers never touch the test runner.
#include "relay/sighandle/sighandle.h"
#include "support/eventually.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

// Runs body in a child process and returns its exit code (-1 when it did not exit normally).
int exitCodeInChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True while pid is an ended child that nobody has reaped yet (the status is left in place).
bool isZombie(pid_t pid)
{
    siginfo_t info = {};
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool becameZombie(pid_t pid, std::chrono::milliseconds limit)
{
    return eventually([pid] { return isZombie(pid); }, limit);
}

bool reapedWithin(pid_t pid, std::chrono::milliseconds limit)
{
    return eventually(
        [pid] {
            siginfo_t info = {};
            return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
        },
        limit);
}

class TerminatingSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminatingSignal, IsRecorded)
{
    const int sig = GetParam();
    EXPECT_EQ(exitCodeInChild([sig] {
                  SetupSignalHandlers();
                  if (signal_number.load() != 0) return 100;
                  ::raise(sig);
                  return signal_number.load();
              }),
              sig);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminatingSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGABRT),
                         [](const auto& i) { return std::string(sigabbrev_np(i.param)); });

// Past a file size limit a write fails with EFBIG instead of ending the process.
TEST(FileSizeLimit, WriteBeyondItFailsInsteadOfKilling)
{
    EXPECT_EQ(exitCodeInChild([] {
                  SetupSignalHandlers();
                  const rlimit limit{16, 16};
                  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
                  FILE* f = std::tmpfile();
                  if (f == nullptr) return 101;
                  const char bytes[32] = {};
                  const ssize_t n = ::write(::fileno(f), bytes, sizeof bytes); // 16 fit
                  const ssize_t more = ::write(::fileno(f), bytes, sizeof bytes);
                  const int error = errno;
                  std::fclose(f);
                  return n == 16 && more < 0 && error == EFBIG ? 0 : 102;
              }),
              0);
}

TEST(SignalRecorder, SecondSignalOverwritesFirst)
{
    EXPECT_EQ(exitCodeInChild([] {
                  SetupSignalHandlers();
                  ::raise(SIGHUP);
                  ::raise(SIGTERM);
                  return signal_number.load();
              }),
              SIGTERM);
}

TEST(SignalRecorder, OtherSignalNumbersAreIgnored)
{
    EXPECT_EQ(exitCodeInChild([] {
                  CatchSignal(SIGUSR1);
                  CatchSignal(SIGPIPE);
                  return signal_number.load();
              }),
              0);
}

TEST(PendingSignal, FirstInFixedOrderIsRecorded)
{
    EXPECT_EQ(exitCodeInChild([] {
                  sigset_t block;
                  sigemptyset(&block);
                  sigaddset(&block, SIGTERM);
                  sigaddset(&block, SIGINT);
                  ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
                  ::raise(SIGTERM);
                  ::raise(SIGINT);
                  int found = CatchPendingSignal();
                  return found == SIGINT && signal_number.load() == SIGINT ? 0 : 1;
              }),
              0);
}

TEST(PendingSignal, NoneLeavesNumberAlone)
{
    EXPECT_EQ(exitCodeInChild([] {
                  signal_number.store(-1);
                  return CatchPendingSignal() == 0 && signal_number.load() == -1 ? 0 : 1;
              }),
              0);
}

// Children ending together may be announced by a single SIGCHLD; every one must be reaped.
TEST(ChildReaper, ReapsEveryEndedChild)
{
    EXPECT_EQ(exitCodeInChild([] {
                  SetupSignalHandlers();
                  // Hold SIGCHLD until all three have ended, so that one signal announces them all.
                  sigset_t chld;
                  sigemptyset(&chld);
                  sigaddset(&chld, SIGCHLD);
                  ::pthread_sigmask(SIG_BLOCK, &chld, nullptr);
                  pid_t kids[3];
                  for (pid_t& k : kids) {
                      k = ::fork();
                      if (k == 0) ::_exit(0);
                  }
                  for (pid_t k : kids)
                      if (k < 0 || !becameZombie(k, std::chrono::seconds(5))) return 2;
                  ::pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
                  for (pid_t k : kids)
                      if (k < 0 || !reapedWithin(k, std::chrono::seconds(5))) return 1;
                  return 0;
              }),
              0);
}

TEST(ChildReaper, KeepsErrnoOfInterruptedCode)
{
    EXPECT_EQ(exitCodeInChild([] {
                  errno = EAGAIN;
                  CatchChild(SIGCHLD);
                  return errno == EAGAIN ? 0 : 1;
              }),
              0);
}

} // namespace
