// relay/logger/logger.h -- CLogger: one levelled log (a file with dated names and size rotation, or
// standard output or error), written directly or through a queue to its own writer thread.
#pragma once

#include "relay/logger/logfile.h"
#include "relay/mqueue/mqueue.h"
#include "relay/thread/conditional.h"
#include "relay/thread/mutex.h"

#include <atomic>
#include <istream>
#include <memory>
#include <string>

class CLogThread;

// The level of a line and of a logger. A logger at logNone writes nothing; a line is written when
// its level is at most the logger's.
enum logLevel : int {
    logNone = 0,
    logCritical = 1,
    logError = 2,   // errors
    logWarning = 3, // warnings
    logInfo = 4,    // connections and traffic
    logDebug = 5,   // request progress and hex dumps
    logTrace = 6,   // method traces
};

// One log. The application and each listener own one; sessions share their listener's. Configure
// it with the setters, then start() it; stop() (also run by the destructor) writes the closing
// banner. write() may be called from any thread at any time, also before start() and during or
// after stop(): such lines are dropped.
//
// In threaded mode (the default) write() formats the line and queues it; the writer thread alone
// touches the file, which start() opens on the caller's thread and hands over. If the queue or the
// thread cannot be made, start() says so on standard error and the logger writes directly instead.
// A file that fails once started loses its lines until it can be written again (LogFile), in either
// mode; write() still returns 0 for such a line.
//
// Lock order: the write mutex before the log signal's mutex. Nothing else is taken under either.
class CLogger {
public:
    CLogger(const char* file = nullptr, const char* dir = nullptr);
    virtual ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Opens the log file on the calling thread, in either mode (threaded mode then makes the queue and
    // starts the writer, which takes the file over), and writes its opening banner there. Returns 0,
    // or the error number of a file that cannot be opened without waiting (a FIFO that nobody reads)
    // or that does not take the banner whole (a full file system, /dev/full), after "error opening
    // <name>" on standard error: the logger then stays stopped and drops every line. A logger at level
    // 0, or without a path, opens nothing and returns 0.
    virtual int start();
    // Closes the log: in threaded mode the writer writes every queued line, then the closing banner.
    // Not virtual: the destructor runs it, where no override would be called.
    void stop();

    // Writes one line: local time, "> ", "[id] " for a session id above 0, then text, cut to 255
    // characters, without trailing CR/LF, control characters blanked, ending in '.' or ':'. A given
    // stream is then hex-dumped from its read position, and put back there. Returns 0 or an error
    // number, also left in errno.
    virtual int write(logLevel level, const char* text, std::istream* stream = nullptr, int sessionId = 0);
    virtual int write(logLevel level, const std::string& text, std::istream* stream = nullptr, int sessionId = 0);

    virtual void setLevel(logLevel level); // as given
    virtual void setLevel(int level);      // clamped to 0..6
    virtual int getLevel();
    // 0 (never rotate) when the path is a standard stream.
    virtual void setMaxLogSize(unsigned long bytes);
    // Null or empty is ignored; a '.' is put in front when missing.
    virtual void setBackupExtension(const char* ext);
    virtual void setBackupExtension(const std::string& ext);
    // Removes an existing file at start().
    virtual void setOverwrite(int overwrite);
    // A relative file goes under dir; "stdout" and "stderr" (any case) name the standard streams.
    // The file may hold the tokens %Y %M (month) %D %h %m (minute) %s: a new file begins when the
    // expanded name changes. A null file changes nothing.
    // Not virtual: the constructor runs it, where no override would be called.
    void setPath(const char* file, const char* dir);
    void setPath(const std::string& file, const std::string& dir);
    // The first text line of every opening banner.
    virtual void setHeader(const std::string& header);
    virtual std::string getPath();
    // 1 threaded, 0 direct; choose before start().
    virtual void setThreadMode(int mode);
    virtual int getThreadMode();

    // path with the first %Y %M %D %h %m %s each replaced by the local time now.
    static std::string expandPath(const std::string& path);
    // The opening banner, between two lines of 78 '='.
    static std::string logHeader(const std::string& header, const std::string& extra);
    // The closing banner, between two lines of 78 '-', and an empty line.
    static std::string logFooter(const std::string& extra);
    // Local time now as "YYYY-MM-DD hh:mm:ss", with withZone followed by a blank and the zone name.
    static std::string getTimeString(bool withZone);

protected:
    virtual int createLogThread();
    // The destroy steps are not virtual: stop() runs them from the destructor too.
    void destroyLogThread();
    virtual int createMsgQueue();
    void destroyMsgQueue();
    // One finished line (or dump line) to the queue or the file. Write mutex held.
    virtual int writeMsgLine(const char* line);
    // The stream from its read position to its end as hex-dump lines. Write mutex held.
    virtual int hexDump(std::istream& stream);
    virtual int checkLogFilePath();
    virtual int checkLogSize();

private:
    bool threaded() const { return m_threadMode != 0; }
    // 0 with the writer running; otherwise the error number, said on standard error, of the queue or
    // thread that could not be made, and the opened file stays with m_file.
    int startThreaded();
    int sendToQueue(const char* line);
    void signalWriter(bool all);

    // Serialises write() and everything under it, start(), stop() and the writer's creation and
    // end. Held while a caller waits for room in a full queue: the writer never takes it.
    kvt::Mutex m_writeMutex;
    int m_overwrite = 0;
    int m_started = 0;
    int m_threadMode = 1;
    std::atomic<int> m_level{0}; // read by write() before it takes the mutex
    std::string m_path;
    std::string m_header;
    // Direct mode's output, and threaded mode's until the writer takes it over; also keeps header,
    // backup extension and maximum size.
    LogFile m_file;
    relaymq::mqd_t m_queue = relaymq::invalidQueue();
    std::unique_ptr<CLogThread> m_writer; // exists from start() to stop() in threaded mode

    // Wakes the writer after each queued line and at stop(). Signalled under its own mutex.
    kvt::Conditional m_logSignal;
};
