// relay/relay/launchchannel.cpp -- the daemon's word to the command that started it in the
// background: text while it cannot start, one NUL byte once ready.
#include "relay/relay/launchchannel.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The daemon's word that it is ready; no reason text holds it.
const char kReady = '\0';

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// fd moved above the standard descriptors (a launcher started with one of them closed gets it from
// socketpair), still close-on-exec. False when it cannot be.
bool aboveStandard(int& fd)
{
    if (fd > 2) return true;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
    return fd >= 0;
}

void toStandardError(const char* text, size_t length)
{
    std::fwrite(text, 1, length, stderr); // NOLINT(cert-err33-c): stderr is the last resort
    std::fflush(stderr);                  // NOLINT(cert-err33-c): stderr is the last resort
}

// How the daemon ended, as the launcher's result and a line for a daemon that said nothing.
unsigned long endOf(pid_t daemon, std::string& line)
{
    int status = 0;
    pid_t done = -1;
    do {
        done = ::waitpid(daemon, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done != daemon) {
        line = "The daemon ended before it was ready";
        return 1;
    }
    if (WIFSIGNALED(status)) {
        line = "The daemon ended by signal " + std::to_string(WTERMSIG(status)) + " before it was ready";
        return 128 + static_cast<unsigned long>(WTERMSIG(status));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    line = "The daemon ended with status " + std::to_string(code) + " before it was ready";
    return code != 0 ? static_cast<unsigned long>(code) : 1;
}

} // namespace

CLaunchChannel::~CLaunchChannel()
{
    close();
}

int CLaunchChannel::open()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    m_launcherEnd = ends[0];
    m_daemonEnd = ends[1];
    if (aboveStandard(m_launcherEnd) && aboveStandard(m_daemonEnd)) return 0;
    const int error = errno;
    close();
    return error;
}

void CLaunchChannel::close()
{
    closeFd(m_launcherEnd);
    closeFd(m_daemonEnd);
}

unsigned long CLaunchChannel::awaitDaemon(pid_t daemon)
{
    closeFd(m_daemonEnd); // else the launcher would wait on itself
    bool said = false;
    for (;;) {
        char chunk[512];
        const ssize_t n = ::read(m_launcherEnd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!said && chunk[0] == kReady) {
            closeFd(m_launcherEnd);
            return 0;
        }
        said = true;
        toStandardError(chunk, static_cast<size_t>(n));
    }
    closeFd(m_launcherEnd);
    std::string line;
    const unsigned long result = endOf(daemon, line);
    if (!said) {
        line += "\n";
        toStandardError(line.data(), line.size());
    }
    return result;
}

void CLaunchChannel::keepDaemonEnd()
{
    closeFd(m_launcherEnd);
}

void CLaunchChannel::send(const std::string& text)
{
    size_t sent = 0;
    while (m_daemonEnd >= 0 && sent < text.size()) {
        const ssize_t n = ::send(m_daemonEnd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the launcher is gone: the log has the reason
        sent += static_cast<size_t>(n);
    }
}

void CLaunchChannel::sendReady()
{
    if (m_daemonEnd < 0) return;
    ssize_t n = -1;
    do {
        n = ::send(m_daemonEnd, &kReady, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    closeFd(m_daemonEnd);
}
