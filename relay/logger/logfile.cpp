// relay/logger/logfile.cpp -- opening, dated names, size rotation and failure periods of one log
// output.
#include "relay/logger/logfile.h"

#include "relay/logger/logger.h"
#include "relay/relayerr/relayerr.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Log files may hold session data: readable by the owner's group at most.
const mode_t kLogFileMode = 0640;
// A failing file is tried again by at most one line a second; without a maximum size, whether the
// file still has its name is looked at as often.
const std::chrono::seconds kRetryInterval(1);
const std::chrono::seconds kNameCheckInterval(1);
// A log line and its line feed: lines are at most 256 characters, dump lines 78.
const size_t kLineBytes = 512;

void reportError(const std::string& text)
{
    std::fputs(text.c_str(), stderr); // NOLINT(cert-err33-c): stderr is the last resort
    std::fflush(stderr);              // NOLINT(cert-err33-c): stderr is the last resort
}

// "(error <n>: <reason>)". strerror is not safe in threads.
std::string errorText(int error)
{
    std::string reason;
    GetRelayBaseErrorText(static_cast<unsigned long>(error), "", reason);
    return "(error " + std::to_string(error) + ": " + reason + ")";
}

} // namespace

std::string joinLogPath(const char* file, const char* dir)
{
    std::string name = file;
    const std::string directory = dir ? dir : "";
    const bool absolute = !name.empty() && name[0] == '/';
    const bool drive = name.size() > 1 && name[1] == ':';
    if (directory.empty() || absolute || drive || isStandardLogName(name)) return name;
    return directory + (directory.back() == '/' ? "" : "/") + name;
}

bool isStandardLogName(const std::string& path)
{
    return strcasecmp(path.c_str(), "stdout") == 0 || strcasecmp(path.c_str(), "stderr") == 0;
}

LogFile::~LogFile()
{
    close();
}

void LogFile::setPath(const std::string& path)
{
    m_path = path;
    m_pathHasTokens = path.find('%') != std::string::npos;
}

int LogFile::openAppend(const std::string& name)
{
    // Opening never waits: a FIFO that nobody reads fails at once (ENXIO) instead of blocking.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, kLogFileMode);
    if (fd < 0) return errno;
    // A regular file's writes wait for the disk, as they must to be whole. Anything else (a FIFO
    // that is read, a device) keeps writes that never wait: a reader that stops reading costs lines,
    // counted as lost, never the daemon its log writer.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    m_fd = fd;
    m_standard = nullptr;
    m_cut = false; // every opening banner begins with a line feed
    return 0;
}

int LogFile::open()
{
    close();
    m_loss = Loss{};
    if (isStandardLogName(m_path)) {
        m_currentFile = m_path;
        m_standard = strcasecmp(m_path.c_str(), "stdout") == 0 ? stdout : stderr;
        writeText(CLogger::logHeader(m_header, ""));
        return 0;
    }
    m_currentFile = CLogger::expandPath(m_path);
    int rc = openAppend(m_currentFile);
    // The first lines must reach the file before the start goes on: a file that takes nothing (a
    // full file system, /dev/full) fails the start as one that cannot be opened.
    if (rc == 0) rc = writeWhole(CLogger::logHeader(m_header, ""));
    if (rc != 0) {
        close();
        reportError("error opening " + m_currentFile + "\n");
    }
    return rc;
}

int LogFile::openNext(const std::string& extra)
{
    const int rc = openAppend(m_currentFile);
    if (rc != 0) {
        m_loss.reopenExtra = extra;
        fail(rc, "Error opening " + m_currentFile);
        return rc;
    }
    writeText(CLogger::logHeader(m_header, extra));
    return 0;
}

int LogFile::checkLogFilePath(int level)
{
    if (!m_pathHasTokens) return 0;
    const std::string newName = CLogger::expandPath(m_path);
    if (newName == m_currentFile) return 0;
    if (level > 0) writeText(CLogger::logFooter("Continuing with " + newName));
    close();
    if (level < 1) return 0;
    const std::string oldName = m_currentFile;
    m_currentFile = newName;
    return openNext("Continued from " + oldName);
}

bool LogFile::nameCheckDue()
{
    const Clock::time_point now = Clock::now();
    if (now < m_nextNameCheck) return false;
    m_nextNameCheck = now + kNameCheckInterval;
    return true;
}

int LogFile::checkLogSize(int level)
{
    if (m_fd < 0) return 0;
    // The fstat that the size needs anyway tells whether the file still has a name.
    if (m_maxSize == 0 && !nameCheckDue()) return 0;
    struct stat st {};
    const bool known = ::fstat(m_fd, &st) == 0;
    if (known && st.st_nlink == 0) {
        close();
        return level < 1 ? 0 : openNext("");
    }
    const unsigned long size = known ? static_cast<unsigned long>(st.st_size) : ULONG_MAX;
    if (m_maxSize == 0 || size < m_maxSize) return 0;
    return rotate(level);
}

