// relay/logger/logthread.cpp -- the writer thread's loop: open, drain the queue into the file, close.
#include "relay/logger/logthread.h"

#include "relay/logger/logger.h"
#include "relay/thread/threadguard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The longest sleep between two looks at the queue and the stop flag. Signals wake the thread
// sooner; the limit only bounds the damage of a wake-up that never comes.
const unsigned long kIdleWaitMs = 1000;
const size_t kLineBufferSize = 257;
const size_t kMessageSize = 256;

} // namespace

CLogThread::CLogThread() : kvt::Thread() {}

// run() uses this object's members: the thread must be gone before they are.
CLogThread::~CLogThread()
{
    terminate();
}

int CLogThread::checkLogFilePath()
{
    return m_file.checkLogFilePath(m_level);
}

int CLogThread::checkLogSize()
{
    return m_file.checkLogSize(m_level);
}

void CLogThread::setMaxLogSize(unsigned long bytes)
{
    m_file.setMaxSize(bytes);
}

void CLogThread::setBackupExtension(const char* ext)
{
    if (ext == nullptr || *ext == '\0') return;
    m_file.setBackupExtension(ext[0] == '.' ? std::string(ext) : "." + std::string(ext));
}

void CLogThread::setBackupExtension(const std::string& ext)
{
    setBackupExtension(ext.c_str());
}

void CLogThread::setHeader(const std::string& header)
{
    m_file.setHeader(header);
}

void CLogThread::setLogPath(const char* file, const char* dir)
{
    if (file == nullptr) return;
    m_file.setPath(joinLogPath(file, dir));
}

void CLogThread::setWriteMutex(kvt::Mutex* mutex)
{
    m_writeMutex = mutex;
}

void CLogThread::setLogSignal(kvt::Conditional* signal)
{
    m_logSignal = signal;
}

void CLogThread::setLogQueue(relaymq::mqd_t queue)
{
    m_queue = queue;
}

void CLogThread::exchangeOutput(LogFile& opened)
{
    m_file.swapOutput(opened);
}

void CLogThread::setLevel(int level)
{
    m_level = level;
}

void CLogThread::setStop()
{
    m_stop = 1;
}

long CLogThread::getMsgCount()
{
    relaymq::mq_attr attr{};
    if (relaymq::mq_getattr(m_queue, &attr) != 0) return -1;
    return attr.mq_curmsgs;
}

int CLogThread::readMsgLine(char* buffer)
{
    std::memset(buffer, 0, kLineBufferSize);
    if (m_queue == relaymq::invalidQueue() || m_logSignal == nullptr) return -1;
    for (;;) {
        if (getMsgCount() != 0) {
            if (relaymq::mq_receive(m_queue, buffer, kMessageSize, nullptr) < 0) return errno;
            return 0;
        }
        if (m_stop) return -1;
        // Tested again under the signal's mutex, which every signaller takes: a line queued or a
        // stop requested after the test above cannot slip past this wait.
        m_logSignal->enterMutex();
        if (getMsgCount() == 0 && !m_stop) m_logSignal->wait(kIdleWaitMs, true);
        m_logSignal->leaveMutex();
    }
}

void CLogThread::run()
{
    char buffer[kLineBufferSize];
    while (readMsgLine(buffer) == 0) {
        // A line that cannot be written is lost, never the writer: every thread that logs would
        // otherwise find the queue full for good.
        std::string failure;
        if (!kvt::runGuarded([this, &buffer] { writeQueuedLine(buffer); }, failure)) reportLostLine(failure);
        kvt::Thread::testCancel();
    }
}

void CLogThread::writeQueuedLine(const char* line)
{
    if (!m_file.readyForLine()) return; // a failing file between two attempts: the line is counted as lost
    if (checkLogFilePath() == 0) checkLogSize();
    m_file.writeLine(line); // counted as lost when the checks left no file
}

// On standard error, and as an error line in the log itself when that can still be written.
void CLogThread::reportLostLine(const std::string& failure)
{
    std::string ignored;
    kvt::runGuarded(
        [this, &failure] {
            const std::string text = "Log writer lost a line after an exception: " + failure;
            std::fprintf(stderr, "%s\n", text.c_str()); // NOLINT(cert-err33-c): stderr is the last resort
            if (m_level >= logError) m_file.writeText(CLogger::getTimeString(false) + "> " + text + ".\n");
        },
        ignored);
}

void CLogThread::final()
{
    if (m_level > 0) m_file.writeClosingBanner(CLogger::logFooter(""));
    m_file.close();
}
