// relay/logger/logger.cpp -- line format, hex dumps, banners, and the two ways of writing a log:
// directly on the caller's thread, or through the queue to the writer thread.
#include "relay/logger/logger.h"

#include "relay/logger/logthread.h"
#include "relay/relayerr/relayerr.h"
#include "relay/string_utils/clock.h"
#include "relay/thread/thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ctime>
#include <fcntl.h>

namespace {

const size_t kMaxLine = 255;        // a line before its final '.'
const size_t kLineBufferSize = 257; // 255 characters, the '.', the terminator
const size_t kMaxQueuedText = 254;  // a queued line keeps room for its line feed and terminator
const long kQueueMessages = 2048;
const long kQueueMessageSize = 256;
// A caller that meets a full queue retries every 100 ms while the writer runs, at most this many
// times, and then drops the line: logging must never stall the daemon for long.
const int kFullQueueRetries = 20;
const unsigned long kFullQueuePauseMs = 100;
const unsigned long kStopPauseMs = 500;
const size_t kDumpChunk = 2048;
const size_t kDumpLineBytes = 16;

// Replaces the first occurrence of token, if any.
void replaceFirst(std::string& text, const char* token, int value)
{
    const size_t pos = text.find(token);
    if (pos == std::string::npos) return;
    char digits[16];
    // NOLINTNEXTLINE(cert-err33-c): any int fits
    std::snprintf(digits, sizeof digits, token[1] == 'Y' ? "%04d" : "%02d", value);
    text.replace(pos, std::strlen(token), digits);
}

// The local time of relayclock::now(), with the zone's name copied out. The C library may rebuild
// the zone-name strings that tm_zone points at while another thread converts a time, so the
// conversion and the copy happen under one lock.
struct LocalTime {
    struct tm tm;
    std::string zone;
};

LocalTime localNow()
{
    static std::mutex zoneMutex;
    std::lock_guard<std::mutex> lock(zoneMutex);
    static const bool zoneLoaded = (tzset(), true);
    (void)zoneLoaded;
    const time_t now = relayclock::now();
    LocalTime local{};
    localtime_r(&now, &local.tm);
    if ((local.tm.tm_isdst == 0 || local.tm.tm_isdst == 1) && local.tm.tm_zone != nullptr) {
        local.zone = local.tm.tm_zone;
    }
    return local;
}

// Builds the finished line into line (kLineBufferSize bytes). Control characters inside the text are
// blanked so that text from outside cannot start a forged line of its own.
void formatLine(char* line, const std::string& time, int sessionId, const char* text)
{
    int n = std::snprintf(line, kMaxLine + 1, "%s> ", time.c_str());
    if (sessionId > 0 && n >= 0 && static_cast<size_t>(n) < kMaxLine) {
        n += std::snprintf(line + n, kMaxLine + 1 - static_cast<size_t>(n), "[%d] ", sessionId);
    }
    size_t length = std::min(static_cast<size_t>(n < 0 ? 0 : n), kMaxLine);
    const size_t textLength = strnlen(text, kMaxLine - length);
    std::memcpy(line + length, text, textLength);
    length += textLength;
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f) line[i] = ' ';
    }
    if (length > 0 && line[length - 1] != '.' && line[length - 1] != ':') line[length++] = '.';
    line[length] = '\0';
}

// One dump line of count (1..16) bytes at offset: 78 characters for offsets below 0x1000000.
std::string formatDumpLine(const unsigned char* bytes, size_t count, unsigned long offset)
{
    char buffer[128];
    int pos = std::snprintf(buffer, sizeof buffer, "   %06lX:  ", offset);
    for (size_t j = 0; j < kDumpLineBytes; ++j) {
        if (j < count) {
            pos += std::snprintf(buffer + pos, sizeof buffer - pos, "%02X", bytes[j]);
        } else {
            pos += std::snprintf(buffer + pos, sizeof buffer - pos, "  ");
        }
        const char* separator = j == kDumpLineBytes - 1 ? "   " : (j == 7 && count > 8 ? "-" : " ");
        pos += std::snprintf(buffer + pos, sizeof buffer - pos, "%s", separator);
    }
    std::string line(buffer, static_cast<size_t>(pos));
    for (size_t j = 0; j < kDumpLineBytes; ++j) {
        if (j >= count) {
            line += ' ';
        } else {
            line += (bytes[j] < 32 || bytes[j] > 126) ? '.' : static_cast<char>(bytes[j]);
        }
    }
    return line;
}

} // namespace

CLogger::CLogger(const char* file, const char* dir) : m_writeMutex("log write"), m_logSignal("log signal")
{
    setPath(file, dir);
}

CLogger::~CLogger()
{
    stop();
}

std::string CLogger::getTimeString(bool withZone)
{
    const LocalTime local = localNow();
    const struct tm& tm = local.tm;
    char buffer[64];
    // NOLINTNEXTLINE(cert-err33-c): the buffer fits any date
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string text = buffer;
    if (withZone && !local.zone.empty()) {
        text += ' ';
        text += local.zone;
    }
    return text;
}

