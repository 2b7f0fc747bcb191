// tests/relay/relay/relay_test.cpp -- the application skeleton in-process: command-line handling
// and what it prints, the session-id range and its wrap, exit statuses, listener counting with
// disabled sections, and in forked children the real exit and the background start.
#include "relay/listener/listener.h"
#include "relay/relay/relay.h"
#include "relay/sighandle/sighandle.h"
#include "support/daemon_under_test.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Returns the whole file, or an empty string when it cannot be opened.
std::string readFile(const std::string& name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's contents with text.
void writeFile(const std::string& name, const std::string& text)
{
    std::ofstream(name) << text;
}

// Records the exit it would make instead of ending the test program, and the start-up pauses
// instead of making them.
class TestRelay : public CRelay {
public:
    std::string copyrightMessage() override { return "Relay Test 1.0"; }
    // -1 means exitProcess was never called.
    int exitStatus = -1;
    // Each pause the relay asked for, in milliseconds, in the order asked.
    std::vector<unsigned long> pauses;
    // Gives the tests the protected getNextSessionId.
    int nextId() { return getNextSessionId(); }

protected:
    void exitProcess(int status) override { exitStatus = status; }
    void pause(unsigned long ms) override { pauses.push_back(ms); }
};

struct CommandCase {
    const char* name;
    std::vector<const char*> args; // after the program name; "CFG" stands for the configuration file
    int configured;                // configure's result
    int exitStatus;                // -1: configure did not end the process
    unsigned long error;
    bool versionOnStdout;
    bool usageOnStderr;
    bool fileRead; // the configuration's marker key is there
};

// "-h" ends with status 0, error 6001 and the usage text, and reads no file. "-c" with no name
// also gives 6001 and the usage text, but configure ends nothing (exitStatus -1). A missing file
// gives ENOENT with no exit and no usage text. "-cCFG" alone is read but still answered with the
// usage text, while "-cCFG x" is accepted.
const CommandCase kCommandCases[] = {
    {"version", {"-v"}, 0, 0, 0, true, false, false},
    {"version_prefix", {"-version"}, 0, 0, 0, true, false, false},
    {"help_reads_file_then_usage", {"-h"}, 0, 0, 6001, false, true, false},
    {"c_and_file", {"-c", "CFG"}, 1, -1, 0, false, false, true},
    {"c_joined_alone_usage_after_read", {"-cCFG"}, 0, 0, 6001, false, true, true},
    {"c_joined_and_one_more_word", {"-cCFG", "x"}, 1, -1, 0, false, false, true},
    {"c_without_name", {"-c"}, 0, -1, 6001, false, true, false},
    {"v_and_more", {"-v", "x"}, 0, 0, 6001, false, true, false},
    {"too_many_words", {"-c", "CFG", "x"}, 0, 0, 6001, false, true, true},
    {"missing_file", {"-c", "MISSING"}, 0, -1, ENOENT, false, false, false},
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {
protected:
    testcerts::TempDir m_dir;
};

// Each word of a case is expanded. "CFG" anywhere in a word becomes the file's path, so "-cCFG"
// turns into "-c/…/test.ini", and "MISSING" becomes a path that is never written.
TEST_P(CommandLine, ConfigureAnswersPrintsAndExits)
{
    const CommandCase& c = GetParam();
    const std::string cfg = m_dir.file("test.ini");
    writeFile(cfg, "[Main]\nMarker=1\n");
    // The program path appears word for word in the expected usage line.
    std::vector<std::string> words{"/nonexistent/relay"};
    for (const char* arg : c.args) {
        std::string word = arg;
        const size_t at = word.find("CFG");
        if (at != std::string::npos) word.replace(at, 3, cfg);
        if (word == "MISSING") word = m_dir.file("missing.ini");
        words.push_back(word);
    }
    std::vector<const char*> argv;
    // argv points into words, which must not change while argv is in use.
    for (const std::string& word : words) argv.push_back(word.c_str());

    // Both streams are captured around configure only, so the comparisons see nothing else.
    TestRelay relay;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int configured = relay.configure(static_cast<int>(argv.size()), argv.data());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(configured, c.configured);
    EXPECT_EQ(relay.exitStatus, c.exitStatus);
    EXPECT_EQ(relay.getError(), c.error);
    EXPECT_EQ(out, c.versionOnStdout ? "\nRelay Test 1.0\n\n" : "");
    // Only the usage's first lines are matched; any other text on standard error is allowed.
    EXPECT_EQ(err.find("Usage:\n\n  /nonexistent/relay [-c <configFile>]\n") != std::string::npos, c.usageOnStderr)
        << err;
    // Marker=1 is in the file written above, so it can be read only if that file was loaded.
    EXPECT_EQ(relay.getConfig().getValueStr("Main", "Marker") == "1", c.fileRead);
}

INSTANTIATE_TEST_SUITE_P(Relay, CommandLine, ::testing::ValuesIn(kCommandCases),
                         [](const auto& i) { return std::string(i.param.name); });

// For a missing file, execute returns the system error itself. Two lines go to standard error: the
// file it could not open, then the error number with "during configuration".
TEST(RelayExecute, MissingFileReportsTheSystemErrorAndReturnsIt)
{
    testcerts::TempDir dir;
    const std::string missing = dir.file("none.ini");
    const char* argv[] = {"relay", "-c", missing.c_str()};
    TestRelay relay;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(relay.execute(3, argv), static_cast<unsigned long>(ENOENT));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error opening " + missing + "\n"), std::string::npos);
    EXPECT_NE(err.find("Error " + std::to_string(ENOENT) + " during configuration\n"), std::string::npos);
}

// Unlike a missing file, a refused command line produces the usage text and 6001 but no "during
// configuration" line.
TEST(RelayExecute, CWithoutNameEndsWith6001WithoutTheConfigurationLine)
{
    const char* argv[] = {"relay", "-c"};
    TestRelay relay;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(relay.execute(2, argv), 6001UL);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Usage:"), std::string::npos);
    EXPECT_EQ(err.find("during configuration"), std::string::npos);
}

// A background start whose fork fails: the reason on standard error, the error as the result.
TEST(RelayExecute, FailedForkIsReportedAndFails)
{
    // forkProcess fails with EAGAIN. The configuration has no Foreground=1, so execute tries to
    // start in the background and reaches this fork.
    class NoForkRelay : public TestRelay {
    protected:
        pid_t forkProcess() override
        {
            errno = EAGAIN;
            return -1;
        }
    };
    testcerts::TempDir dir;
    const std::string cfg = dir.file("bg.ini");
    writeFile(cfg, "logDirectory=" + dir.path() + "\n");
    const char* argv[] = {"relay", "-c", cfg.c_str()};
    NoForkRelay relay;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(relay.execute(3, argv), static_cast<unsigned long>(EAGAIN));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("Cannot start in the background: ") + std::strerror(EAGAIN)), std::string::npos)
        << err;
    // The stored error maps to a nonzero exit status, so the failed start can never exit as
    // success.
    EXPECT_NE(CRelay::exitStatus(relay.getError()), 0);
}

