// tests/support/daemon_under_test.cpp -- the daemon as a child process of a test.
#include "support/daemon_under_test.h"

#include "support/eventually.h"
#include "support/loopback.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace daemontest {

CDaemonUnderTest::CDaemonUnderTest(std::string binary) : m_binary(std::move(binary)) {}

CDaemonUnderTest::~CDaemonUnderTest()
{
    // The started child is killed and reaped. A detached daemon is not the test's child and cannot
    // be reaped, so its end is watched through /proc.
    if (m_pid > 0 && running()) {
        ::kill(m_pid, SIGKILL);
        waitForExit(5000);
    }
    const pid_t detached = detachedPid();
    if (detached > 0) {
        ::kill(detached, SIGKILL);
        waitForEnd(detached, 5000);
    }
}

void CDaemonUnderTest::writeConfig(const std::string& text) const
{
    // The pauses that pace a production daemon's start, stop and submissions only slow tests down;
    // text may set them again.
    std::ofstream(file("vivaz.conf"), std::ios::binary)
        << "ListenerStartDelay=0\nListenerStartInterval=0\nStopPause=0\nReleasePause=0\nSubmissionPause=0\n"
        << text;
}

bool CDaemonUnderTest::start(const std::vector<std::string>& args)
{
    std::vector<std::string> words{m_binary};
    words.insert(words.end(), args.begin(), args.end());
    m_commandLine.clear();
    // Each word is followed by NUL, the form /proc/<pid>/cmdline shows, so detachedPid can compare
    // byte for byte.
    for (const std::string& w : words) m_commandLine.append(w).push_back('\0');
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string console = file("console.log");
    // File actions run in order. Standard output is appended to console.log, standard error
    // duplicates it, and standard input is /dev/null. Passed descriptors are applied after these,
    // so a passed number 0, 1 or 2 replaces them.
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const auto& [fd, number] : m_passed) posix_spawn_file_actions_adddup2(&actions, fd, number);
    if (!m_workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, m_workingDirectory.c_str());
    const int rc = posix_spawn(&m_pid, m_binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) m_pid = -1;
    // -1 in m_status marks a process not yet reaped, which running() relies on.
    m_status = -1;
    return rc == 0;
}

bool CDaemonUnderTest::running()
{
    if (m_pid <= 0) return false;
    // Once reaped, the pid is gone, so later calls report the stored status without calling
    // waitpid again.
    if (m_status != -1) return false;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == 0) return true;
    // An exit code when the child exited normally. -2 covers a signal and also a waitpid error.
    m_status = done == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return false;
}

bool CDaemonUnderTest::waitForPort(unsigned short port, int timeoutMs)
{
    return eventually(
               [&] {
                   // An ended process stops the wait at once; the final running() then turns that
                   // case into false.
                   if (!running()) return true;
                   const int fd = loopback::connectFd(port);
                   if (fd < 0) return false;
                   ::close(fd);
                   return true;
               },
               std::chrono::milliseconds(timeoutMs)) &&
           running();
}

bool CDaemonUnderTest::waitForFile(const std::string& path, int timeoutMs) const
{
    struct stat st;
    return eventually([&] { return ::stat(path.c_str(), &st) == 0; }, std::chrono::milliseconds(timeoutMs));
}

bool CDaemonUnderTest::waitForText(const std::string& path, const std::string& text, int timeoutMs) const
{
    return eventually([&] { return read(path).find(text) != std::string::npos; }, std::chrono::milliseconds(timeoutMs));
}

void CDaemonUnderTest::signal(int number) const
{
    if (m_pid > 0) ::kill(m_pid, number);
}

int CDaemonUnderTest::waitForExit(int timeoutMs)
{
    eventually([&] { return !running(); }, std::chrono::milliseconds(timeoutMs));
    // -1 when the process still runs after the window, otherwise the status running() stored.
    return running() ? -1 : m_status;
}

pid_t CDaemonUnderTest::detachedPid() const
{
    if (m_commandLine.empty()) return -1;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Only numeric /proc entries are processes; the started child itself is skipped.
        if (*end != '\0' || pid <= 0 || pid == m_pid) continue;
        if (read("/proc/" + std::string(e->d_name) + "/cmdline") != m_commandLine) continue;
        // A zero window checks at most once more after one short pause, so a matching process that
        // has already ended, a zombie included, is passed over. The first live match is returned.
        if (waitForEnd(static_cast<pid_t>(pid), 0)) continue;
        found = static_cast<pid_t>(pid);
        break;
    }
    ::closedir(proc);
    return found;
}

bool CDaemonUnderTest::waitForEnd(pid_t pid, int timeoutMs)
{
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    return eventually(
        [&] {
            // "pid (comm) state ...": the state follows the last ')'.
            const std::string text = read(stat);
            // The name in parentheses may itself hold ')', hence rfind. "123 (vivaz) Z ..." counts
            // as ended, and so does a missing stat file: it reads as "", which has no ')'.
            const size_t close = text.rfind(')');
            return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
        },
        std::chrono::milliseconds(timeoutMs));
}

std::string CDaemonUnderTest::read(const std::string& path)
{
    // A missing file leaves the stream failed, so the iterators give an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace daemontest