std::string CLogger::expandPath(const std::string& path)
{
    const struct tm tm = localNow().tm;
    std::string expanded = path;
    replaceFirst(expanded, "%Y", tm.tm_year + 1900);
    replaceFirst(expanded, "%M", tm.tm_mon + 1);
    replaceFirst(expanded, "%D", tm.tm_mday);
    replaceFirst(expanded, "%h", tm.tm_hour);
    replaceFirst(expanded, "%m", tm.tm_min);
    replaceFirst(expanded, "%s", tm.tm_sec);
    return expanded;
}

std::string CLogger::logHeader(const std::string& header, const std::string& extra)
{
    const std::string rule(78, '=');
    std::string text = "\n" + rule + "\n";
    if (!header.empty()) text += header + "\n";
    if (!extra.empty()) text += extra + "\n";
    text += "Log opened " + getTimeString(true) + "\n";
    text += rule + "\n";
    return text;
}

std::string CLogger::logFooter(const std::string& extra)
{
    const std::string rule(78, '-');
    std::string text = rule + "\n";
    text += "Log closed " + getTimeString(true) + "\n";
    if (!extra.empty()) text += extra + "\n";
    text += rule + "\n\n";
    return text;
}

int CLogger::start()
{
    kvt::MutexLock lock(m_writeMutex);
    if (m_started || m_path.empty()) return 0;
    if (m_overwrite && !isStandardLogName(m_path)) {
        const int saved = errno;
        ::remove(m_path.c_str()); // NOLINT(cert-err33-c): there may be none; the open reports a failure
        errno = saved;
    }
    // Opened here in both modes, so that the caller learns at once of a file that cannot be opened.
    if (m_level >= 1) {
        const int rc = m_file.open();
        if (rc != 0) return rc;
    }
    if (threaded() && startThreaded() != 0) m_threadMode = 0; // said on standard error; writes directly
    m_started = 1;
    return 0;
}

int CLogger::startThreaded()
{
    int rc = createMsgQueue();
    if (rc == 0) {
        rc = createLogThread();
        if (rc != 0) {
            m_writer.reset();
            destroyMsgQueue();
        }
    }
    if (rc != 0) {
        std::string reason; // strerror is not safe in threads
        GetRelayBaseErrorText(static_cast<unsigned long>(rc), "", reason);
        // NOLINTNEXTLINE(cert-err33-c): stderr is the last resort
        std::fprintf(stderr, "Error %d (%s) starting the log writer of %s; writing the log directly\n", rc,
                     reason.c_str(), m_path.c_str());
        std::fflush(stderr); // NOLINT(cert-err33-c): stderr is the last resort
    }
    return rc;
}

void CLogger::stop()
{
    {
        kvt::MutexLock lock(m_writeMutex);
        if (!m_started) return;
        if (threaded()) {
            destroyLogThread();
            destroyMsgQueue();
        } else if (m_level >= 1) {
            m_file.writeClosingBanner(logFooter(""));
        }
        m_file.close();
        m_started = 0;
    }
    kvt::Thread::sleep(kStopPauseMs);
}

int CLogger::write(logLevel level, const char* text, std::istream* stream, int sessionId)
{
    // A line the level drops costs nothing more than this test: no time is formatted, no lock taken.
    const int loggerLevel = m_level;
    if (text == nullptr || level > loggerLevel || loggerLevel == 0) {
        errno = 0;
        return 0;
    }
    const std::string time = getTimeString(false);
    kvt::MutexLock lock(m_writeMutex);
    // Before start() and from the start of stop() on, lines are dropped: a session may outlive the
    // listener whose logger it writes to.
    if (!m_started || m_path.empty()) {
        errno = 0;
        return 0;
    }
    char line[kLineBufferSize];
    formatLine(line, time, sessionId, text);
    int rc = writeMsgLine(line);
    if (rc == 0 && stream != nullptr) rc = hexDump(*stream);
    errno = rc;
    return rc;
}

int CLogger::write(logLevel level, const std::string& text, std::istream* stream, int sessionId)
{
    return write(level, text.c_str(), stream, sessionId);
}

int CLogger::writeMsgLine(const char* line)
{
    if (threaded()) {
        if (!m_started || m_queue == relaymq::invalidQueue()) return 0;
        return sendToQueue(line);
    }
    if (!m_file.readyForLine()) return 0; // a failing file between two attempts: the line is counted as lost
    int rc = checkLogFilePath();
    if (rc == 0) rc = checkLogSize();
    m_file.writeLine(line); // counted as lost when the checks left no file
    return rc;
}

int CLogger::sendToQueue(const char* line)
{
    char message[kQueueMessageSize];
    const size_t length = strnlen(line, kMaxQueuedText);
    std::memcpy(message, line, length);
    message[length] = '\n';
    message[length + 1] = '\0';
    for (int attempt = 0; relaymq::mq_send(m_queue, message, length + 2, 0) != 0; ++attempt) {
        if (errno != EAGAIN) return errno;
        // Only the writer makes room; without it, or after the bounded wait, the line is dropped.
        if (attempt >= kFullQueueRetries || !m_writer || !m_writer->isRunning()) return EAGAIN;
        kvt::Thread::sleep(kFullQueuePauseMs);
    }
    signalWriter(false);
    return 0;
}