// The listeners call back into the application until they have stopped.
class ListeningRelay : public TestRelay {
public:
    // Listener threads call back into this object until they stop, so cleanup runs in the derived
    // destructor while the whole object still exists.
    ~ListeningRelay() override { cleanup(); }
};

// A configuration, logging into its own directory, whose [Listener 1] listens on 127.0.0.1 on a port
// that something else holds.
struct TakenPort {
    // The configuration file with globals (lines of the global section, then [Main] ones).
    std::string config(const std::string& globals) const
    {
        const std::string cfg = dir.file("taken.ini");
        writeFile(cfg, "logDirectory=" + dir.path() + "\n" + globals + "[Listener 1]\nAddress=127.0.0.1\nPort=" +
                           std::to_string(taken.port()) + "\n");
        return cfg;
    }
    // Holds the port for as long as the TakenPort lives, so the relay's bind on it fails.
    loopback::Listener taken;
    testcerts::TempDir dir;
};

// A listener that cannot bind its port stops the whole process, which then ends as a failure.
TEST(RelayExecute, ListenerThatCannotListenEndsTheProcessWith6039)
{
    // [Main] Foreground=1 keeps execute in this process, so its result is read directly.
    const TakenPort port;
    ASSERT_TRUE(port.taken.ok());
    const testcerts::TempDir& dir = port.dir;
    const std::string cfg = port.config("logLevel=4\n[Main]\nForeground=1\n");
    const char* argv[] = {"relay", "-c", cfg.c_str()};
    unsigned long code = 0;
    {
        ListeningRelay relay;
        code = relay.execute(3, argv);
    }
    // signal_number is global and the failed listener left it set. It is reset so the tests that
    // follow in this process start from 0.
    signal_number = 0;
    // 6039 is the listener's failure, and execute returns it as the process result.
    EXPECT_EQ(code, 6039UL);
    EXPECT_NE(CRelay::exitStatus(code), 0);
    const std::string log = readFile(dir.file("relay.log"));
    // The failed listener stops the process as if signal -1 had been received.
    EXPECT_NE(log.find("Received signal number -1, terminating"), std::string::npos) << log;
    EXPECT_NE(log.find("Error (6039)"), std::string::npos) << log;
}

