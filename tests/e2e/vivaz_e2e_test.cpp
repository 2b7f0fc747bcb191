// tests/e2e/vivaz_e2e_test.cpp -- the built vivaz program end to end: started as a process on a
// configuration in a temporary root directory, reached over HTTP and through request files, and
// stopped by a signal.
#include "support/daemon_under_test.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/padded_config.h"
#include "support/small_file_system.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using daemontest::CDaemonUnderTest;

struct HttpAnswer {
    long status = 0;
    std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

HttpAnswer post(unsigned short port, const std::string& path, const std::string& body)
{
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

// Names under dir (recursively) that hold needle.
std::vector<std::string> filesNamed(const std::string& dir, const std::string& needle)
{
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return found;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name.find(needle) != std::string::npos) found.push_back(dir + "/" + name);
        if (e->d_type == DT_DIR) {
            auto inner = filesNamed(dir + "/" + name, needle);
            found.insert(found.end(), inner.begin(), inner.end());
        }
    }
    ::closedir(d);
    return found;
}

// The lines of /proc/<pid>/maps that map a file shared and writable: a daemon maps only its logs'
// queues so.
std::vector<std::string> queueMappings(pid_t pid)
{
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(" rw-s ") != std::string::npos) found.push_back(line);
    return found;
}

// config, a configuration in the foreground, with Foreground=0 in its place unless foreground.
std::string inMode(std::string config, bool foreground)
{
    if (!foreground) config.replace(config.find("Foreground=1"), 12, "Foreground=0");
    return config;
}

class Vivaz : public ::testing::Test {
protected:
    // The daemon in the foreground, REST over plain HTTP on port, one destination ins1.
    std::string baseConfig(const std::string& extra = "") const
    {
        return "LogDir=" + daemon.root() + "\nLogLevel=5\nReadWriteTimeout=10\n" +
               "[Main]\nForeground=1\nRootDir=" + daemon.root() + "\nSleepSeconds=1\n" +
               "[Listener]\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\nsslEnabled=0\n" +
               "[Destination ins1]\nPayload=cdanet4\nIdleTime=0\nendPoint=http://127.0.0.1:" +
               std::to_string(loopback::closedPort()) + "/rara\n" + extra;
    }

    CDaemonUnderTest daemon{VIVAZ_BINARY};
    unsigned short port = loopback::closedPort();
};

TEST_F(Vivaz, VersionBannerNeedsNoConfiguration)
{
    ASSERT_TRUE(daemon.start({"-v"}));
    EXPECT_EQ(daemon.waitForExit(10000), 0);
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_NE(console.find("VIVAZ - Vivaz Service Bridge\nVersion 2.0.3.2 built "), std::string::npos) << console;
}

TEST_F(Vivaz, MissingConfigurationEndsWithItsErrorNumber)
{
    const std::string missing = daemon.file("none.conf");
    ASSERT_TRUE(daemon.start({"-c", missing}));
    EXPECT_EQ(daemon.waitForExit(10000), 2);
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_NE(console.find("Error opening " + missing + "\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Error 2 during configuration\n"), std::string::npos) << console;
}

TEST_F(Vivaz, RestErrorsThenOrderlyStopOnSigterm)
{
    daemon.writeConfig(baseConfig());
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));

    const HttpAnswer notFound = post(port, "/other", "{}");
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.body, "<html><body>Not Found</body></html>\n");
    const HttpAnswer bad = post(port, "/dentalClaim", "{not json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "<html><body>Bad Request</body></html>\n");
    const HttpAnswer unknown = post(port, "/dentalClaim", R"({"destination": "nobody", "input": "x"})");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_NE(unknown.body.find(",1001,,"), std::string::npos) << unknown.body;

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(8000), 0) << "ends within a few seconds, as a success";
    for (const char* log : {"vivaz.log", "vivaz_rest.log"}) {
        const std::string text = CDaemonUnderTest::read(daemon.file(log));
        EXPECT_NE(text.find("Log closed"), std::string::npos) << log << " has its footer";
    }
    EXPECT_TRUE(filesNamed(daemon.root(), "_utput").empty());
    EXPECT_TRUE(filesNamed(daemon.root(), ".tmp").empty());
}

// Without LogDir both logs go under RootDir, whatever the working directory.
TEST_F(Vivaz, LogsGoUnderTheRootDirectoryWithoutLogDir)
{
    std::string config = baseConfig();
    config.erase(0, config.find('\n') + 1); // the LogDir line
    ASSERT_EQ(config.find("LogDir"), std::string::npos);
    daemon.writeConfig(config);
    const testcerts::TempDir elsewhere;
    daemon.setWorkingDirectory(elsewhere.path());
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_EQ(post(port, "/other", "{}").status, 404);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(8000), 0);
    for (const char* log : {"vivaz.log", "vivaz_rest.log"}) {
        EXPECT_NE(CDaemonUnderTest::read(daemon.file(log)).find("Log closed"), std::string::npos) << log;
        EXPECT_TRUE(filesNamed(elsewhere.path(), log).empty()) << log << " in the working directory";
    }
}

// HTTPS without a key store: the daemon does not keep a port it cannot serve; it stops as a failure.
TEST_F(Vivaz, ListenerWithoutItsTlsIdentityStopsTheDaemon)
{
    std::string config = baseConfig();
    config.replace(config.find("sslEnabled=0"), 12, "sslEnabled=1");
    daemon.writeConfig(config);
    ASSERT_TRUE(daemon.start());
    const int status = daemon.waitForExit(10000);
    EXPECT_GT(status, 0) << "a failure, not a clean stop";
    EXPECT_LT(loopback::connectFd(port), 0) << "the port is released";
    EXPECT_NE(CDaemonUnderTest::read(daemon.file("vivaz_rest.log"))
                  .find("The REST listener cannot set up TLS: its port is never opened and the daemon stops"),
              std::string::npos);
}