int LogFile::rotate(int level)
{
    const std::string backup = m_currentFile + m_backupExtension;
    if (level > 0) writeText(CLogger::logFooter("Renaming to " + backup + "\nContinuing with " + m_currentFile));
    close();
    ::remove(backup.c_str()); // NOLINT(cert-err33-c): often none; the rename reports what matters
    if (::rename(m_currentFile.c_str(), backup.c_str()) != 0) {
        const int error = errno;
        m_loss.renamePending = true;
        m_loss.reopenExtra = "Continued from " + backup;
        fail(error, "Error copying backup to " + backup);
        return error;
    }
    if (level < 1) return 0;
    return openNext("Continued from " + backup);
}

bool LogFile::reopen()
{
    if (m_loss.renamePending) {
        const std::string backup = m_currentFile + m_backupExtension;
        ::remove(backup.c_str()); // NOLINT(cert-err33-c): often none; the rename reports what matters
        // A file that is gone has nothing left to keep: a new one begins.
        if (::rename(m_currentFile.c_str(), backup.c_str()) != 0 && errno != ENOENT) return false;
        m_loss.renamePending = false;
    }
    if (openAppend(m_currentFile) != 0) return false;
    writeText(CLogger::logHeader(m_header, m_loss.reopenExtra));
    return true;
}

bool LogFile::readyForLine()
{
    if (!m_loss.active) return true;
    const Clock::time_point now = Clock::now();
    if (now >= m_loss.nextAttempt) {
        m_loss.nextAttempt = now + kRetryInterval;
        if (m_fd >= 0 || reopen()) return true;
    }
    ++m_loss.lines;
    return false;
}

int LogFile::writeWhole(const char* data, size_t length)
{
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(m_fd, data + written, length - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const int error = n < 0 ? errno : EIO;
            if (written > 0) m_cut = true;
            return error;
        }
    }
    m_cut = false;
    return 0;
}

int LogFile::writeWhole(const std::string& text)
{
    return writeWhole(text.data(), text.size());
}

void LogFile::fail(int error, const std::string& event)
{
    if (m_loss.active) return; // said once a period
    m_loss.active = true;
    m_loss.error = error;
    m_loss.lines = 0;
    m_loss.since = CLogger::getTimeString(false);
    m_loss.nextAttempt = Clock::now() + kRetryInterval;
    reportError(event + " " + errorText(error) + ": the log's lines are lost until it can be written again\n");
}

bool LogFile::writeLossNote()
{
    const unsigned long lost = m_loss.lines;
    std::string note = m_cut ? "\n" : "";
    note += CLogger::getTimeString(false) + "> Lost " + std::to_string(lost) +
            (lost == 1 ? " log line" : " log lines") + " since " + m_loss.since +
            (m_cut ? ", the line above cut short " : " ") + errorText(m_loss.error) + ".\n";
    if (writeWhole(note) != 0) return false;
    m_loss = Loss{};
    return true;
}

void LogFile::writeText(const std::string& text)
{
    if (m_standard != nullptr) {
        std::fwrite(text.data(), 1, text.size(), m_standard); // NOLINT(cert-err33-c): as any standard output
        std::fflush(m_standard);                              // NOLINT(cert-err33-c): as any standard output
        return;
    }
    if (m_fd < 0) return;
    const int error = writeWhole(m_cut ? "\n" + text : text);
    if (error != 0) fail(error, "Error writing " + m_currentFile);
}

void LogFile::writeLine(const char* line)
{
    char buffer[kLineBytes];
    size_t length = strnlen(line, sizeof buffer - 1);
    std::memcpy(buffer, line, length);
    if (length == 0 || buffer[length - 1] != '\n') buffer[length++] = '\n';
    if (m_standard != nullptr) {
        std::fwrite(buffer, 1, length, m_standard); // NOLINT(cert-err33-c): as any standard output
        std::fflush(m_standard);                    // NOLINT(cert-err33-c): as any standard output
        return;
    }
    const bool ready = m_fd >= 0 && (!m_loss.active || writeLossNote());
    const int error = ready ? writeWhole(buffer, length) : 0;
    if (error != 0) fail(error, "Error writing " + m_currentFile);
    if (m_loss.active) ++m_loss.lines;
}

void LogFile::writeClosingBanner(const std::string& text)
{
    if (m_loss.active && m_standard == nullptr && (m_fd >= 0 || reopen())) writeLossNote();
    writeText(text);
}

void LogFile::swapOutput(LogFile& other)
{
    std::swap(m_fd, other.m_fd);
    std::swap(m_standard, other.m_standard);
    std::swap(m_currentFile, other.m_currentFile);
    std::swap(m_cut, other.m_cut);
    std::swap(m_nextNameCheck, other.m_nextNameCheck);
    std::swap(m_loss, other.m_loss);
}

void LogFile::close()
{
    if (m_standard != nullptr) std::fflush(m_standard); // NOLINT(cert-err33-c): as any standard output
    m_standard = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}
