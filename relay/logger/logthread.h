// relay/logger/logthread.h -- CLogThread, the writer thread of a threaded CLogger: it alone owns the
// log file and writes the lines that the logging threads put in the logger's queue.
#pragma once

#include "relay/logger/logfile.h"
#include "relay/mqueue/mqueue.h"
#include "relay/thread/conditional.h"
#include "relay/thread/mutex.h"
#include "relay/thread/thread.h"

#include <atomic>
#include <string>

// Owned by its CLogger, started joinable by the logger's start() and joined by its stop(), which
// sets the stop flag and signals the log signal. Everything but the level and the stop flag is set
// before start() and only read by the thread afterwards; the log file among it, opened by the
// logger's start() on its own thread (so that a file that cannot be opened fails that start) and
// handed over before the thread runs. A line the file cannot take is counted as lost and the queue
// drained on (LogFile's failure periods). Lines still queued when the stop flag is seen are written
// before the closing banner. The queue and the log signal belong to the logger and outlive the
// thread.
class CLogThread : public kvt::Thread {
public:
    CLogThread();
    ~CLogThread() override;

    virtual int checkLogFilePath();
    virtual int checkLogSize();
    virtual void setMaxLogSize(unsigned long bytes);
    virtual void setBackupExtension(const char* ext);
    virtual void setBackupExtension(const std::string& ext);

    void setHeader(const std::string& header);
    void setLogPath(const char* file, const char* dir);
    // The logger's write mutex. The thread never takes it: callers hold it while they wait for room
    // in a full queue, which only this thread can make.
    void setWriteMutex(kvt::Mutex* mutex);
    void setLogSignal(kvt::Conditional* signal);
    void setLogQueue(relaymq::mqd_t queue);
    // Exchanges the output with opened's (LogFile::swapOutput): before start(), to take over the
    // file the logger opened; or to give it back when the thread could not be started.
    void exchangeOutput(LogFile& opened);
    // May be called while the thread runs.
    void setLevel(int level);
    // May be called while the thread runs; the thread ends once the queue is empty.
    void setStop();

    // Lines in the queue, -1 when the count cannot be read.
    long getMsgCount();
    // Takes the next line into buffer (257 bytes), waiting on the log signal while the queue is
    // empty. 0 with a line; -1 once the stop flag is set and the queue is empty (or there is no
    // queue); else the receive's error number.
    int readMsgLine(char* buffer);

protected:
    void run() override;
    void final() override;

private:
    void writeQueuedLine(const char* line);
    void reportLostLine(const std::string& failure);

    LogFile m_file;
    std::atomic<int> m_stop{0};
    std::atomic<int> m_level{0};
    relaymq::mqd_t m_queue = relaymq::invalidQueue();
    kvt::Mutex* m_writeMutex = nullptr;
    kvt::Conditional* m_logSignal = nullptr;
};