TEST_F(Vivaz, RequestFileIsAnsweredAndMovedWhileRestRuns)
{
    daemon.writeConfig(baseConfig());
    ASSERT_TRUE(::mkdir(daemon.file("ins1").c_str(), 0777) == 0);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port));
    std::ofstream(daemon.file("ins1/input.001")) << "not a claim\r\n";

    ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/output.001")));
    EXPECT_EQ(CDaemonUnderTest::read(daemon.file("ins1/output.001")), "0,1001,001,");
    ASSERT_TRUE(daemon.waitForFile(daemon.file("ins1/_nput.001"))); // moved just after the answer
    EXPECT_EQ(CDaemonUnderTest::read(daemon.file("ins1/_nput.001")), "not a claim\r\n");
    daemon.signal(SIGINT);
    EXPECT_EQ(daemon.waitForExit(8000), 0);
    EXPECT_NE(CDaemonUnderTest::read(daemon.file("vivaz.log")).find("Processed 1 transaction: 0 succeeded, 1 failed."),
              std::string::npos);
}

// The two loggers' queues (the daemon's and the REST listener's) never have a name: the daemon maps
// them as anonymous memory, so that a killed daemon leaves none of them in /tmp or anywhere else.
TEST_F(Vivaz, KilledDaemonLeavesNoLogQueueFile)
{
    daemon.writeConfig(baseConfig());
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port));
    const std::vector<std::string> queues = queueMappings(daemon.pid());
    EXPECT_EQ(queues.size(), 2u) << "one queue per logger, mapped whole once";
    for (const std::string& queue : queues) EXPECT_NE(queue.find(" (deleted)"), std::string::npos) << queue;

    daemon.signal(SIGKILL);
    EXPECT_EQ(daemon.waitForExit(8000), -2);
}

// --- configurations the daemon refuses or reports at start-up ------------------------------------------

TEST_F(Vivaz, ConfigurationOfNoKnownSectionIsRefusedBeforeDetaching)
{
    // Not in the foreground: a daemon that went on would detach, and its parent would exit 0. No NUL
    // byte: one refuses the file before its sections are looked for.
    std::ofstream(daemon.file("vivaz.conf"), std::ios::binary) << std::string("\x7f"
                                                                              "ELF\x02\x01\x01\x03\x04=\xff[\x01\n",
                                                                              13);
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(daemon.waitForExit(10000), EINVAL);
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_NE(console.find("Configuration file " + daemon.file("vivaz.conf") +
                           " has no [Main], [Listener] or [Destination ...] section"),
              std::string::npos)
        << console;
}

struct RefusedRetryLimitCase {
    const char* name;
    const char* value; // MaxRetries of the destination
};

