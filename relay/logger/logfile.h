// relay/logger/logfile.h -- one log output (a file or a standard stream) with the rules that both
// writers of a log share: opening with a banner, a new file when the dated name changes, and size
// rotation to one backup.
#pragma once

#include <cstdio>
#include <string>

// The log path for a file name and a directory: the directory joins only a relative file name that
// is not "stdout" or "stderr" (any case).
std::string joinLogPath(const char* file, const char* dir);

// "stdout" or "stderr" in any case.
bool isStandardLogName(const std::string& path);

// One log output. Not thread-safe: exactly one thread uses an object at a time (the logger's in
// direct mode, under its write mutex; the writer thread's in threaded mode). Failures go to
// standard error as texts and come back as error numbers; nothing throws.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void setPath(const std::string& path);
    const std::string& path() const { return m_path; }
    void setHeader(const std::string& header) { m_header = header; }
    void setBackupExtension(const std::string& ext) { m_backupExtension = ext; }
    const std::string& backupExtension() const { return m_backupExtension; }
    void setMaxSize(unsigned long bytes) { m_maxSize = bytes; }
    unsigned long maxSize() const { return m_maxSize; }

    // Opens the standard stream or the expanded path for appending and writes the opening banner.
    // 0, or the error number after "error opening <name>" on standard error.
    int open();

    // A new file when the expanded path has changed since it was opened: closing banner ("Continuing
    // with"), then the new file with "Continued from". level is the writer's current level. 0, or the
    // error number after "Error opening <name>" on standard error.
    int checkLogFilePath(int level);

    // When the file has reached the maximum size: closing banner, rename to the backup (replacing an
    // older one), a new file with "Continued from". 0, or the error number after a message on
    // standard error; after a failed rename the output stays closed and each later line tries again.
    int checkLogSize(int level);

    // Writes text as it is (banners, lines that end in their line feed) and flushes. Dropped
    // silently when the output is not usable.
    void writeText(const std::string& text);
    // Writes the line and a line feed, and flushes.
    void writeLine(const char* line);

    bool usable() const { return m_fp != nullptr && !std::ferror(m_fp); }

    // Closes a file, flushes a standard stream; the output is unusable afterwards.
    void close();

    // Exchanges the open output (and the name it was opened as) with other's: how an output opened by
    // one thread is handed to the one that writes it. Settings stay with each object.
    void swapOutput(LogFile& other);

private:
    int openAppend(const std::string& name);
    unsigned long currentSize() const;

    std::string m_path;
    bool m_pathHasTokens = false;
    std::string m_currentFile;
    std::string m_header;
    std::string m_backupExtension = ".bak";
    unsigned long m_maxSize = 0;
    std::FILE* m_fp = nullptr;
    bool m_standard = false; // m_fp is stdout or stderr: never closed, renamed or rotated
};