void CLogger::signalWriter(bool all)
{
    m_logSignal.enterMutex();
    m_logSignal.signal(all);
    m_logSignal.leaveMutex();
}

int CLogger::hexDump(std::istream& stream)
{
    if (stream.peek() == std::char_traits<char>::eof()) {
        stream.clear();
        return 0;
    }
    const std::streampos start = stream.tellg();
    unsigned char chunk[kDumpChunk];
    unsigned char pending[kDumpLineBytes];
    size_t pendingCount = 0;
    unsigned long offset = 0;
    int rc = 0;
    while (rc == 0 && m_started) {
        stream.read(reinterpret_cast<char*>(chunk), sizeof chunk);
        const size_t got = static_cast<size_t>(stream.gcount());
        for (size_t i = 0; i < got && rc == 0; ++i) {
            pending[pendingCount++] = chunk[i];
            if (pendingCount == kDumpLineBytes) {
                rc = writeMsgLine(formatDumpLine(pending, pendingCount, offset).c_str());
                offset += pendingCount;
                pendingCount = 0;
            }
        }
        if (got < sizeof chunk) break;
    }
    if (rc == 0 && pendingCount > 0) rc = writeMsgLine(formatDumpLine(pending, pendingCount, offset).c_str());
    stream.clear();
    if (start != std::streampos(-1)) stream.seekg(start);
    return rc;
}

int CLogger::checkLogFilePath()
{
    return m_file.checkLogFilePath(m_level);
}

int CLogger::checkLogSize()
{
    return m_file.checkLogSize(m_level);
}

// The logger and its writer share the one handle and nobody opens the queue by name, so it never
// has one: however the process ends, kill -9 included, nothing of it is left in any file system.
int CLogger::createMsgQueue()
{
    const relaymq::mq_attr attr = {0, kQueueMessages, kQueueMessageSize, 0};
    m_queue = relaymq::mq_open_unnamed(O_NONBLOCK, &attr);
    return m_queue == relaymq::invalidQueue() ? errno : 0;
}

void CLogger::destroyMsgQueue()
{
    if (m_queue == relaymq::invalidQueue()) return;
    relaymq::mq_close(m_queue);
    m_queue = relaymq::invalidQueue();
}

int CLogger::createLogThread()
{
    m_writer = std::make_unique<CLogThread>();
    m_writer->setWriteMutex(&m_writeMutex);
    m_writer->setLogSignal(&m_logSignal);
    m_writer->setLogPath(m_path.c_str(), "");
    m_writer->setLogQueue(m_queue);
    m_writer->setLevel(m_level);
    m_writer->setHeader(m_header);
    m_writer->setMaxLogSize(m_file.maxSize());
    m_writer->setBackupExtension(m_file.backupExtension());
    m_writer->exchangeOutput(m_file); // the file start() opened, if any
    const int rc = m_writer->start();
    if (rc != 0) m_writer->exchangeOutput(m_file); // never ran: the file is written directly
    return rc;
}

void CLogger::destroyLogThread()
{
    if (!m_writer) return;
    m_writer->setStop();
    signalWriter(true);
    m_writer->join();
    m_writer.reset();
}

void CLogger::setLevel(logLevel level)
{
    kvt::MutexLock lock(m_writeMutex);
    m_level = level;
    if (threaded() && m_writer) m_writer->setLevel(level);
}

void CLogger::setLevel(int level)
{
    setLevel(static_cast<logLevel>(std::max(0, std::min(6, level))));
}

int CLogger::getLevel()
{
    return m_level;
}

void CLogger::setMaxLogSize(unsigned long bytes)
{
    m_file.setMaxSize(isStandardLogName(m_path) ? 0 : bytes);
}

void CLogger::setBackupExtension(const char* ext)
{
    if (ext == nullptr || *ext == '\0') return;
    m_file.setBackupExtension(ext[0] == '.' ? std::string(ext) : "." + std::string(ext));
}

void CLogger::setBackupExtension(const std::string& ext)
{
    setBackupExtension(ext.c_str());
}

void CLogger::setOverwrite(int overwrite)
{
    m_overwrite = overwrite;
}

void CLogger::setPath(const char* file, const char* dir)
{
    if (file == nullptr) return;
    m_path = joinLogPath(file, dir);
    m_file.setPath(m_path);
}

void CLogger::setPath(const std::string& file, const std::string& dir)
{
    setPath(file.c_str(), dir.c_str());
}

void CLogger::setHeader(const std::string& header)
{
    m_header = header;
    m_file.setHeader(header);
}

std::string CLogger::getPath()
{
    return m_path;
}

void CLogger::setThreadMode(int mode)
{
    m_threadMode = mode;
}

int CLogger::getThreadMode()
{
    return m_threadMode;
}