// Everything fd gives until every writer has closed it.
std::string readAll(int fd)
{
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
}

// The same in the background: the command that started the process waits for it and ends with its
// status, which listener could not listen where on its standard error; the log has it at level 1.
TEST(RelayProcess, BackgroundStartEndsWithAListenerThatCannotListen)
{
    const TakenPort port;
    ASSERT_TRUE(port.taken.ok());
    const std::string cfg = port.config("logLevel=1\n");
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        const char* argv[] = {"relay", "-c", cfg.c_str()};
        ListeningRelay relay;
        ::_exit(CRelay::exitStatus(relay.execute(3, argv)));
    }
    ::close(err[1]);
    const std::string console = readAll(err[0]);
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only the low byte reaches the parent: 6039 = 23 × 256 + 151, so the status is 151.
    EXPECT_EQ(WEXITSTATUS(status), 6039 & 0xff);
    const std::string where = "The listener of [Listener 1] cannot listen on 127.0.0.1:" +
                              std::to_string(port.taken.port()) + ": Address already in use";
    // Exactly one line, the listener's failure, and nothing else on standard error.
    EXPECT_EQ(console, where + "\n");
    const std::string log = readFile(port.dir.file("relay.log"));
    EXPECT_NE(log.find(where), std::string::npos) << log;
}

// A relative name that is not found in the current directory is looked up beside the program. With
// argv[0] "<dir>/relay" and "beside.ini", the file read is "<dir>/beside.ini", and getFileName
// reports that path.
TEST(RelayConfigFile, RelativeNameMissingHereIsReadBesideTheProgram)
{
    testcerts::TempDir dir;
    writeFile(dir.file("beside.ini"), "[Main]\nMarker=1\n");
    const std::string program = dir.file("relay");
    const char* argv[] = {program.c_str(), "-c", "beside.ini"};
    TestRelay relay;
    EXPECT_EQ(relay.configure(3, argv), 1);
    EXPECT_EQ(relay.getConfig().getFileName(), dir.file("beside.ini"));
    EXPECT_EQ(relay.getConfig().getValueStr("Main", "Marker"), "1");
}

