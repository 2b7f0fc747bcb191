// Tests of the set-up the application and the listeners share for their loggers: the log keys of
// one configuration section, and the first line of a started log.
#include "logtestutil.h"

#include "relay/config/config.h"
#include "relay/logger/logsetup.h"

#include <cerrno>
#include <fstream>
#include <string>

using namespace logtest;

namespace {

struct SectionCase {
    const char* name;
    const char* logDirectory; // null: key not set
    const char* logDir;
    const char* logThreadMode;
    const char* logLevel;
    const char* expectedDir; // "<dir>" stands for the test's directory
    int expectedThreadMode;
    int expectedLevel;
};

void PrintTo(const SectionCase& c, std::ostream* os)
{
    *os << c.name;
}

const SectionCase kSectionCases[] = {
    {"log_directory", "<dir>", nullptr, nullptr, "4", "<dir>", 1, 4},
    {"log_dir_when_no_log_directory", nullptr, "<dir>", nullptr, "2", "<dir>", 1, 2},
    {"log_directory_before_log_dir", "<dir>", "/elsewhere", "0", "6", "<dir>", 0, 6},
    {"thread_mode_set", "<dir>", nullptr, "0", "9", "<dir>", 0, 6},
    {"no_directory", nullptr, nullptr, "1", "", "", 1, 0},
};

class SectionKeys : public LogDirTest, public ::testing::WithParamInterface<SectionCase> {
protected:
    std::string resolved(const char* text) const { return std::string(text) == "<dir>" ? m_dir : text; }
    void set(CConfig& cfg, const char* key, const char* value) const
    {
        if (value != nullptr) cfg.setValue("Listener 2", key, resolved(value));
    }
};

TEST_P(SectionKeys, SetPathLevelAndThreadMode)
{
    const SectionCase& c = GetParam();
    CConfig cfg;
    cfg.setValue("Listener 2", "logFile", "relay.log");
    set(cfg, "logDirectory", c.logDirectory);
    set(cfg, "logDir", c.logDir);
    set(cfg, "logThreadMode", c.logThreadMode);
    set(cfg, "logLevel", c.logLevel);
    cfg.setValue("Listener 3", "logThreadMode", "0"); // another section's keys do not count
    CLogger log;
    logsetup::applySection(log, cfg, "Listener 2");
    const std::string dir = resolved(c.expectedDir);
    EXPECT_EQ(log.getPath(), dir.empty() ? std::string("relay.log") : dir + "/relay.log");
    EXPECT_EQ(log.getThreadMode(), c.expectedThreadMode);
    EXPECT_EQ(log.getLevel(), c.expectedLevel);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionKeys, ::testing::ValuesIn(kSectionCases),
                         [](const auto& i) { return std::string(i.param.name); });

class FirstLine : public LogDirTest, public ::testing::WithParamInterface<int> {};

// The first line says how the log runs; the start reports the write's result.
TEST_P(FirstLine, SaysWhetherTheLogIsThreaded)
{
    const int threadMode = GetParam();
    {
        CLogger log("relay.log", m_dir.c_str());
        log.setLevel(logTrace);
        log.setThreadMode(threadMode);
        std::string failure = "unchanged";
        EXPECT_EQ(logsetup::start(log, "Listener 2", failure), 0);
        EXPECT_EQ(failure, "");
    }
    const std::string text = readFile(path("relay.log"));
    const char* expected = threadMode != 0 ? "> Logging in threaded mode." : "> Logging in unthreaded mode.";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Modes, FirstLine, ::testing::Values(0, 1),
                         [](const auto& i) { return std::string(i.param != 0 ? "threaded" : "direct"); });

// A log file that cannot be opened: the start fails with the system's error number, and says which
// file of which section, and why, for the operator who starts the process.
TEST_F(LogDirTest, StartThatCannotOpenTheFileSaysWhichAndWhy)
{
    std::ofstream(path("plain")) << "a file\n";
    CLogger log("relay.log", path("plain").c_str());
    log.setLevel(logTrace);
    std::string failure;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(logsetup::start(log, "Listener 2", failure), ENOTDIR);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure,
              "The log file of [Listener 2] cannot be opened (error 20: Not a directory): " + path("plain/relay.log"));
}

} // namespace
