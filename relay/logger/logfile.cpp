// relay/logger/logfile.cpp -- opening, dated names and size rotation of one log output.
#include "relay/logger/logfile.h"

#include "relay/logger/logger.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Log files may hold session data: readable by the owner's group at most.
const mode_t kLogFileMode = 0640;

void reportError(const std::string& text)
{
    std::fputs(text.c_str(), stderr); // NOLINT(cert-err33-c): stderr is the last resort
    std::fflush(stderr);              // NOLINT(cert-err33-c): stderr is the last resort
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
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return errno;
    m_fp = ::fdopen(fd, "a");
    if (m_fp == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_standard = false;
    return 0;
}

int LogFile::open()
{
    close();
    int rc = 0;
    if (strcasecmp(m_path.c_str(), "stdout") == 0) {
        m_currentFile = m_path;
        m_fp = stdout;
        m_standard = true;
    } else if (strcasecmp(m_path.c_str(), "stderr") == 0) {
        m_currentFile = m_path;
        m_fp = stderr;
        m_standard = true;
    } else {
        m_currentFile = CLogger::expandPath(m_path);
        rc = openAppend(m_currentFile);
    }
    if (!usable()) {
        reportError("error opening " + m_currentFile + "\n");
        return rc != 0 ? rc : EIO;
    }
    writeText(CLogger::logHeader(m_header, ""));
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
    const int rc = openAppend(m_currentFile);
    if (rc != 0) {
        reportError("Error opening " + m_currentFile + "\n");
        return rc;
    }
    writeText(CLogger::logHeader(m_header, "Continued from " + oldName));
    return 0;
}

unsigned long LogFile::currentSize() const
{
    struct stat st;
    if (m_fp == nullptr || std::fflush(m_fp) != 0 || ::fstat(::fileno(m_fp), &st) != 0) return ULONG_MAX;
    return static_cast<unsigned long>(st.st_size);
}

int LogFile::checkLogSize(int level)
{
    if (m_maxSize == 0 || m_standard || currentSize() < m_maxSize) return 0;
    const std::string backup = m_currentFile + m_backupExtension;
    if (level > 0) writeText(CLogger::logFooter("Renaming to " + backup + "\nContinuing with " + m_currentFile));
    close();
    ::remove(backup.c_str()); // NOLINT(cert-err33-c): often none; the rename reports what matters
    if (::rename(m_currentFile.c_str(), backup.c_str()) != 0) {
        const int error = errno;
        reportError("Error copying backup to " + backup + "\n");
        return error;
    }
    if (level < 1) return 0;
    const int rc = openAppend(m_currentFile);
    if (rc != 0) {
        reportError("Error opening " + m_currentFile + "\n");
        return rc;
    }
    writeText(CLogger::logHeader(m_header, "Continued from " + backup));
    return 0;
}

void LogFile::writeText(const std::string& text)
{
    if (!usable()) return;
    std::fwrite(text.data(), 1, text.size(), m_fp); // NOLINT(cert-err33-c): a failing log has nowhere to say so
    std::fflush(m_fp);                              // NOLINT(cert-err33-c): a failing log has nowhere to say so
}

void LogFile::writeLine(const char* line)
{
    if (!usable()) return;
    std::fputs(line, m_fp); // NOLINT(cert-err33-c): a failing log has nowhere to say so
    std::fputc('\n', m_fp); // NOLINT(cert-err33-c): a failing log has nowhere to say so
    std::fflush(m_fp);      // NOLINT(cert-err33-c): a failing log has nowhere to say so
}

void LogFile::swapOutput(LogFile& other)
{
    std::swap(m_fp, other.m_fp);
    std::swap(m_standard, other.m_standard);
    std::swap(m_currentFile, other.m_currentFile);
}

void LogFile::close()
{
    if (m_fp == nullptr) return;
    if (m_standard) {
        std::fflush(m_fp); // NOLINT(cert-err33-c): a failing log has nowhere to say so
    } else {
        std::fclose(m_fp); // NOLINT(cert-err33-c): a failing log has nowhere to say so
    }
    m_fp = nullptr;
    m_standard = false;
}