void PrintTo(const RefusedRetryLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusedRetryLimitCase kRefusedRetryLimits[] = {
    {"outside_its_range", "-1"},
    {"number_with_an_exponent", "1e2"},
    {"digits_before_other_text", "5x"},
};

class RetryLimitRefused : public Vivaz, public ::testing::WithParamInterface<RefusedRetryLimitCase> {};

TEST_P(RetryLimitRefused, AtStartUp)
{
    const std::string value = GetParam().value;
    daemon.writeConfig(baseConfig("MaxRetries=" + value + "\n"));
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(daemon.waitForExit(10000), EINVAL);
    const std::string reason = "[Destination ins1] MaxRetries=" + value + " is not a number from 0 to 100";
    EXPECT_NE(CDaemonUnderTest::read(daemon.file("console.log")).find(reason), std::string::npos);
    EXPECT_NE(CDaemonUnderTest::read(daemon.file("vivaz.log")).find(reason), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Vivaz, RetryLimitRefused, ::testing::ValuesIn(kRefusedRetryLimits),
                         [](const auto& i) { return std::string(i.param.name); });

// The TLS bounds towards the insurers: one that no handshake can meet stops the daemon before it
// detaches, with the setting, its section and the names that are known, on standard error and as
// level-1 lines of the log.
struct RefusedTlsBoundCase {
    const char* name;
    const char* sections; // appended to the configuration, after [Destination ins1]
    const char* reason;
};

void PrintTo(const RefusedTlsBoundCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusedTlsBoundCase kRefusedTlsBounds[] = {
    {"unknown_name_in_the_destination", "SslMinProtocolVersion=TLSv1.3\n",
     "[Destination ins1] SslMinProtocolVersion=TLSv1.3 is not a TLS protocol version"},
    {"number_of_no_protocol_in_main", "[Main]\nSslMaxProtocolVersion=0x7FFFFFFF\n",
     "[Main] SslMaxProtocolVersion=0x7FFFFFFF is not a TLS protocol version"},
    {"minimum_above_maximum_through_InheritSection",
     "InheritSection=Common\n[Common]\nSslMinProtocolVersion=TLSv1.2\nSslMaxProtocolVersion=TLSv1.1\n",
     "[Common] SslMinProtocolVersion=TLSv1.2 is above [Common] SslMaxProtocolVersion=TLSv1.1: no protocol is left "
     "for the handshake (for [Destination ins1])"},
};

class TlsBoundRefused : public Vivaz, public ::testing::WithParamInterface<RefusedTlsBoundCase> {};

TEST_P(TlsBoundRefused, AtStartUp)
{
    std::string config = baseConfig(GetParam().sections);
    config.replace(config.find("LogLevel=5"), 10, "LogLevel=1");
    daemon.writeConfig(config);
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(daemon.waitForExit(10000), EINVAL);
    const char* const known = "Known names (any case): SSLv3, TLSv1, TLSv1.0, TLSv1.1, TLSv1.2, TLS_MAX; TLS_MAX is "
                              "TLS 1.3. Or a protocol number from 0x300 to 0x304";
    for (const char* file : {"console.log", "vivaz.log"}) {
        const std::string text = CDaemonUnderTest::read(daemon.file(file));
        EXPECT_NE(text.find(GetParam().reason), std::string::npos) << file << ":\n" << text;
        EXPECT_NE(text.find(known), std::string::npos) << file << ":\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Vivaz, TlsBoundRefused, ::testing::ValuesIn(kRefusedTlsBounds),
                         [](const auto& i) { return std::string(i.param.name); });

// The REST listener never reads the TLS bounds: set in a listener section they are warned of (level
// 3), whatever their value, and the daemon runs.
TEST_F(Vivaz, TlsBoundsOfAListenerAreIgnoredWithAWarning)
{
    // [Listener 1] is the listener; [Listener] still gives the REST settings.
    std::string config = baseConfig("[Listener 1]\nAddress=127.0.0.1\nPort=" + std::to_string(port) +
                                    "\nSslMaxProtocolVersion=TLSv1.3\n");
    config.replace(config.find("LogLevel=5"), 10, "LogLevel=3");
    config.replace(config.find("sslEnabled=0"), 12, "sslEnabled=0\nSslMinProtocolVersion=0x304");
    daemon.writeConfig(config);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(8000), 0);
    const std::string log = CDaemonUnderTest::read(daemon.file("vivaz.log"));
    for (const char* line : {"[Listener] SslMinProtocolVersion=0x304 is ignored: the REST listener always offers TLS "
                             "1.2 and 1.3.\n",
                             "[Listener 1] SslMaxProtocolVersion=TLSv1.3 is ignored: the REST listener always offers "
                             "TLS 1.2 and 1.3.\n"})
        EXPECT_NE(log.find(line), std::string::npos) << log;
}

struct ListenerStoreCase {
    const char* name;
    int (*make)(const char* path);
    const char* reason; // "<path>" stands for the key store's full name
    bool foreground;
};

void PrintTo(const ListenerStoreCase& c, std::ostream* os)
{
    *os << c.name;
}

int makeTextFile(const char* path)
{
    std::ofstream text(path);
    text << "[Main]\nKeyStorePassword=changeit\n";
    return text ? 0 : -1;
}

// A key store of no entries whose integrity digest no password gives.
int makeStoreOfAnotherPassword(const char* path)
{
    std::string store("\xfe\xed\xfe\xed\0\0\0\x02\0\0\0\0", 12);
    store.append(20, '\x5a');
    std::ofstream(path, std::ios::binary) << store;
    return 0;
}

const ListenerStoreCase kListenerStoreCases[] = {
    {"directory", [](const char* path) { return ::mkdir(path, 0700); }, "Java keystore <path> is a directory", true},
    {"fifo", [](const char* path) { return ::mkfifo(path, 0600); }, "Java keystore <path> is not a regular file",
     true},
    {"empty_file", [](const char* path) { return std::ofstream(path) ? 0 : -1; }, "Java keystore <path> is empty",
     true},
    {"text_file", makeTextFile, "Java keystore <path> is not a Java key store", true},
    // In the background the command that started the daemon waits for it and fails with it.
    {"text_file_in_the_background", makeTextFile, "Java keystore <path> is not a Java key store", false},
    {"fifo_in_the_background", [](const char* path) { return ::mkfifo(path, 0600); },
     "Java keystore <path> is not a regular file", false},
    {"password_that_opens_nothing_in_the_background", makeStoreOfAnotherPassword,
     "Incorrect password for Java keystore <path>", false},
};

class ListenerStore : public Vivaz, public ::testing::WithParamInterface<ListenerStoreCase> {};

// The REST listener's key store is read at start-up, before its port is opened: one that is no
// regular file, or a file that is empty or no key store, is named as such (never as a wrong
// password), never blocks the listener (a FIFO without writer), and the daemon stops at once as a
// listener that cannot listen does, its port never having accepted a connection. The reason is on
// standard error too: the daemon's own in the foreground, in the background that of the command that
// started it, which ends only with the daemon and with its exit status.
TEST_P(ListenerStore, IsNamedAndNeverBlocks)
{
    const ListenerStoreCase& c = GetParam();
    const std::string store = daemon.file("providerkeys");
    ASSERT_EQ(c.make(store.c_str()), 0);
    daemon.writeConfig("LogDir=" + daemon.root() + "\nLogLevel=5\n[Main]\nForeground=" + (c.foreground ? "1" : "0") +
                       "\nRootDir=" + daemon.root() + "\n[Listener]\nAddress=127.0.0.1\nPort=" +
                       std::to_string(port) + "\nsslEnabled=1\n");
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(loopback::connectionsUntil(
                  port, [&] { return !daemon.running(); }, 10000),
              0)
        << "the port accepted connections";
    EXPECT_EQ(daemon.waitForExit(5000), 151) << "the listener was held by the key store, or the daemon went on";
    std::string reason = c.reason;
    reason.replace(reason.find("<path>"), 6, store);
    const std::string log = CDaemonUnderTest::read(daemon.file("vivaz_rest.log"));
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    if (reason.find("Incorrect password") == std::string::npos) {
        EXPECT_EQ(log.find("Incorrect password"), std::string::npos);
    }
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_NE(console.find("The REST listener of [Listener] cannot set up TLS: " + reason), std::string::npos)
        << console;
    EXPECT_EQ(daemon.detachedPid(), -1) << "the daemon is still running";
}

INSTANTIATE_TEST_SUITE_P(Vivaz, ListenerStore, ::testing::ValuesIn(kListenerStoreCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A listener's port that another program holds: the daemon stops with exit status 151 and says which
// listener could not listen where, on standard error (in the background that of the command that
// started it) and at level 1 in the listener's log; its own log says why it stops.
class ListenerOnAPortInUse : public Vivaz, public ::testing::WithParamInterface<bool> {};

TEST_P(ListenerOnAPortInUse, StopsTheDaemonAndSaysWhere)
{
    loopback::Listener taken;
    ASSERT_TRUE(taken.ok());
    port = taken.port();
    std::string config = baseConfig();
    config.replace(config.find("LogLevel=5"), 10, "LogLevel=1");
    daemon.writeConfig(inMode(config, GetParam()));
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(daemon.waitForExit(20000), 151);
    const std::string where =
        "The REST listener of [Listener] cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use";
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_NE(console.find(where + "\n"), std::string::npos) << console;
    const std::string restLog = CDaemonUnderTest::read(daemon.file("vivaz_rest.log"));
    EXPECT_NE(restLog.find(where), std::string::npos) << restLog;
    const std::string log = CDaemonUnderTest::read(daemon.file("vivaz.log"));
    EXPECT_EQ(log.find("Signal -1"), std::string::npos) << log;
    EXPECT_NE(log.find("a listener could not listen"), std::string::npos) << log;
    EXPECT_EQ(daemon.detachedPid(), -1) << "the daemon is still running";
}

INSTANTIATE_TEST_SUITE_P(Vivaz, ListenerOnAPortInUse, ::testing::Bool(),
                         [](const auto& i) { return std::string(i.param ? "in_the_foreground" : "in_the_background"); });

// --- the configuration file: only a regular file within its bound is read ------------------------

// The largest configuration file read, in bytes.
const size_t kConfigBound = 1048576;

struct RefusedConfigurationCase {
    const char* name;
    // Makes what -c names in the daemon's root directory (config: a whole configuration for it) and
    // returns its path.
    std::string (*make)(const CDaemonUnderTest& daemon, const std::string& config);
    int status;
    const char* why; // after "Configuration file <path> "
};

void PrintTo(const RefusedConfigurationCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string oneByteAboveTheBound(const CDaemonUnderTest& daemon, const std::string& config)
{
    std::ofstream(daemon.file("vivaz.conf"), std::ios::binary) << paddedConfig(config, kConfigBound + 1);
    return daemon.file("vivaz.conf");
}

// config with lines added at its end, as the daemon's configuration; its path.
std::string endingWith(const CDaemonUnderTest& daemon, const std::string& config, const std::string& lines)
{
    std::ofstream(daemon.file("vivaz.conf"), std::ios::binary) << config << lines;
    return daemon.file("vivaz.conf");
}

// An existing directory under root whose path has exactly length characters.
std::string directoryOfLength(const std::string& root, size_t length)
{
    std::string path = root;
    while (path.size() < length) {
        size_t part = std::min<size_t>(length - path.size() - 1, 200);
        if (length - path.size() - 1 - part == 1) --part; // what is left must hold more than its '/'
        path += "/" + std::string(part, 'd');
        ::mkdir(path.c_str(), 0700);
    }
    return path;
}

// The REST listener's port in config.
std::string portOf(const std::string& config)
{
    const size_t start = config.find("Port=") + 5;
    return config.substr(start, config.find('\n', start) - start);
}

// config whose [Listener] Port is "4", a NUL byte, then its own port.
std::string portAfterANulByte(const CDaemonUnderTest& daemon, const std::string& config)
{
    return endingWith(daemon, config, "[Listener]\nPort = 4" + std::string(1, '\0') + portOf(config) + "\n");
}

const RefusedConfigurationCase kRefusedConfigurations[] = {
    // The files that are not read cannot say Foreground=1: the daemon would go on in the background.
    // "<last>" stands for the number of the file's last line.
    {"fifo_without_a_writer",
     [](const CDaemonUnderTest& daemon, const std::string&) {
         const std::string fifo = daemon.file("vivaz.fifo");
         return ::mkfifo(fifo.c_str(), 0600) == 0 ? fifo : std::string();
     },
     EINVAL, "is not a regular file: it is a FIFO"},
    {"device_without_end", [](const CDaemonUnderTest&, const std::string&) { return std::string("/dev/urandom"); },
     EINVAL, "is not a regular file: it is a device"},
    // Says it holds 0 bytes; reads as gigabytes of binary zeros.
    {"proc_file_larger_than_it_says",
     [](const CDaemonUnderTest&, const std::string&) { return std::string("/proc/self/pagemap"); }, EINVAL,
     "is larger than 1048576 bytes"},
    {"directory",
     [](const CDaemonUnderTest& daemon, const std::string&) {
         const std::string dir = daemon.file("vivaz.d");
         return ::mkdir(dir.c_str(), 0700) == 0 ? dir : std::string();
     },
     EISDIR, "is not a regular file: it is a directory"},
    {"one_byte_above_the_bound_in_the_foreground", oneByteAboveTheBound, EINVAL, "is larger than 1048576 bytes"},
    {"one_byte_above_the_bound_in_the_background",
     [](const CDaemonUnderTest& daemon, const std::string& config) {
         return oneByteAboveTheBound(daemon, inMode(config, false));
     },
     EINVAL, "is larger than 1048576 bytes"},
    // Content that the reader would cut: refused whole, never run on what is left of it. RootDir
    // names an existing directory when cut to its 511 bytes.
    {"value_longer_than_kept",
     [](const CDaemonUnderTest& daemon, const std::string& config) {
         return endingWith(daemon, config, "[Main]\nRootDir = " + directoryOfLength(daemon.root(), 511) + "/other\n");
     },
     EINVAL, "line <last>: the value of RootDir has 517 bytes, more than the 511 allowed"},
    {"key_longer_than_kept",
     [](const CDaemonUnderTest& daemon, const std::string& config) {
         return endingWith(daemon, config, "[Main]\n" + std::string(128, 'K') + " = 1\n");
     },
     EINVAL, "line <last>: a key has 128 bytes, more than the 127 allowed"},
    {"section_name_longer_than_kept",
     [](const CDaemonUnderTest& daemon, const std::string& config) {
         return endingWith(daemon, config, "[Destination " + std::string(116, 'n') + "]\n");
     },
     EINVAL, "line <last>: a section name has 128 bytes, more than the 127 allowed"},
    {"line_longer_than_kept",
     [](const CDaemonUnderTest& daemon, const std::string& config) {
         return endingWith(daemon, config, "#" + std::string(1499, 'x') + "\n");
     },
     EINVAL, "line <last>: has 1500 bytes, more than the 1023 allowed"},
    {"nul_byte_in_the_foreground", portAfterANulByte, EINVAL, "line <last>: holds a NUL byte"},
    {"nul_byte_in_the_background",
     [](const CDaemonUnderTest& daemon, const std::string& config) {
         return portAfterANulByte(daemon, inMode(config, false));
     },
     EINVAL, "line <last>: holds a NUL byte"},
};

// why with "<last>" replaced by the number of lines of the file at path.
std::string withLastLine(std::string why, const std::string& path)
{
    const size_t last = why.find("<last>");
    if (last == std::string::npos) return why;
    const std::string text = CDaemonUnderTest::read(path);
    return why.replace(last, 6, std::to_string(std::count(text.begin(), text.end(), '\n')));
}

class RefusedConfiguration : public Vivaz, public ::testing::WithParamInterface<RefusedConfigurationCase> {};

// A configuration file that is not a regular file of at most 1 MiB, or holds what its reader would cut,
// is refused at once, as a missing one is: never read without end, never waited on, never run on a
// part of it, nothing started. The file and why it was refused (with the line at fault) are on
// standard error with the lines a missing file gives, and the exit status is that of the daemon's
// other refusals (EISDIR, as before, for a directory), in the background that of the command that
// started it.
TEST_P(RefusedConfiguration, EndsTheStartAtOnceAndSaysWhy)
{
    const RefusedConfigurationCase& c = GetParam();
    const std::string path = c.make(daemon, baseConfig());
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(daemon.start({"-c", path}));
    EXPECT_EQ(daemon.waitForExit(10000), c.status) << CDaemonUnderTest::read(daemon.file("console.log"));
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    for (const std::string& line :
         {"Error opening " + path, "Configuration file " + path + " " + withLastLine(c.why, path),
          "Error " + std::to_string(c.status) + " during configuration"})
        EXPECT_NE(console.find(line + "\n"), std::string::npos) << line << " in:\n" << console;
    EXPECT_EQ(daemon.detachedPid(), -1) << "the daemon went on";
}

INSTANTIATE_TEST_SUITE_P(Vivaz, RefusedConfiguration, ::testing::ValuesIn(kRefusedConfigurations),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Vivaz, ConfigurationOfExactlyTheBoundIsRead)
{
    daemon.writeConfig("");
    const std::string config = CDaemonUnderTest::read(daemon.file("vivaz.conf")) + baseConfig();
    std::ofstream(daemon.file("vivaz.conf"), std::ios::binary) << paddedConfig(config, kConfigBound);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(8000), 0);
}

// --- logs that cannot be opened stop the start --------------------------------------------------------

struct UnopenableLogCase {
    const char* name;
    const char* section; // whose log: the daemon's ("Main") or the REST listener's ("Listener")
    // Breaks the log's directory under root and returns the LogDir that section then names.
    std::string (*breakDirectory)(const std::string& root);
    const char* file; // the log file under that directory
    int error;
};

void PrintTo(const UnopenableLogCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string missingDirectory(const std::string& root)
{
    return root + "/missing";
}

void fifoAt(const std::string& path)
{
    ::mkfifo(path.c_str(), 0600);
}

void fullAt(const std::string& path)
{
    ::symlink("/dev/full", path.c_str());
}

// root/logs with make(root/logs/file) in it.
std::string logsWith(const std::string& root, void (*make)(const std::string&), const char* file)
{
    const std::string dir = root + "/logs";
    ::mkdir(dir.c_str(), 0700);
    make(dir + "/" + file);
    return dir;
}

const UnopenableLogCase kUnopenableLogs[] = {
    {"log_dir_under_a_plain_file", "Main",
     [](const std::string& root) {
         std::ofstream(root + "/plain") << "a file\n";
         return root + "/plain/logs";
     },
     "vivaz.log", ENOTDIR},
    {"missing_log_dir", "Main", missingDirectory, "vivaz.log", ENOENT},
    {"log_file_that_is_a_directory", "Main",
     [](const std::string& root) {
         ::mkdir((root + "/logs").c_str(), 0700);
         ::mkdir((root + "/logs/vivaz.log").c_str(), 0700);
         return root + "/logs";
     },
     "vivaz.log", EISDIR},
    {"listener_log_in_a_missing_directory", "Listener", missingDirectory, "vivaz_rest.log", ENOENT},
    // Opening never waits for a reader, and a log that takes no byte of its first lines fails as one
    // that cannot be opened does.
    {"log_file_that_is_a_fifo_nobody_reads", "Main",
     [](const std::string& root) { return logsWith(root, fifoAt, "vivaz.log"); }, "vivaz.log", ENXIO},
    {"listener_log_file_that_is_a_fifo_nobody_reads", "Listener",
     [](const std::string& root) { return logsWith(root, fifoAt, "vivaz_rest.log"); }, "vivaz_rest.log", ENXIO},
    {"log_file_linked_to_dev_full", "Main", [](const std::string& root) { return logsWith(root, fullAt, "vivaz.log"); },
     "vivaz.log", ENOSPC},
    {"listener_log_file_linked_to_dev_full", "Listener",
     [](const std::string& root) { return logsWith(root, fullAt, "vivaz_rest.log"); }, "vivaz_rest.log", ENOSPC},
};

class UnopenableLog : public Vivaz, public ::testing::WithParamInterface<std::tuple<UnopenableLogCase, bool>> {};

// A log that cannot be opened at start (the daemon's own or a listener's) stops the start, in the
// foreground as in the background: its path and the system's reason on standard error (in the
// background that of the command that started the daemon, which fails with it), the system's error
// number as exit status, and no port ever listening.
TEST_P(UnopenableLog, StopsTheStartAndSaysWhy)
{
    const UnopenableLogCase& c = std::get<0>(GetParam());
    const bool foreground = std::get<1>(GetParam());
    const std::string dir = c.breakDirectory(daemon.root());
    daemon.writeConfig(inMode(baseConfig(std::string("[") + c.section + "]\nLogDir=" + dir + "\n"), foreground));
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(daemon.waitForExit(10000), c.error) << CDaemonUnderTest::read(daemon.file("console.log"));
    const std::string why = std::string("The log file of [") + c.section + "] cannot be opened (error " +
                            std::to_string(c.error) + ": " + std::strerror(c.error) + "): " + dir + "/" + c.file + "\n";
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_NE(console.find(why), std::string::npos) << console;
    EXPECT_EQ(daemon.detachedPid(), -1) << "the daemon went on";
    const int connected = loopback::connectFd(port);
    if (connected >= 0) ::close(connected);
    EXPECT_LT(connected, 0) << "the port listens";
}

INSTANTIATE_TEST_SUITE_P(Vivaz, UnopenableLog,
                         ::testing::Combine(::testing::ValuesIn(kUnopenableLogs), ::testing::Bool()),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_in_the_foreground" : "_in_the_background");
                         });

// What opens no file cannot fail: a log at level 0, and one written to standard output; nor can
// /dev/null, which takes every byte.
class LogOfNoFile : public Vivaz, public ::testing::WithParamInterface<const char*> {};

TEST_P(LogOfNoFile, NeverStopsTheStart)
{
    daemon.writeConfig(baseConfig(std::string("[Main]\nLogDir=") + daemon.root() + "/missing\n" + GetParam()));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(8000), 0);
}

const char* const kLogOfNoFileNames[] = {"level_0", "standard_output", "dev_null"};

INSTANTIATE_TEST_SUITE_P(Vivaz, LogOfNoFile,
                         ::testing::Values("LogLevel=0\n", "LogFile=stdout\n",
                                           "LogFile=/dev/null\n[Listener]\nLogFile=/dev/null\n"),
                         [](const auto& i) { return std::string(kLogOfNoFileNames[i.index]); });

// --- logs that fail while the daemon runs ---------------------------------------------------------------

// Both logs under root/logs, and traffic that writes to each: a REST request to the listener's, a
// request file to the daemon's.
class LogRecovery : public Vivaz {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(daemon.file("ins1").c_str(), 0700), 0);
        std::string config = baseConfig();
        config.replace(0, config.find('\n'), "LogDir=" + logs);
        daemon.writeConfig(config);
    }

    void traffic()
    {
        post(port, "/other", "{}");
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%03d", ++requests % 1000);
        std::ofstream(daemon.file("ins1/input.") + suffix) << "not a claim\r\n";
    }

    // Traffic, a tenth of a second apart, until holds() or after 30 s.
    template <class Predicate>
    bool trafficUntil(Predicate holds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            traffic();
            if (holds()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Each log holds a line of its traffic after the first occurrence of text ("" for anywhere).
    bool bothLogsHoldTheirTrafficAfter(const std::string& text) const
    {
        for (const Log& log : kLogs) {
            const std::string logText = CDaemonUnderTest::read(logs + "/" + log.file);
            const size_t from = logText.find(text);
            if (from == std::string::npos || logText.find(log.traffic, from) == std::string::npos) return false;
        }
        return true;
    }

    bool bothFailuresSaid(const char* event, int error) const
    {
        const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
        for (const Log& log : kLogs)
            if (console.find(failureLine(event, log.file, error)) == std::string::npos) return false;
        return true;
    }

    // The line on standard error that starts a log's failure.
    std::string failureLine(const char* event, const char* log, int error) const
    {
        return std::string(event) + " " + logs + "/" + log + " (error " + std::to_string(error) + ": " +
               std::strerror(error) + "): the log's lines are lost until it can be written again\n";
    }

    // Once the daemon has ended: each log said its failure once on standard error, and it goes on
    // after a note of the lines it lost to its closing banner.
    void expectResumedOnce(const char* event, int error) const
    {
        const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
        for (const Log& log : kLogs) {
            const std::string said = failureLine(event, log.file, error);
            EXPECT_NE(console.find(said), std::string::npos) << console;
            EXPECT_EQ(console.find(said), console.rfind(said)) << "said once: " << console;
            const std::string text = CDaemonUnderTest::read(logs + "/" + log.file);
            const size_t note = text.find("> Lost ");
            ASSERT_NE(note, std::string::npos) << log.file;
            const size_t lineStart = text.rfind('\n', note) + 1;
            const std::string noteLine = text.substr(lineStart, text.find('\n', note) - lineStart);
            EXPECT_NE(noteLine.find(" log line"), std::string::npos) << noteLine;
            EXPECT_NE(noteLine.find("(error " + std::to_string(error) + ": " + std::strerror(error) + ")."),
                      std::string::npos)
                << noteLine;
            EXPECT_EQ(text.find("> Lost ", note + 1), std::string::npos) << log.file << ": one note";
            const size_t closed = text.find("Log closed", note);
            EXPECT_NE(closed, std::string::npos) << log.file << " goes on to its end";
            EXPECT_LT(text.find(log.traffic, note), closed) << log.file << ": traffic after the note";
        }
    }

    // Each log, and a line that the traffic writes to it.
    struct Log {
        const char* file;
        const char* traffic;
    };
    static constexpr Log kLogs[] = {{"vivaz.log", "Processed "}, {"vivaz_rest.log", "Client session disconnected"}};
    std::string logs = daemon.file("logs");
    int requests = 0;
};

// A full file system: both logs lose their lines, and both take them again, in the same files, once
// there is room.
TEST_F(LogRecovery, BothLogsResumeAfterAFullFileSystem)
{
    smallfs::SmallFileSystem small(logs);
    if (!small.isTmpfs()) GTEST_SKIP() << "cannot mount a small file system here";
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));
    {
        std::ofstream filler(logs + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }
    ASSERT_TRUE(trafficUntil([&] { return bothFailuresSaid("Error writing", ENOSPC); }))
        << CDaemonUnderTest::read(daemon.file("console.log"));
    small.grow();
    ASSERT_TRUE(trafficUntil([&] { return bothLogsHoldTheirTrafficAfter("> Lost "); }))
        << CDaemonUnderTest::read(daemon.file("console.log"));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(8000), 0);
    expectResumedOnce("Error writing", ENOSPC);
}

// LogDir removed while the daemon runs: both logs lose their lines until it is made again, and then
// begin new files there.
TEST_F(LogRecovery, BothLogsComeBackWhenTheirDirectoryIsMadeAgain)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));
    ASSERT_TRUE(trafficUntil([&] { return bothLogsHoldTheirTrafficAfter(""); }))
        << CDaemonUnderTest::read(logs + "/vivaz.log") << CDaemonUnderTest::read(logs + "/vivaz_rest.log");
    std::filesystem::remove_all(logs);
    ASSERT_TRUE(trafficUntil([&] { return bothFailuresSaid("Error opening", ENOENT); }))
        << CDaemonUnderTest::read(daemon.file("console.log"));
    ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
    ASSERT_TRUE(trafficUntil([&] { return bothLogsHoldTheirTrafficAfter("> Lost "); }))
        << CDaemonUnderTest::read(daemon.file("console.log"));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(8000), 0);
    expectResumedOnce("Error opening", ENOENT);
}

