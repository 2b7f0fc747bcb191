// Tests of what a test program leaves when it ends: its shared log stopped and removed with its
// directory, and nothing of its parent's removed by a forked child that ends with exit().
#include "support/templog.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Names the scenario ProgramEnd.Child runs; it does nothing without it.
const char kScenario[] = "RELAY_PROGRAM_END_SCENARIO";

// Forks a process that ends with exit(), as one that returns from main does: it runs the exit
// handlers and the destructors of the static objects it inherited. True when it ended with 0.
bool forkChildThatExits()
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) std::exit(0); // NOLINT(concurrency-mt-unsafe): the point of the child
    int status = -1;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

templog::TempLog& staticLog()
{
    static templog::TempLog log(logTrace);
    return log;
}

// Run by ProgramEndScenario in a program of its own: a log written before and after a forked
// child's exit() (unless the scenario is "shared_log"), which must neither close nor lose it.
TEST(ProgramEnd, Child)
{
    const char* scenario = std::getenv(kScenario); // NOLINT(concurrency-mt-unsafe): read before any thread
    if (scenario == nullptr) {
        GTEST_SKIP() << "run by ProgramEndScenario in a program of its own";
    }
    const std::string which = scenario;
    templog::TempLog& log = which == "static_log_and_forked_child" ? staticLog() : templog::sharedLog();
    log.logger()->write(logInfo, "before");
    if (which != "shared_log") {
        ASSERT_TRUE(forkChildThatExits());
    }
    log.logger()->write(logInfo, "after");
    const std::string text = log.text();
    EXPECT_NE(text.find("> after."), std::string::npos) << text;
    EXPECT_EQ(text.find("Log closed"), std::string::npos) << text;
}

std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProgramEndScenario : public ::testing::TestWithParam<const char*> {};

// This program runs ProgramEnd.Child with its temporary directories in a directory of the test:
// the child passes, and once it has ended the directory is empty.
TEST_P(ProgramEndScenario, LeavesNothingInTheTemporaryDirectory)
{
    testcerts::TempDir tmp;
    testcerts::TempDir out;
    std::vector<std::string> words = {"/proc/self/exe", "--gtest_filter=ProgramEnd.Child"};
    std::vector<std::string> env = {"TMPDIR=" + tmp.path(), std::string(kScenario) + "=" + GetParam()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).compare(0, 7, "TMPDIR=") != 0) env.emplace_back(*e);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string console = out.file("console.txt");

    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::FILE* to = std::freopen(console.c_str(), "w", stdout);
        if (to == nullptr || ::dup2(1, 2) < 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(console);
    EXPECT_NE(readAll(console).find("[  PASSED  ] 1 test."), std::string::npos) << readAll(console);
    EXPECT_EQ(entriesOf(tmp.path()), std::vector<std::string>{}) << readAll(console);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ProgramEndScenario,
                         ::testing::Values("shared_log", "shared_log_and_forked_child", "static_log_and_forked_child"),
                         [](const auto& i) { return std::string(i.param); });

} // namespace
