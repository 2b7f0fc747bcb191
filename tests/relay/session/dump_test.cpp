// tests/relay/session/dump_test.cpp -- message dumps: where they go, their exact file names and
// bytes, their mode, links at the final name, and failures that only log.
#include "relay/session/session.h"
#include "relay/string_utils/clock.h"
#include "capturing_logger.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Pinned through ScopedNow, so every session in a test starts in the same second and file names
// can be predicted.
const time_t kPinned = 1700000000; // any instant; the expected stamp is computed in local time

// Formats t in local time as 14 digits, the form the time part of a dump name is expected to take.
std::string stampOf(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names in dir except "." and ".."; empty when dir cannot be opened, as for a missing directory.
std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// Moves into dir for the test and back afterwards.
class ScopedCwd {
public:
    // The previous directory is saved first; if getcwd fails, m_previous stays empty and the chdir
    // back fails its EXPECT.
    explicit ScopedCwd(const std::string& dir)
    {
        char here[4096];
        if (::getcwd(here, sizeof here) != nullptr) m_previous = here;
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() { EXPECT_EQ(::chdir(m_previous.c_str()), 0); }

private:
    std::string m_previous;
};

class DumpTest : public ::testing::Test {
protected:
    // Dumps are on by default for section "S"; DumpPlace cases overwrite the flag.
    DumpTest() : m_now(kPinned) { m_cfg.setValue("S", "DumpMsgBuffers", "1"); }

    // The file name a dump of session id under name gets in dir.
    static std::string expectedName(int id, const std::string& name)
    {
        // %04d only pads: 7 gives "0007", while 123456 stays "123456", since the width is a
        // minimum.
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d", id);
        return std::string(digits) + "_" + stampOf(kPinned) + "_" + name;
    }
    void dump(CSession& session, const std::string& bytes, const char* name = "req_client_msg.dmp")
    {
        CBufStream buffer;
        buffer.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        session.dumpMsgBuffer(name, &buffer);
    }

    relayclock::ScopedNow m_now; // before any session: the start time names the files
    testcerts::TempDir m_dir;
    testcerts::TempDir m_otherDir;
    CapturingLogger m_log;
    CConfig m_cfg;
};

struct PlaceCase {
    const char* name;
    const char* dumpFlag;
    bool dumpDir;       // DumpDir names the test directory
    bool dumpDirectory; // DumpDirectory names the other directory
    int expectedIn;     // 0 none, 1 the test directory, 2 the other directory
};

// A non-numeric flag such as "yes" leaves dumps off, while any non-zero number such as "7" turns
// them on.
const PlaceCase kPlaceCases[] = {
    {"off", "0", true, true, 0},
    {"dump_dir", "1", true, false, 1},
    {"dump_directory_when_no_dump_dir", "1", false, true, 2},
    {"dump_dir_before_dump_directory", "1", true, true, 1},
    {"flag_not_a_number", "yes", true, true, 0},
    {"any_non_zero_number", "7", true, true, 1},
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class DumpPlace : public DumpTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(DumpPlace, GoesToTheConfiguredDirectoryUnderItsExactName)
{
    const PlaceCase& c = GetParam();
    m_cfg.setValue("S", "DumpMsgBuffers", c.dumpFlag);
    if (c.dumpDir) m_cfg.setValue("S", "DumpDir", m_dir.path());
    if (c.dumpDirectory) m_cfg.setValue("S", "DumpDirectory", m_otherDir.path());
    CSession session(7, &m_log, &m_cfg, "S");
    // The explicit length keeps the NUL; with CR LF and 0xff, the dump must be a byte-exact copy.
    const std::string bytes("A\0B\r\n\xff", 6);
    dump(session, bytes);

    const std::string name = expectedName(7, "req_client_msg.dmp");
    const std::vector<std::string> none;
    const std::vector<std::string> one = {name};
    EXPECT_EQ(listDir(m_dir.path()), c.expectedIn == 1 ? one : none);
    EXPECT_EQ(listDir(m_otherDir.path()), c.expectedIn == 2 ? one : none);
    if (c.expectedIn != 0) {
        const std::string path = (c.expectedIn == 1 ? m_dir : m_otherDir).file(name);
        EXPECT_EQ(readFile(path), bytes);
        // Exactly one debug-level line names the full path of the written file.
        const std::vector<CapturedLine> lines = m_log.find("Dumped message buffer " + path);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, logDebug);
    } else {
        EXPECT_TRUE(m_log.find("Dumped").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Session, DumpPlace, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(DumpTest, WithoutDirectoryGoesToTheWorkingDirectory)
{
    ScopedCwd cwd(m_dir.path());
    CSession session(7, &m_log, &m_cfg, "S");
    dump(session, "x");
    const std::string name = expectedName(7, "req_client_msg.dmp");
    EXPECT_EQ(listDir(m_dir.path()), std::vector<std::string>{name});
    // With neither directory set, the file lands in the working directory and is logged as "./"
    // plus its name.
    EXPECT_EQ(m_log.find("Dumped message buffer ./" + name).size(), 1u);
}

TEST_F(DumpTest, IdWiderThanFourDigitsIsKeptWhole)
{
    m_cfg.setValue("S", "DumpDir", m_dir.path());
    CSession session(123456, &m_log, &m_cfg, "S");
    dump(session, "x", "rsp.dmp");
    EXPECT_EQ(listDir(m_dir.path()), std::vector<std::string>{expectedName(123456, "rsp.dmp")});
}

// Same id, same start second, same name: every dump gets a name of its own, counted on in the time
// part, and whatever already holds a name (a link here) is neither replaced nor followed.
TEST_F(DumpTest, FileIsPrivateAndNeverReplacesWhatIsAtItsName)
{
    m_cfg.setValue("S", "DumpDir", m_dir.path());
    CSession session(7, &m_log, &m_cfg, "S");
    CSession sameSecond(7, &m_log, &m_cfg, "S");
    const std::string path = m_dir.file(expectedName(7, "req_client_msg.dmp"));
    const std::string victim = m_otherDir.file("victim");
    std::ofstream(victim) << "keep me";
    // A link pointing outside the dump directory already holds the first expected name before any
    // dump is written.
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

    dump(session, "first, longer content");
    dump(session, "second");
    dump(sameSecond, "third");

    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as it was";
    const std::string stamp = stampOf(kPinned);
    const char* const contents[] = {"first, longer content", "second", "third"};
    // The link holds the plain name, so the three dumps take suffixes -2, -3 and -4 in order,
    // across both sessions, since they share id and start second.
    for (int copy = 2; copy <= 4; ++copy) {
        const std::string name = m_dir.file("0007_" + stamp + "-" + std::to_string(copy) + "_req_client_msg.dmp");
        ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Permission bits 0600: the dump is readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(name), contents[copy - 2]);
        EXPECT_EQ(m_log.find("Dumped message buffer " + name).size(), 1u);
    }
    // Four entries: the untouched link plus the three dumps.
    EXPECT_EQ(listDir(m_dir.path()).size(), 4u) << "no temporary file left behind";
}

TEST_F(DumpTest, NullBufferGivesEmptyFile)
{
    m_cfg.setValue("S", "DumpDir", m_dir.path());
    CSession session(7, &m_log, &m_cfg, "S");
    // A null buffer still creates the file, empty.
    session.dumpMsgBuffer("req.dmp", nullptr);
    const std::string path = m_dir.file(expectedName(7, "req.dmp"));
    ASSERT_EQ(listDir(m_dir.path()), std::vector<std::string>{expectedName(7, "req.dmp")});
    EXPECT_EQ(readFile(path), "");
}

struct FailureCase {
    const char* name;
    const char* dumpName;
    bool missingDirectory;
};

// The second name becomes longer than 255 characters once 260 x's are appended below.
const FailureCase kFailureCases[] = {
    {"missing_directory", "req.dmp", true},
    {"name_over_255_characters", "very_long_name_of_a_dump_", false},
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class DumpFailure : public DumpTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DumpFailure, OnlyLogsAWarningAndKeepsTheError)
{
    const FailureCase& c = GetParam();
    const std::string dir = c.missingDirectory ? m_dir.file("absent") : m_dir.path();
    m_cfg.setValue("S", "DumpDir", dir);
    std::string name = c.dumpName;
    if (!c.missingDirectory) name += std::string(260, 'x');
    CSession session(7, &m_log, &m_cfg, "S");
    // A pre-existing session error that a failed dump must leave as it was.
    session.setError(6012, "", "");

    dump(session, "x", name.c_str());

    EXPECT_EQ(session.getError(), 6012UL);
    // Neither case creates anything: "absent" is never made, and the over-long name cannot be
    // created.
    EXPECT_TRUE(listDir(m_dir.path()).empty());
    const std::string full = dir + "/" + expectedName(7, name);
    const std::vector<CapturedLine> lines = m_log.find("Failed dumping message to ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logWarning);
    // The warning carries the intended full path, cut to its first 255 characters.
    EXPECT_EQ(lines[0].text, "Failed dumping message to " + full.substr(0, 255));
}

INSTANTIATE_TEST_SUITE_P(Session, DumpFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