// --- listener sections the count never reaches ------------------------------------------------------

class UnusedListenerSection : public Vivaz, public ::testing::WithParamInterface<bool> {};

// With [Listener] and [Listener 2] but no [Listener 1], [Listener] alone is counted: [Listener 2] is
// named at start in a level-2 line of the log, and in the foreground on standard error. The daemon
// runs on [Listener].
TEST_P(UnusedListenerSection, IsNamedAtStart)
{
    const bool foreground = GetParam();
    std::string config = baseConfig("[Listener 2]\nAddress=127.0.0.1\nPort=" + std::to_string(loopback::closedPort()) +
                                    "\n");
    config.replace(config.find("LogLevel=5"), 10, "LogLevel=2");
    daemon.writeConfig(inMode(config, foreground));
    ASSERT_TRUE(daemon.start());
    if (foreground) {
        ASSERT_TRUE(daemon.waitForPort(port)) << CDaemonUnderTest::read(daemon.file("console.log"));
    } else {
        ASSERT_EQ(daemon.waitForExit(20000), 0) << CDaemonUnderTest::read(daemon.file("console.log"));
    }
    const std::string line = "[Listener 2] is not used: listener sections are counted from [Listener 1] up to the "
                             "first number without one, here [Listener 1] ([Main] listenCount sets their number "
                             "instead)";
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz.log"), "> " + line + ".\n"))
        << CDaemonUnderTest::read(daemon.file("vivaz.log"));
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_EQ(console, foreground ? line + "\n" : "") << console;
    if (foreground) {
        daemon.signal(SIGTERM);
        EXPECT_EQ(daemon.waitForExit(8000), 0);
    } else {
        const pid_t detached = daemon.detachedPid();
        ASSERT_GT(detached, 0);
        ::kill(detached, SIGTERM);
        EXPECT_TRUE(CDaemonUnderTest::waitForEnd(detached, 8000));
    }
}

