// Helpers of the logger tests: a temporary log directory, file reading, pinned-time texts, standard
// error read back while it is written.
#pragma once

#include "relay/logger/logger.h"
#include "relay/string_utils/clock.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace logtest {

// 2023-11-14 22:13:20 UTC: any fixed instant will do, the expected texts are computed locally.
const time_t kPinned = 1700000000;

inline std::string localText(time_t t, const char* format)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &tm);
    return buffer;
}

inline std::string timeText(time_t t)
{
    return localText(t, "%Y-%m-%d %H:%M:%S");
}

inline std::string zoneText(time_t t)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm.tm_zone ? std::string(" ") + tm.tm_zone : std::string();
}

inline std::string header(time_t t, const std::string& head, const std::string& extra)
{
    std::string text = "\n" + std::string(78, '=') + "\n";
    if (!head.empty()) text += head + "\n";
    if (!extra.empty()) text += extra + "\n";
    return text + "Log opened " + timeText(t) + zoneText(t) + "\n" + std::string(78, '=') + "\n";
}

inline std::string footer(time_t t, const std::string& extra)
{
    std::string text = std::string(78, '-') + "\nLog closed " + timeText(t) + zoneText(t) + "\n";
    if (!extra.empty()) text += extra + "\n";
    return text + std::string(78, '-') + "\n\n";
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh directory per test, removed with its files afterwards.
class LogDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/relay_logger_test.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_dir = name;
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string path(const std::string& file) const { return m_dir + "/" + file; }

    std::string m_dir;
};

// Standard error into a file for the life of the object, so that a test can read what was said so
// far while the logger runs (gtest's capture gives it only at its end).
class StderrToFile {
public:
    explicit StderrToFile(std::string file) : m_file(std::move(file))
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~StderrToFile()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
        }
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

    std::string text() const { return readFile(m_file); }

private:
    std::string m_file;
    int m_saved = -1;
};

} // namespace logtest
