// tests/relay/routes/routes_test.cpp -- route choice from real route files: line syntax, priorities,
// the tie-break between equal routes over repeated calls, and unreadable files.
#include "relay/routes/routes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A temporary directory for one test's route file and the suite's log.
class TempDir {
public:
    // mkdtemp replaces the XXXXXX in place and creates the directory. If it fails, the failure is
    // recorded and m_path stays empty.
    TempDir()
    {
        char pattern[] = "/tmp/routes_test.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        if (made) m_path = made;
    }
    // The error_code overload is used so the destructor never throws, even when the directory is
    // already gone.
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is disabled so two objects never remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // file("") gives the directory path with a trailing slash. Tests use that both as the logger's
    // directory and as a path that opens but cannot be read.
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Binary mode keeps "\r\n" as written. trunc lets a test replace the file between calls, and
    // out is closed by the time the caller uses the path.
    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out << text;
        return file(name);
    }

private:
    std::string m_path;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tests without a log check pass no logger: stopping a logger pauses, and each test runs in its
// own process.
class RoutesTest : public ::testing::Test {
protected:
    TempDir m_dir;
};

// A direct-mode logger at level 2 in the test's directory: a line found in it was written at level
// 2 or below.
class RoutesLogTest : public RoutesTest {
protected:
    void SetUp() override
    {
        // The logger is given the file name and the test's own directory, so each test's log is
        // separate and removed with it.
        m_log = std::make_unique<CLogger>("routes.log", m_dir.file("").c_str());
        m_log->setThreadMode(0);
        m_log->setLevel(logError);
        m_log->start();
    }
    std::string logText() const { return readAll(m_dir.file("routes.log")); }

    std::unique_ptr<CLogger> m_log;
};

// result is what calculateRoute returns: 0, 6018 after any malformed line, or an errno when the
// file fails.
struct RouteFileCase {
    const char* name;
    const char* file;
    const char* destination;
    unsigned long result;
    const char* address; // chosen route; empty when none
    int port;
};

// Lines read "destination address port priority", separated by blanks or tabs. The destination
// must match whole but in any case. The smaller priority wins, and it may be negative. Lines
// starting with # or ; are skipped, as are blank lines, padding, a trailing \r and text after the
// fourth field. The port must be a plain number in 1..65535 and the priority must fit an int. A
// malformed line, even for another destination, makes the result 6018, yet a valid route is still
// chosen.
const RouteFileCase kRouteFileCases[] = {
    {"smaller_priority_wins", "D a1 9000 2\nD a2 9001 1\n", "D", 0, "a2", 9001},
    {"smaller_priority_first", "D a2 9001 1\nD a1 9000 2\n", "D", 0, "a2", 9001},
    {"negative_priority", "D a1 9000 5\nD a2 9001 -1\n", "D", 0, "a2", 9001},
    {"destination_in_other_case", "dest01 10.0.0.1 7001 1\n", "DEST01", 0, "10.0.0.1", 7001},
    {"other_destinations_ignored", "X a1 9000 0\nD a2 9001 5\nY a3 9002 0\n", "D", 0, "a2", 9001},
    {"prefix_of_destination_is_other", "DE a1 9000 1\nD a2 9001 2\n", "D", 0, "a2", 9001},
    {"comments_blanks_and_padding", "# D a1 9000 0\n; D a2 9000 0\n\n   \n  D  a3  9002  3  \r\n", "D", 0, "a3", 9002},
    {"tabs_between_fields", "D\ta1\t9000\t1\n", "D", 0, "a1", 9000},
    {"text_after_fourth_field", "D a1 9000 1 primary site\n", "D", 0, "a1", 9000},
    {"no_final_newline", "D a1 9000 1", "D", 0, "a1", 9000},
    {"no_route_for_destination", "X a1 9000 1\n", "D", 0, "", 0},
    {"empty_file", "", "D", 0, "", 0},
    {"three_fields_after_good_route", "D a1 9000 1\nD a2 9001\n", "D", 6018, "a1", 9000},
    {"three_fields_of_other_destination", "X a1 9000\nD a2 9001 1\n", "D", 6018, "a2", 9001},
    {"port_not_a_number", "D a1 http 1\n", "D", 6018, "", 0},
    {"port_with_trailing_text", "D a1 9000x 1\n", "D", 6018, "", 0},
    {"port_zero", "D a1 0 1\n", "D", 6018, "", 0},
    {"port_negative", "D a1 -80 1\n", "D", 6018, "", 0},
    {"port_above_65535", "D a1 65536 1\n", "D", 6018, "", 0},
    {"port_highest", "D a1 65535 1\n", "D", 0, "a1", 65535},
    {"port_overflowing_int", "D a1 4294967297 1\n", "D", 6018, "", 0},
    {"priority_with_trailing_text", "D a1 9000 1x\n", "D", 6018, "", 0},
    {"priority_overflowing_int", "D a1 9000 99999999999999999999\n", "D", 6018, "", 0},
    // A line longer than 1023 characters is read in pieces; the rest of a long comment is then a
    // line of its own, and a malformed one.
    {"long_comment_spills_over", "# ...", "D", 6018, "a1", 9000},
};