INSTANTIATE_TEST_SUITE_P(Vivaz, UnusedListenerSection, ::testing::Bool(),
                         [](const auto& i) { return std::string(i.param ? "in_the_foreground" : "in_the_background"); });

// --- the background start: the command that starts the daemon waits for its word --------------------

struct BackgroundStartCase {
    const char* name;
    int listeners; // [Listener 1] ... on ports of their own, at the production pace of their start
};

void PrintTo(const BackgroundStartCase& c, std::ostream* os)
{
    *os << c.name;
}

const BackgroundStartCase kBackgroundStartCases[] = {
    {"one_listener", 1},
    {"two_listeners", 2},
};

// The base configuration in the background, with the listeners' start paced as in production (250
// ms before the first, 500 ms before each) unless startDelayMs says otherwise.
class Background : public Vivaz {
protected:
    std::string backgroundConfig(const std::vector<unsigned short>& ports, int startDelayMs = 250) const
    {
        std::string config = baseConfig();
        config.replace(config.find("Foreground=1"), 12,
                       "Foreground=0\nListenerStartDelay=" + std::to_string(startDelayMs) +
                           "\nListenerStartInterval=500");
        for (size_t n = 0; n < ports.size(); ++n)
            config += "[Listener " + std::to_string(n + 1) + "]\nAddress=127.0.0.1\nPort=" + std::to_string(ports[n]) +
                      "\n";
        return config;
    }
};