struct StatusCase {
    const char* name;
    unsigned long code;
    int status;
};
// The status is the code's low byte, unless that byte is 0 for a nonzero code, which gives 1. So
// 6001 gives 113 (6001 − 23 × 256), 256 gives 1, 19200 (75 × 256) gives 1, and 0 stays 0.
const StatusCase kStatusCases[] = {{"success", 0, 0},
                                   {"system_error", 2, 2},
                                   {"relay_error", 6001, 6001 & 0xff},
                                   {"low_byte_0", 256, 1},
                                   {"socket_error_low_byte_0", 19200, 1},
                                   {"highest", 255, 255}};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, FailureNeverExitsAsSuccess)
{
    EXPECT_EQ(CRelay::exitStatus(GetParam().code), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Relay, ExitStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct SessionIdCase {
    const char* name;
    const char* globals; // lines of the global section
    std::vector<int> ids;
};

// With SessionIdMax=3 the ids run 1, 2, 3 and then wrap to the minimum. A minimum of 0 always
// gives 0, and a maximum of 0 never wraps. A minimum above the maximum returns the minimum every
// time, and MaxSessionId takes precedence over SessionIdMax.
const SessionIdCase kSessionIdCases[] = {
    {"defaults_start_at_1", "", {1, 2, 3}},
    {"wraps_to_minimum", "SessionIdMax=3\n", {1, 2, 3, 1, 2}},
    {"minimum_after_wrap", "SessionIdMin=7\nSessionIdMax=8\n", {7, 8, 7}},
    {"minimum_0_gives_0", "SessionIdMin=0\n", {0, 0, 0}},
    {"maximum_0_never_wraps", "SessionIdMax=0\n", {1, 2, 3, 4}},
    {"minimum_above_maximum", "SessionIdMin=5\nSessionIdMax=3\n", {5, 5, 5}},
    {"MaxSessionId_wins", "MaxSessionId=2\nSessionIdMax=9999\n", {1, 2, 1}},
};

class SessionIds : public ::testing::TestWithParam<SessionIdCase> {};

// The global lines come before [Main], so they are read from the global section.
TEST_P(SessionIds, RunThroughTheConfiguredRange)
{
    testcerts::TempDir dir;
    const std::string cfg = dir.file("ids.ini");
    writeFile(cfg, std::string(GetParam().globals) + "[Main]\nForeground=1\n");
    const char* argv[] = {"relay", "-c", cfg.c_str()};
    TestRelay relay;
    ASSERT_EQ(relay.configure(3, argv), 1);
    std::vector<int> ids;
    for (size_t i = 0; i < GetParam().ids.size(); ++i) ids.push_back(relay.nextId());
    EXPECT_EQ(ids, GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(Relay, SessionIds, ::testing::ValuesIn(kSessionIdCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Four threads draw 500 ids each. Once sorted, the 2000 ids must be exactly 1 to 2000: a duplicate
// would leave a gap somewhere. 2000 stays under the default maximum, so no wrap can hide either
// fault.
TEST(SessionIdsAcrossThreads, EveryIdHandedOutOnce)
{
    TestRelay relay; // defaults before configure: 1 to 9999
    std::vector<int> seen(4 * 500);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) seen[static_cast<size_t>(t * 500 + i)] = relay.nextId();
        });
    for (std::thread& thread : threads) thread.join();
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i) + 1);
}

// A listener that only waits for its cancellation; records the sections it was configured from.
std::vector<std::string> startedSections; // main thread only
// The number of stub listener objects still alive. Tests wait for 0 before they end, so no
// listener from one test is left touching the shared globals in the next.
std::atomic<int> liveStubs{0};

// As the first base, StubCount is constructed before CListener and destroyed after it. The count
// therefore covers the listener's whole life.
struct StubCount {
    StubCount() { ++liveStubs; }
    ~StubCount() { --liveStubs; }
};

class StubListener : public StubCount, public CListener {
public:
    using CListener::CListener;
    int configure(CConfig* cfg, int n) override
    {
        const int ok = CListener::configure(cfg, n);
        // Only a section whose configuration succeeded (1) is recorded.
        if (ok == 1) startedSections.push_back(getSection());
        return ok;
    }
    void run() override
    {
        while (m_cancelled == 0) sleep(10);
    }
};

class StubRelay : public TestRelay {
public:
    CListener* createListener() override { return new StubListener(this); }
    // Calls cleanup in the derived destructor, so listener threads stop while this object is still
    // whole.
    ~StubRelay() override { cleanup(); }
};

struct CountCase {
    const char* name;
    const char* config;
    int listenCount;
    std::vector<std::string> started;
};

// Counting stops at the first missing number, so [Listener 3] after a gap is never reached. A
// plain [Listener] serves as listener 1. A disabled section still counts in listenCount but is not
// started. A global Disabled=1 disables every listener, while a global Enabled=0 has no effect. A
// negative listenCount starts nothing.
const CountCase kCountCases[] = {
    {"counting_stops_at_gap", "[Listener 1]\nx=1\n[Listener 3]\nx=1\n", 1, {"Listener 1"}},
    {"plain_listener_section", "[Listener]\nx=1\n", 1, {"Listener"}},
    {"count_2_with_plain_section", "[Main]\nx=1\nlistenCount=2\n[Listener]\nx=1\n", 2, {"Listener", "Listener 2"}},
    {"second_disabled", "[Listener 1]\nx=1\n[Listener 2]\nx=1\nDisabled=1\n", 2, {"Listener 1"}},
    {"global_disabled_disables_all", "Disabled=1\n[Listener 1]\nx=1\n[Listener 2]\nx=1\n", 2, {}},
    {"global_enabled_0_is_ignored", "Enabled=0\n[Listener 1]\nx=1\n", 1, {"Listener 1"}},
    {"own_enabled_0", "[Listener 1]\nx=1\nEnabled=0\n[Listener 2]\nx=1\n", 2, {"Listener 2"}},
    {"negative_count", "[Main]\nx=1\nlistenCount=-1\n[Listener 1]\nx=1\n", -1, {}},
    {"no_sections", "", 0, {}},
    // A header without entries makes no section, so counting stops before it.
    {"empty_section_does_not_count", "[Listener 1]\n[Listener 2]\nx=1\n", 0, {}},
};

class ListenerCounting : public ::testing::TestWithParam<CountCase> {};

// The global port=9000 gives each stub section a port, so its configuration can succeed. The
// sections under test follow the globals.
TEST_P(ListenerCounting, StartsOneListenerPerEnabledSection)
{
    testcerts::TempDir dir;
    const std::string cfg = dir.file("count.ini");
    writeFile(cfg, "logDirectory=" + dir.path() + "\nport=9000\nlogLevel=3\nStopPause=0\nReleasePause=0\n" +
                       GetParam().config);
    const char* argv[] = {"relay", "-c", cfg.c_str()};
    startedSections.clear();
    {
        StubRelay relay;
        ASSERT_EQ(relay.configure(3, argv), 1);
        EXPECT_EQ(relay.initialize(), 1);
        EXPECT_EQ(relay.getListenCount(), GetParam().listenCount);
        EXPECT_EQ(startedSections, GetParam().started);
        EXPECT_EQ(relay.getError(), 0UL) << "a disabled section is a warning only";
    } // stops the listeners
    EXPECT_TRUE(eventually([] { return liveStubs.load() == 0; }, std::chrono::seconds(5)));
    // "disabled" must appear in the log exactly when the configuration disables something, that is
    // when it holds "Disabled" or "Enabled". The global Enabled=0 is the exception, because it is
    // ignored. This is checked only when fewer than two sections started.
    if (GetParam().started.size() < 2) {
        const std::string log = readFile(dir.file("relay.log"));
        EXPECT_EQ(log.find("disabled") != std::string::npos,
                  std::string(GetParam().config).find("abled") != std::string::npos &&
                      std::string(GetParam().name) != "global_enabled_0_is_ignored")
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Relay, ListenerCounting, ::testing::ValuesIn(kCountCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The listener sections the count leaves unused, each named at start in a level-2 line and, in the
// foreground, on standard error; [Listener] is always read (listeners share its settings).
struct UnusedSectionCase {
    const char* name;
    const char* config;
    std::vector<std::string> lines;
};

// With the two texts below, a section beyond a gap reads for example: "[Listener 3] is not used:
// listener sections are counted from [Listener 1] up to the first number without one, here
// [Listener 2] ([Main] listenCount sets their number instead)".
const char* const kCountedUpTo = " is not used: listener sections are counted from [Listener 1] up to the first number "
                                 "without one, here ";
const char* const kCountInstead = " ([Main] listenCount sets their number instead)";

// "[listener 02]" is not taken as [Listener 2], so counting stops at [Listener 2] and the section
// is named as unused. A section reached only through InheritSection, a disabled one and the plain
// [Listener] are all read and never named.
const UnusedSectionCase kUnusedSectionCases[] = {
    {"plain_and_second_without_first",
     "[Listener]\nx=1\n[Listener 2]\nx=1\n",
     {std::string("[Listener 2]") + kCountedUpTo + "[Listener 1]" + kCountInstead}},
    {"beyond_a_gap",
     "[Listener 1]\nx=1\n[Listener 3]\nx=1\n[Listener 4]\nx=1\n",
     {std::string("[Listener 3]") + kCountedUpTo + "[Listener 2]" + kCountInstead,
      std::string("[Listener 4]") + kCountedUpTo + "[Listener 2]" + kCountInstead}},
    {"number_written_otherwise",
     "[Listener 1]\nx=1\n[listener 02]\nx=1\n",
     {std::string("[listener 02]") + kCountedUpTo + "[Listener 2]" + kCountInstead}},
    {"count_below_the_sections",
     "[Main]\nlistenCount=1\n[Listener 1]\nx=1\n[Listener 2]\nx=1\n",
     {"[Listener 2] is not used: [Main] listenCount=1 starts listener 1"}},
    {"count_of_two_below_the_sections",
     "[Main]\nlistenCount=2\n[Listener 1]\nx=1\n[Listener 2]\nx=1\n[Listener 3]\nx=1\n",
     {"[Listener 3] is not used: [Main] listenCount=2 starts listeners 1 to 2"}},
    {"negative_count",
     "[Main]\nlistenCount=-1\n[Listener 1]\nx=1\n",
     {"[Listener 1] is not used: [Main] listenCount=-1 starts no listener"}},
    {"plain_section_is_always_read", "[Listener]\nx=1\n[Listener 1]\nx=1\n[Listener 2]\nx=1\n", {}},
    {"count_reaches_plain_and_second", "[Main]\nlistenCount=2\n[Listener]\nx=1\n[Listener 2]\nx=1\n", {}},
    {"disabled_section_is_read", "[Listener 1]\nx=1\n[Listener 2]\nx=1\nDisabled=1\n", {}},
    {"section_read_through_InheritSection", "[Listener 1]\nInheritSection=Listener 9\n[Listener 9]\nx=1\n", {}},
};

void PrintTo(const UnusedSectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnusedListenerSections : public ::testing::TestWithParam<UnusedSectionCase> {};

// logLevel=2 lets the level-2 lines into the log, and Foreground=1 sends them to standard error
// too. The start pauses are 0, so initialize returns quickly.
TEST_P(UnusedListenerSections, AreNamedAtStart)
{
    testcerts::TempDir dir;
    const std::string cfg = dir.file("unused.ini");
    writeFile(cfg, "logDirectory=" + dir.path() +
                       "\nport=9000\nlogLevel=2\nStopPause=0\nReleasePause=0\n[Main]\nForeground=1\n"
                       "ListenerStartDelay=0\nListenerStartInterval=0\n" +
                       GetParam().config);
    const char* argv[] = {"relay", "-c", cfg.c_str()};
    std::string said;
    {
        StubRelay relay;
        ASSERT_EQ(relay.configure(3, argv), 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(relay.initialize(), 1);
        said = ::testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(eventually([] { return liveStubs.load() == 0; }, std::chrono::seconds(5)));
    std::string expected;
    for (const std::string& line : GetParam().lines) expected += line + "\n";
    EXPECT_EQ(said, expected);
    const std::string log = readFile(dir.file("relay.log"));
    for (const std::string& line : GetParam().lines) EXPECT_NE(log.find("> " + line + ".\n"), std::string::npos) << log;
    // When no section is unused, the log must not contain the message at all.
    if (GetParam().lines.empty()) {
        EXPECT_EQ(log.find("is not used"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Relay, UnusedListenerSections, ::testing::ValuesIn(kUnusedSectionCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct PacingCase {
    const char* name;
    const char* settings;
    std::vector<unsigned long> pauses; // before the first listener, then before each of the two
};

// By default the relay asks for a 250 ms pause before the first listener and 500 ms before each
// one after it. A negative delay counts as 0, and an interval that is not a number falls back to
// 500. TestRelay only records the pauses, so the test does not wait.
const PacingCase kPacingCases[] = {
    {"defaults", "", {250, 500, 500}},
    {"configured", "[Main]\nListenerStartDelay=0\nListenerStartInterval=20\n", {0, 20, 20}},
    {"negative_is_none_and_text_the_default",
     "[Main]\nListenerStartDelay=-5\nListenerStartInterval=soon\n",
     {0, 500, 500}},
};

class ListenerStartPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(ListenerStartPacing, PausesAsConfigured)
{
    testcerts::TempDir dir;
    const std::string cfg = dir.file("pacing.ini");
    writeFile(cfg, "logDirectory=" + dir.path() + "\nport=9000\nStopPause=0\nReleasePause=0\n" + GetParam().settings +
                       "[Listener 1]\nx=1\n[Listener 2]\nx=1\n");
    const char* argv[] = {"relay", "-c", cfg.c_str()};
    startedSections.clear();
    {
        StubRelay relay;
        ASSERT_EQ(relay.configure(3, argv), 1);
        EXPECT_EQ(relay.initialize(), 1);
        EXPECT_EQ(relay.pauses, GetParam().pauses);
    }
    EXPECT_TRUE(eventually([] { return liveStubs.load() == 0; }, std::chrono::seconds(5)));
}

INSTANTIATE_TEST_SUITE_P(Relay, ListenerStartPacing, ::testing::ValuesIn(kPacingCases),
                         [](const auto& i) { return std::string(i.param.name); });

// [Listener 1] overrides the global port with 0, and its configuration fails. initialize then
// returns 0 with error 6027, and no section is recorded as configured.
TEST(RelayListeners, AFailingListenerConfigurationStopsTheStart)
{
    testcerts::TempDir dir;
    const std::string cfg = dir.file("bad.ini");
    writeFile(cfg, "logDirectory=" + dir.path() + "\nport=9000\n[Listener 1]\nport=0\n[Listener 2]\nx=1\n");
    const char* argv[] = {"relay", "-c", cfg.c_str()};
    startedSections.clear();
    {
        StubRelay relay;
        ASSERT_EQ(relay.configure(3, argv), 1);
        EXPECT_EQ(relay.initialize(), 0);
        EXPECT_EQ(relay.getError(), 6027UL);
        EXPECT_TRUE(startedSections.empty());
    }
    EXPECT_TRUE(eventually([] { return liveStubs.load() == 0; }, std::chrono::seconds(5)));
}

// A listener that never reports its end holds up the stop only for the application's limit.
TEST(RelayListeners, StoppingAListenerThatNeverReportsIsBounded)
{
    // final does nothing, so this listener never reports that it has ended.
    class SilentListener : public StubListener {
    public:
        using StubListener::StubListener;

    protected:
        void final() override {}
    };
    class SilentRelay : public StubRelay {
    public:
        CListener* createListener() override { return new SilentListener(this); }

    protected:
        // The relay waits at most 400 ms for its listeners to stop.
        unsigned long listenerStopLimitMs() override { return 400; }
    };
    testcerts::TempDir dir;
    const std::string cfg = dir.file("silent.ini");
    writeFile(cfg, "logDirectory=" + dir.path() + "\nport=9000\nlogLevel=2\n[Listener 1]\nx=1\n");
    const char* argv[] = {"relay", "-c", cfg.c_str()};
    {
        SilentRelay relay;
        ASSERT_EQ(relay.configure(3, argv), 1);
        ASSERT_EQ(relay.initialize(), 1);
        const auto begin = std::chrono::steady_clock::now();
        // cleanup must take at least the 400 ms limit and well under 3 seconds. StubRelay's
        // destructor calls cleanup again when the block ends.
        relay.cleanup();
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(took, std::chrono::milliseconds(400));
        EXPECT_LT(took, std::chrono::seconds(3));
    }
    EXPECT_TRUE(eventually([] { return liveStubs.load() == 0; }, std::chrono::seconds(5)));
    // Giving up on a listener is written to the log.
    EXPECT_NE(readFile(dir.file("relay.log")).find("A listener did not stop in time"), std::string::npos);
}

// How long the second late listener below holds up its end: far beyond the application's two limits
// (800 ms each), so that a stop that waited for it could not pass for a slow one.
const unsigned long kLateListenerMs = 10000;

// Listeners that report their end only after the application's limit: the application gives up on
// each, yet each still calls it afterwards (in the product their sessions also still read its
// configuration). The first reports while the application waits for the second, which is later
// still. In a child, ended as the entry point ends the process.
TEST(RelayListeners, ListenersLateForTheStopNeverOutliveTheApplication)
{
    class LateListener : public StubListener {
    public:
        using StubListener::StubListener;

    protected:
        void final() override
        {
            // Only [Listener 2] holds up its report, by kLateListenerMs.
            if (getSection() == "Listener 2") sleep(kLateListenerMs);
            CListener::final(); // reports after its own pauses, about a second
        }
    };
    class LateRelay : public StubRelay {
    public:
        ~LateRelay() override { cleanup(); }
        CListener* createListener() override { return new LateListener(this); }

    protected:
        unsigned long listenerStopLimitMs() override { return 800; }
    };
    testcerts::TempDir dir;
    const std::string cfg = dir.file("late.ini");
    // Two listener sections, so the first can report while the relay is still waiting for the
    // second.
    writeFile(cfg, "logDirectory=" + dir.path() +
                       "\nport=9000\nlogLevel=2\nlogThreadMode=0\n"
                       "[Listener 1]\nx=1\n[Listener 2]\nx=1\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char* argv[] = {"relay", "-c", cfg.c_str()};
        auto relay = std::make_unique<LateRelay>();
        // 90 marks a failed configure or initialize in the child.
        if (relay->configure(3, argv) != 1 || relay->initialize() != 1) ::_exit(90);
        // endProcess takes ownership of the relay. It must end the process with status 0. If it
        // returns instead, the relay has already been destroyed, and after the sleep the child
        // exits with 91 or more, which the parent reports as a failure.
        const int status = CRelay::endProcess(std::move(relay), 0);
        // Here only when the application was destroyed: the late listeners would report to it now.
        std::this_thread::sleep_for(std::chrono::milliseconds(kLateListenerMs + 3000));
        ::_exit(status + 91);
    }
    const auto begin = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    // Any nonzero status means endProcess returned or the setup failed.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "91: the application was destroyed under its listeners";
    // About 2 s: the two limits, and the child's start and end.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 6000)
        << "the stop stays bounded, not waiting for the listeners";
    const std::string log = readFile(dir.file("relay.log"));
    // Each occurrence of the give-up line is counted; there must be two, one for each listener.
    size_t lateLines = 0;
    for (size_t at = log.find("A listener did not stop in time"); at != std::string::npos;
         at = log.find("A listener did not stop in time", at + 1))
        ++lateLines;
    EXPECT_EQ(lateLines, 2u) << "a late report of the first must not count for the second: " << log;
    // The log must record that threads were still running after the stop.
    EXPECT_NE(log.find("Threads still running after the stop"), std::string::npos) << log;
}

// In a child: the real exit of a refused command line and of "-v".
TEST(RelayProcess, VersionAndUsageExitZero)
{
    // In a child, "-v" and "-h" go through the real exitProcess. Standard output and standard
    // error share one pipe, and both runs must exit with 0.
    for (const char* arg : {"-v", "-h"}) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            const char* argv[] = {"relay", arg};
            class Real : public CRelay {
                std::string copyrightMessage() override { return "Relay Test 1.0"; }
            } relay;
            relay.execute(2, argv);
            ::_exit(99);
        }
        ::close(out[1]);
        const std::string text = readAll(out[0]);
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << arg;
        EXPECT_NE(text.find(std::string(arg) == "-v" ? "Relay Test 1.0" : "Usage:"), std::string::npos) << text;
    }
}

// The background child: its own session, standard descriptors on /dev/null.
class BackgroundRelay : public TestRelay {
public:
    // report is the path of the file the background process writes; its process id goes to that
    // path with ".pid" added.
    explicit BackgroundRelay(std::string report) : m_report(std::move(report)) {}
    int runStart() override
    {
        struct stat null {
        }, in{}, err{};
        ::stat("/dev/null", &null);
        // The process is on /dev/null only if standard input and standard error share /dev/null's
        // device number and input is a character device.
        const bool onNull = ::fstat(0, &in) == 0 && ::fstat(2, &err) == 0 && in.st_rdev == null.st_rdev &&
                            err.st_rdev == null.st_rdev && S_ISCHR(in.st_mode);
        // The process id is written before the report. So once the parent sees the report's
        // newline, the .pid file is already complete.
        std::ofstream(m_report + ".pid") << ::getpid() << "\n";
        std::ofstream(m_report) << (::getsid(0) == ::getpid() ? "leader" : "member") << (onNull ? " null" : " other")
                                << "\n";
        // Returning 1 ends the main loop at once, so the background process ends right after
        // writing the report.
        return 1; // ends the main loop at once
    }

private:
    std::string m_report;
};

// The configuration has no Foreground=1, so execute forks. The forked test child must exit with 0
// at once, and the background process reports that it leads its own session with standard input
// and standard error on /dev/null.
TEST(RelayProcess, BackgroundStartDetachesOntoDevNull)
{
    testcerts::TempDir dir;
    const std::string cfg = dir.file("bg.ini");
    const std::string report = dir.file("report.txt");
    writeFile(cfg, "logDirectory=" + dir.path() + "\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char* argv[] = {"relay", "-c", cfg.c_str()};
        BackgroundRelay relay(report);
        const unsigned long code = relay.execute(3, argv);
        ::_exit(CRelay::exitStatus(code));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the parent returns at once";
    EXPECT_TRUE(eventually([&] { return readFile(report).find('\n') != std::string::npos; }, std::chrono::seconds(5)));
    // "leader" comes from getsid(0) == getpid(), and "null" comes from the descriptor check in
    // runStart.
    EXPECT_EQ(readFile(report), "leader null\n");
    // The daemon's log is in dir: the daemon ends before dir goes.
    const pid_t daemon = static_cast<pid_t>(std::atol(readFile(report + ".pid").c_str()));
    ASSERT_GT(daemon, 0);
    // The test waits for the background process to end before dir is removed, because its log is
    // written inside dir.
    EXPECT_TRUE(daemontest::CDaemonUnderTest::waitForEnd(daemon, 10000));
}

} // namespace
