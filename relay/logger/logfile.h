// relay/logger/logfile.h -- one log output (a file or a standard stream) with the rules that both
// writers of a log share: opening without waiting and with a banner that must reach the file, a new
// file when the dated name changes or the file loses its name, size rotation to one backup, and the
// failure periods of a file that takes no line, after which the log resumes by itself.
#pragma once

#include <chrono>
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
//
// A file written without error needs one write per line, and one fstat per line with a maximum size
// (without one, an fstat at most once a second). When the file fails (a write that fails or is cut
// short, a file that cannot be opened or renamed, a file that has lost its name), a failure period
// begins: standard error says so once, with the system's reason; the lines are counted and dropped;
// at most once a second a line tries the file again (reopening it when it had to be closed). The
// first line that is written again is preceded by a note of the lines lost.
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

    // Opens the standard stream or the expanded path for appending, without waiting (a FIFO that
    // nobody reads fails with ENXIO), and writes the opening banner, which must reach a file whole
    // (a device that takes no byte fails with its error). 0, or the error number after "error
    // opening <name>" on standard error; the output is then closed.
    int open();

    // A new file when the expanded path has changed since it was opened: closing banner ("Continuing
    // with"), then the new file with "Continued from". level is the writer's current level. 0, or the
    // error number of a new file that cannot be opened, which begins a failure period.
    int checkLogFilePath(int level);

    // A new file under the name when the file has lost its name (removed, or its directory removed:
    // lines written to it could never be read). When the file has reached the maximum size: closing
    // banner, rename to the backup (replacing an older one), a new file with "Continued from". 0, or
    // the error number of a rename or an open that failed, which begins a failure period.
    int checkLogSize(int level);

    // False while the file fails and the next attempt is not due, or the attempt cannot reopen the
    // file: the line is then counted as lost. True otherwise; the line goes on to the checks above
    // and writeLine.
    bool readyForLine();
    // One log line, with or without its line feed (at most 510 characters). A line that the file does
    // not take whole is counted as lost and begins a failure period; during one, the note of the
    // lines lost comes first.
    void writeLine(const char* line);
    // Banners, as they are. A file that does not take them begins a failure period.
    void writeText(const std::string& text);
    // The closing banner, after a last attempt at a failing file, however soon: its loss is counted
    // in it when it takes lines again.
    void writeClosingBanner(const std::string& text);

    // Closes a file, flushes a standard stream; the output is unusable afterwards.
    void close();

    // Exchanges the open output (the name it was opened as, and its failure period) with other's:
    // how an output opened by one thread is handed to the one that writes it. Settings stay with each
    // object.
    void swapOutput(LogFile& other);

private:
    using Clock = std::chrono::steady_clock;

    // A period in which the file takes no line: from its first failure to the note of its loss.
    struct Loss {
        bool active = false;
        int error = 0;           // the first failure's
        unsigned long lines = 0; // lost so far
        std::string since;       // local time of the first failure
        Clock::time_point nextAttempt{};
        bool renamePending = false; // a rotation whose rename failed: tried again before the reopen
        std::string reopenExtra;    // the opening banner's extra line when the file is opened again
    };

    int openAppend(const std::string& name);
    // The current file after a closed one, with the opening banner's extra line. 0, or the error
    // number, which begins a failure period in which the opening is tried again.
    int openNext(const std::string& extra);
    bool reopen();
    // 0, or the error number of the write that failed; a write that stopped inside the text leaves
    // the file cut.
    int writeWhole(const char* data, size_t length);
    int writeWhole(const std::string& text);
    void fail(int error, const std::string& event);
    bool writeLossNote();
    bool nameCheckDue();
    int rotate(int level);

    std::string m_path;
    bool m_pathHasTokens = false;
    std::string m_currentFile;
    std::string m_header;
    std::string m_backupExtension = ".bak";
    unsigned long m_maxSize = 0;
    int m_fd = -1;
    std::FILE* m_standard = nullptr; // stdout or stderr: written through stdio, never closed or rotated
    bool m_cut = false;              // the last write to the file stopped inside its text
    Clock::time_point m_nextNameCheck{};
    Loss m_loss;
};