void PrintTo(const RouteFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteFile : public RoutesTest, public ::testing::WithParamInterface<RouteFileCase> {};

TEST_P(RouteFile, ChoosesBestRouteOrReportsParseFailure)
{
    const RouteFileCase& c = GetParam();
    std::string text = c.file;
    // This case's text is built here. One '#' plus 1100 characters passes the 1023-character
    // limit, so the rest becomes a line without '#' and gives 6018, while a1 is still chosen.
    if (std::string(c.name) == "long_comment_spills_over") text = "#" + std::string(1100, 'x') + "\nD a1 9000 1\n";
    CRoutes routes(1, nullptr, nullptr, c.destination, m_dir.write("routes.txt", text));

    EXPECT_EQ(routes.calculateRoute(1), c.result);
    EXPECT_EQ(routes.getAddress(), c.address);
    // The port is checked only when a route was chosen.
    if (*c.address != '\0') {
        EXPECT_EQ(routes.getPort(), c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteFile, ::testing::ValuesIn(kRouteFileCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct TieBreakCase {
    const char* name;
    int sessionId;
    const char* file;
    std::vector<const char*> chosen; // the address of each call, in order
};

const char* const kTwoEqual = "D a1 9000 1\nD a2 9001 1\n";
const char* const kThreeEqual = "D a1 9000 1\nD a2 9001 1\nD a3 9002 1\n";

// Among routes of equal priority, the choice depends on the session id and on calls already made
// on the same object. Session 2 stays on a1 once and then moves to a2, while sessions 1, 0 and -1
// always keep a1. A route with a smaller priority is chosen on every call, whatever the session.
const TieBreakCase kTieBreakCases[] = {
    {"session_1_keeps_first", 1, kThreeEqual, {"a1", "a1", "a1", "a1"}},
    {"session_minus_1_keeps_first", -1, kThreeEqual, {"a1", "a1", "a1"}},
    {"session_0_keeps_first", 0, kThreeEqual, {"a1", "a1", "a1"}},
    {"session_2_moves_to_second", 2, kTwoEqual, {"a1", "a2", "a2", "a2"}},
    {"session_3_three_routes", 3, kThreeEqual, {"a1", "a1", "a2", "a1", "a2"}},
    {"better_priority_beats_rotation", 2, "D a1 9000 2\nD a2 9001 2\nD a3 9002 1\n", {"a3", "a3", "a3"}},
};

void PrintTo(const TieBreakCase& c, std::ostream* os)
{
    *os << c.name;
}

class TieBreak : public RoutesTest, public ::testing::WithParamInterface<TieBreakCase> {};

TEST_P(TieBreak, CounterCarriesOverCalls)
{
    const TieBreakCase& c = GetParam();
    CRoutes routes(c.sessionId, nullptr, nullptr, "D", m_dir.write("routes.txt", c.file));
    for (size_t call = 0; call < c.chosen.size(); ++call) {
        // Calls are numbered from 1 in order; the chosen address of each call is checked against
        // the expected sequence.
        ASSERT_EQ(routes.calculateRoute(static_cast<int>(call) + 1), 0UL);
        EXPECT_EQ(routes.getAddress(), c.chosen[call]) << "call " << call + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, TieBreak, ::testing::ValuesIn(kTieBreakCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The file is read again on every call. A call that finds no route for the destination returns 0
// and clears the address.
TEST_F(RoutesTest, EachCallChoosesAnewFromTheCurrentFile)
{
    const std::string path = m_dir.write("routes.txt", "D a1 9000 1\n");
    CRoutes routes(1, nullptr, nullptr, "D", path);
    ASSERT_EQ(routes.calculateRoute(1), 0UL);
    ASSERT_EQ(routes.getAddress(), "a1");

    m_dir.write("routes.txt", "X a1 9000 1\n");
    EXPECT_EQ(routes.calculateRoute(2), 0UL);
    EXPECT_EQ(routes.getAddress(), "");

    m_dir.write("routes.txt", "D b1 7000 1\n");
    EXPECT_EQ(routes.calculateRoute(3), 0UL);
    EXPECT_EQ(routes.getAddress(), "b1");
    EXPECT_EQ(routes.getPort(), 7000);
}

TEST_F(RoutesLogTest, MissingFileGivesErrnoAndLogsPath)
{
    const std::string path = m_dir.file("absent.routes");
    CRoutes routes(7, m_log.get(), nullptr, "D", path);
    // A missing file returns its errno. The log line starts with the session id in brackets and
    // includes the path.
    EXPECT_EQ(routes.calculateRoute(1), static_cast<unsigned long>(ENOENT));
    EXPECT_EQ(routes.getAddress(), "");
    const std::string log = logText();
    EXPECT_NE(log.find("[7] Error opening routing table " + path), std::string::npos) << log;
}

TEST_F(RoutesLogTest, UnreadableFileGivesReadErrorAndLogsPath)
{
    // The path with a trailing slash is the test directory itself. Only a nonzero result is
    // required, since the exact read error is not fixed here.
    const std::string path = m_dir.file("");
    CRoutes routes(7, m_log.get(), nullptr, "D", path); // a directory opens but cannot be read
    EXPECT_NE(routes.calculateRoute(1), 0UL);
    EXPECT_EQ(routes.getAddress(), "");
    const std::string log = logText();
    EXPECT_NE(log.find("[7] Error reading routing table " + path), std::string::npos) << log;
}

TEST_F(RoutesTest, WorksWithoutLogger)
{
    // Without a logger, a missing file still returns ENOENT, and the failure is only not logged.
    CRoutes routes(1, nullptr, nullptr, "D", m_dir.file("absent.routes"));
    EXPECT_EQ(routes.calculateRoute(1), static_cast<unsigned long>(ENOENT));
}

} // namespace