class BackgroundStart : public Background, public ::testing::WithParamInterface<BackgroundStartCase> {};

// Started in the background, the command returns 0 only once the daemon is ready: every listener
// accepts a connection as soon as it has returned. The daemon goes on after it until it is stopped.
TEST_P(BackgroundStart, CommandReturnsOnceEveryListenerListens)
{
    std::vector<unsigned short> ports{port};
    while (ports.size() < static_cast<size_t>(GetParam().listeners)) {
        const unsigned short next = loopback::closedPort();
        if (std::find(ports.begin(), ports.end(), next) == ports.end()) ports.push_back(next);
    }
    daemon.writeConfig(backgroundConfig(ports));
    ASSERT_TRUE(daemon.start());
    ASSERT_EQ(daemon.waitForExit(20000), 0) << CDaemonUnderTest::read(daemon.file("console.log"));
    for (unsigned short listening : ports) {
        const int fd = loopback::connectFd(listening);
        EXPECT_GE(fd, 0) << "port " << listening << " does not accept yet";
        if (fd >= 0) ::close(fd);
    }
    EXPECT_EQ(CDaemonUnderTest::read(daemon.file("console.log")), "");
    const pid_t detached = daemon.detachedPid();
    ASSERT_GT(detached, 0) << "the daemon did not go on";
    for (unsigned short listening : ports) EXPECT_EQ(post(listening, "/other", "{}").status, 404);
    ::kill(detached, SIGTERM);
    EXPECT_TRUE(CDaemonUnderTest::waitForEnd(detached, 8000));
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz.log"), "Log closed"));
}

