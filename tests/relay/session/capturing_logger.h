// tests/relay/session/capturing_logger.h -- a CLogger that keeps every line in memory with its level,
// session id and dump, so tests can check at which level a line was written.
#pragma once

#include "relay/logger/logger.h"

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

struct CapturedLine {
    logLevel level;
    std::string text;
    int sessionId;
    std::string dump; // the bytes of the dumped stream, from its read position
};

// Never started, so it writes no file; every line at or below its level is kept.
class CapturingLogger : public CLogger {
public:
    explicit CapturingLogger(int level = logTrace) : m_level(level) {}

    using CLogger::write;
    int write(logLevel level, const char* text, std::istream* stream, int sessionId) override
    {
        if (text == nullptr || level > m_level) return 0;
        CapturedLine line{level, text, sessionId, std::string()};
        if (stream != nullptr) {
            const std::streampos start = stream->tellg();
            line.dump.assign(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
            stream->clear();
            stream->seekg(start);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        return 0;
    }
    int getLevel() override { return m_level; }

    std::vector<CapturedLine> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The lines whose text contains needle.
    std::vector<CapturedLine> find(const std::string& needle)
    {
        std::vector<CapturedLine> found;
        for (const CapturedLine& line : lines())
            if (line.text.find(needle) != std::string::npos) found.push_back(line);
        return found;
    }
    // Every text and dump, one after the other: for checking that something never reached the log.
    std::string everything()
    {
        std::string all;
        for (const CapturedLine& line : lines()) all += line.text + "\n" + line.dump + "\n";
        return all;
    }

private:
    const int m_level;
    std::mutex m_mutex;
    std::vector<CapturedLine> m_lines;
};