INSTANTIATE_TEST_SUITE_P(Vivaz, BackgroundStart, ::testing::ValuesIn(kBackgroundStartCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The command that started the daemon killed while it waits: the daemon goes on, and is ready as if
// it had not been.
TEST_F(Background, DaemonGoesOnWhenTheCommandIsKilled)
{
    // Long enough for the test to find the daemon and kill the command before the listener starts.
    daemon.writeConfig(backgroundConfig({port}, 5000));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(eventually([&] { return daemon.detachedPid() > 0; }, std::chrono::seconds(10)));
    const pid_t detached = daemon.detachedPid();
    ASSERT_TRUE(daemon.running()) << "the command did not wait for the daemon";
    daemon.signal(SIGKILL);
    EXPECT_EQ(daemon.waitForExit(5000), -2);
    EXPECT_TRUE(eventually(
        [&] {
            const int fd = loopback::connectFd(port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(CDaemonUnderTest::waitForEnd(detached, 0)) << "the daemon ended with the command";
    EXPECT_EQ(post(port, "/other", "{}").status, 404);
    ::kill(detached, SIGTERM);
    EXPECT_TRUE(CDaemonUnderTest::waitForEnd(detached, 8000));
}

// The logs start after the daemon has left the command that started it: the command, waiting for the
// daemon's word, holds no log queue, and the daemon makes its own (here its log's, the listener's
// comes later), so that no queue is ever shared by two processes or left without its writer.
TEST_F(Background, LogQueuesAreMadeInTheDaemonAfterItDetaches)
{
    daemon.writeConfig(backgroundConfig({port}, 20000));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(eventually([&] { return daemon.detachedPid() > 0; }, std::chrono::seconds(10)));
    const pid_t detached = daemon.detachedPid();
    EXPECT_TRUE(eventually([&] { return queueMappings(detached).size() == 1; }, std::chrono::seconds(10)))
        << queueMappings(detached).size() << " queues in the daemon";
    ASSERT_TRUE(daemon.running()) << "the command did not wait for the daemon";
    EXPECT_EQ(queueMappings(daemon.pid()).size(), 0u) << "a queue in the command";
}

// The daemon ended before it was ready without a word (killed): the command that started it does not
// say "started"; it fails with the daemon's end on standard error.
TEST_F(Background, CommandFailsWhenTheDaemonEndsWithoutAWord)
{
    daemon.writeConfig(backgroundConfig({port}, 20000));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(eventually([&] { return daemon.detachedPid() > 0; }, std::chrono::seconds(10)));
    ASSERT_TRUE(daemon.running()) << "the command did not wait for the daemon";
    ::kill(daemon.detachedPid(), SIGKILL);
    EXPECT_EQ(daemon.waitForExit(10000), 128 + SIGKILL);
    const std::string console = CDaemonUnderTest::read(daemon.file("console.log"));
    EXPECT_NE(console.find("The daemon ended by signal 9 before it was ready\n"), std::string::npos) << console;
}

// The daemon is started as "vivaz -c conf 3>&1 9>&1 | cat" starts it: the command's descriptors 3 and
// 9 are the write end of a pipe whose reader waits for its end. The command returns once the daemon
// is ready, and the reader then sees the end of the pipe: the daemon holds none of the descriptors
// it inherited, and still serves and logs.
TEST_F(Background, DaemonHoldsNoneOfTheCallersDescriptors)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    daemon.passDescriptor(ends[1], 3);
    daemon.passDescriptor(ends[1], 9);
    daemon.writeConfig(backgroundConfig({port}, 0));
    ASSERT_TRUE(daemon.start());
    ASSERT_EQ(daemon.waitForExit(20000), 0) << CDaemonUnderTest::read(daemon.file("console.log"));
    ::close(ends[1]);
    const pid_t detached = daemon.detachedPid();
    ASSERT_GT(detached, 0) << "the daemon did not go on";

    struct stat pipe {};
    ASSERT_EQ(::fstat(ends[0], &pipe), 0);
    const std::string fds = "/proc/" + std::to_string(detached) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = ::readdir(dir)) {
        struct stat held {};
        if (e->d_name[0] == '.' || ::stat((fds + "/" + e->d_name).c_str(), &held) != 0) continue;
        EXPECT_FALSE(held.st_dev == pipe.st_dev && held.st_ino == pipe.st_ino)
            << "the daemon holds the caller's pipe as its descriptor " << e->d_name;
    }
    ::closedir(dir);
    pollfd reader{ends[0], POLLIN, 0};
    char byte = 0;
    EXPECT_TRUE(::poll(&reader, 1, 10000) == 1 && ::read(ends[0], &byte, 1) == 0) << "the pipe's reader still waits";
    ::close(ends[0]);

    EXPECT_EQ(post(port, "/other", "{}").status, 404);
    ::kill(detached, SIGTERM);
    EXPECT_TRUE(CDaemonUnderTest::waitForEnd(detached, 8000));
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz.log"), "Log closed"));
}

} // namespace
