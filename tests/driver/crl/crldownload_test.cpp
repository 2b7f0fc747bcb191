// tests/driver/crl/crldownload_test.cpp -- one CRL download against a loopback HTTP server: stored
// only when it is a CRL, http and https only, no temporary file left behind, and concurrent
// downloads that never leave the stored CRL missing.
#include "driver/crl/crlcheck.h"
#include "driver/crl/crldownload.h"

#include "crl_test_pki.h"
#include "relay/string_utils/clock.h"
#include "support/http_file_server.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

::testing::Environment* const kCurl = ::testing::AddGlobalTestEnvironment(new crltest::CurlEnvironment);

// The listing drops "." and ".." and is sorted. Comparing it with {"issuing.crl"} therefore
// catches any temporary file left beside the stored CRL. A directory that cannot be opened gives
// an empty list.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// extraDays tells CRLs made in the same second apart.
std::string testCaCrl(int extraDays = 0)
{
    testcerts::CrlSpec spec;
    spec.lastUpdate = relayclock::now() - 3600;
    // With extraDays 1, nextUpdate moves by 86400 seconds, so the DER differs from testCaCrl()
    // even within the same second. Byte comparisons can then tell which CRL ended up stored.
    spec.nextUpdate = relayclock::now() + (7 + extraDays) * 86400;
    return crltest::testCa().makeCrlDer(spec);
}

class CrlDownload : public ::testing::Test {
protected:
    // Each call downloads towards stored() with a 10-second timeout and records every log line as
    // "<level> <text>". The mutex is needed because the concurrent test calls this from four
    // threads at once, all sharing lines.
    crl::CrlDownloadOutcome download(const std::string& url)
    {
        crl::CrlDownloadSettings settings;
        settings.timeoutSeconds = 10;
        return crl::downloadCrlFile(url, stored(), settings, [this](logLevel level, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_linesMutex);
            lines.push_back(std::to_string(level) + " " + text);
        });
    }
    std::string stored() const { return dir.file("issuing.crl"); }
    // The whole line must match. It reads lines without the mutex, so it is called only after the
    // downloads have returned.
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    testcerts::TempDir dir;
    httptest::HttpFileServer server;
    std::mutex m_linesMutex;
    std::vector<std::string> lines; // "<level> <text>"
};

TEST_F(CrlDownload, StoresAParsedCrlAndLeavesNoTemporaryFile)
{
    const std::string der = testCaCrl();
    server.serve("/pki/issuing.crl", der);
    const crl::CrlDownloadOutcome outcome = download(server.url("/pki/issuing.crl"));
    EXPECT_EQ(outcome.result, crl::crlDownloadStored);
    EXPECT_EQ(crltest::readFile(stored()), der);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"issuing.crl"});
    // One hit shows that the file came from a single request, with no retry or second fetch.
    EXPECT_EQ(server.hits("/pki/issuing.crl"), 1);
    EXPECT_TRUE(logged("6 Getting CRL from distribution point " + server.url("/pki/issuing.crl")));
    EXPECT_TRUE(logged("6 Successfully retrieved CRL file " + stored()));
}

struct FailureCase {
    const char* name;
    void (*setUp)(httptest::HttpFileServer& server, const std::string& localCrl);
    std::string (*url)(httptest::HttpFileServer& server, const std::string& localCrl);
    // When reachesServer is false, no request may be counted, because the scheme or address stops
    // the download before it reaches /pki/issuing.crl.
    bool reachesServer;
};

std::string pathUrl(httptest::HttpFileServer& server, const std::string&)
{
    return server.url("/pki/issuing.crl");
}

// In redirect_to_http_not_followed, even a redirect to a valid CRL on the same server must not be
// taken. The test checks this by requiring zero hits on /real.crl.
const FailureCase kFailureCases[] = {
    {"not_found_page", [](httptest::HttpFileServer& s, const std::string&) { s.answerStatus("/pki/issuing.crl", 404); },
     pathUrl, true},
    {"server_error_page",
     [](httptest::HttpFileServer& s, const std::string&) { s.answerStatus("/pki/issuing.crl", 500); }, pathUrl, true},
    {"body_no_crl", [](httptest::HttpFileServer& s, const std::string&) { s.serve("/pki/issuing.crl", "-----BEGIN"); },
     pathUrl, true},
    {"empty_reply", [](httptest::HttpFileServer& s, const std::string&) { s.hangUp("/pki/issuing.crl"); }, pathUrl,
     true},
    {"file_scheme", [](httptest::HttpFileServer&, const std::string&) {},
     [](httptest::HttpFileServer&, const std::string& local) { return "file://" + local; }, false},
    {"ftp_scheme", [](httptest::HttpFileServer&, const std::string&) {},
     [](httptest::HttpFileServer& s, const std::string&) {
         // The HTTP server's own port is used, so only the refused ftp scheme can explain the
         // failure, not an unreachable host.
         return "ftp://127.0.0.1:" + std::to_string(s.port()) + "/x.crl";
     },
     false},
    {"redirect_to_file",
     [](httptest::HttpFileServer& s, const std::string& local) { s.redirect("/pki/issuing.crl", "file://" + local); },
     pathUrl, true},
    {"redirect_to_ftp",
     [](httptest::HttpFileServer& s, const std::string&) {
         s.redirect("/pki/issuing.crl", "ftp://127.0.0.1/issuing.crl");
     },
     pathUrl, true},
    {"redirect_to_http_not_followed",
     [](httptest::HttpFileServer& s, const std::string&) {
         s.serve("/real.crl", testCaCrl(2));
         s.redirect("/pki/issuing.crl", s.url("/real.crl"));
     },
     pathUrl, true},
    {"nobody_listening", [](httptest::HttpFileServer&, const std::string&) {},
     [](httptest::HttpFileServer&, const std::string&) {
         // closedPort yields a loopback port with nothing listening, so the connection is refused
         // and no request is made.
         return "http://127.0.0.1:" + std::to_string(loopback::closedPort()) + "/issuing.crl";
     },
     false},
};

class CrlDownloadFailure : public CrlDownload, public ::testing::WithParamInterface<FailureCase> {};

// A failed download keeps the stored CRL byte for byte and leaves nothing else in the directory.
TEST_P(CrlDownloadFailure, KeepsTheStoredCrl)
{
    testcerts::TempDir elsewhere;
    const std::string local = elsewhere.file("planted.crl");
    ASSERT_TRUE(crltest::writeFile(local, testCaCrl(1)));
    const std::string old = testCaCrl();
    ASSERT_TRUE(crltest::writeFile(stored(), old));
    // setUp runs after the old CRL is in place, so every case starts from a stored file that must
    // survive.
    GetParam().setUp(server, local);

    const std::string url = GetParam().url(server, local);
    const crl::CrlDownloadOutcome outcome = download(url);
    EXPECT_EQ(outcome.result, crl::crlDownloadFailed);
    EXPECT_EQ(crltest::readFile(stored()), old);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"issuing.crl"});
    // Cases that never reach the server skip the hit count. The /real.crl count below is checked
    // in every case.
    if (GetParam().reachesServer) {
        EXPECT_EQ(server.hits("/pki/issuing.crl"), 1);
    }
    EXPECT_EQ(server.hits("/real.crl"), 0);
    // The case counts as explained if either line appears: the transfer failed, or its body did
    // not parse as a CRL.
    const bool explained = logged("2 Failure downloading CRL from " + url) ||
                           std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                               return l.rfind("2 Could not parse downloaded CRL file ", 0) == 0;
                           });
    EXPECT_TRUE(explained) << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(Crl, CrlDownloadFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(CrlDownload, MissingDirectoryIsAFileError)
{
    server.serve("/pki/issuing.crl", testCaCrl());
    crl::CrlDownloadSettings settings;
    const std::string path = dir.file("no-such-dir/issuing.crl");
    // The temporary file is created from path plus ".XXXXXX" before any request. With the
    // directory missing, the download fails with ENOENT and the server sees no hit.
    const crl::CrlDownloadOutcome outcome = crl::downloadCrlFile(server.url("/pki/issuing.crl"), path, settings,
                                                                 [this](logLevel level, const std::string& text) {
                                                                     lines.push_back(std::to_string(level) + " " +
                                                                                     text);
                                                                 });
    EXPECT_EQ(outcome.result, crl::crlDownloadFileError);
    EXPECT_EQ(outcome.errorNumber, ENOENT);
    EXPECT_TRUE(logged("2 Cannot create temporary CRL file " + path + ".XXXXXX")) << ::testing::PrintToString(lines);
    EXPECT_EQ(server.hits("/pki/issuing.crl"), 0);
}

TEST_F(CrlDownload, UnmovableTargetIsAFileErrorAndLeavesNoTemporaryFile)
{
    server.serve("/pki/issuing.crl", testCaCrl());
    // A directory where the CRL belongs makes the final move fail. The temporary file must be
    // removed anyway, so the listing still shows only issuing.crl.
    ASSERT_EQ(::mkdir(stored().c_str(), 0700), 0); // a directory where the CRL belongs
    // The file inside makes the directory non-empty, so it cannot be replaced by the move.
    ASSERT_TRUE(crltest::writeFile(stored() + "/keep", "x"));
    const crl::CrlDownloadOutcome outcome = download(server.url("/pki/issuing.crl"));
    EXPECT_EQ(outcome.result, crl::crlDownloadFileError);
    EXPECT_NE(outcome.errorNumber, 0);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"issuing.crl"});
    const bool moved = std::any_of(lines.begin(), lines.end(), [this](const std::string& l) {
        // The temporary name after "stored()." is random, so only its prefix and the target path
        // are matched.
        return l.rfind("2 Error moving " + stored() + ".", 0) == 0 && l.find(" to " + stored()) != std::string::npos;
    });
    EXPECT_TRUE(moved) << ::testing::PrintToString(lines);
}

// --- the bounds of a download ----------------------------------------------------------------------

using Clock = crl::CrlDownloadSettings::Clock;

// Each case sets one bound: a byte limit, a deadline or a stop. logged is compared as a prefix of
// a level-2 line.
struct BoundCase {
    const char* name;
    void (*setUp)(httptest::HttpFileServer& server);
    std::int64_t maxBytes;
    int endsAfterMs;    // 0: no deadline
    int stopAfterMs;    // 0: no stop
    const char* logged; // the line (at level 2) that says why, up to its first differing character
};

void stallCrl(httptest::HttpFileServer& s)
{
    s.stall("/pki/issuing.crl");
}
void dripCrl(httptest::HttpFileServer& s)
{
    s.drip("/pki/issuing.crl");
}
void floodCrl(httptest::HttpFileServer& s)
{
    // The flood offers 100 MiB (104857600 bytes), far beyond the 65536-byte limit, so the transfer
    // can only end by the limit.
    s.flood("/pki/issuing.crl", 100LL * 1024 * 1024);
}

// The two size cases must end with the same line. That holds whether the body's size is known
// before it arrives, as with the 70000-byte served body, or only grows past 65536 bytes while
// arriving.
const BoundCase kBoundCases[] = {
    {"unannounced_body_above_the_limit", floodCrl, 65536, 0, 0, "CRL refused: larger than 65536 bytes (MaxCrlSize)"},
    {"announced_body_above_the_limit",
     [](httptest::HttpFileServer& s) { s.serve("/pki/issuing.crl", std::string(70000, '0')); }, 65536, 0, 0,
     "CRL refused: larger than 65536 bytes (MaxCrlSize)"},
    {"silent_server_past_the_deadline", stallCrl, 0, 300, 0, "Operation timed out"},
    {"dripping_server_past_the_deadline", dripCrl, 0, 300, 0, "Operation timed out"},
    {"silent_server_at_the_stop", stallCrl, 0, 0, 200, "CRL download ended: the daemon is stopping"},
    {"dripping_server_at_the_stop", dripCrl, 0, 0, 200, "CRL download ended: the daemon is stopping"},
};

class CrlDownloadBound : public CrlDownload, public ::testing::WithParamInterface<BoundCase> {};

// A download that passes a bound fails soon after, keeps the stored CRL byte for byte and leaves
// nothing half-written beside it.
TEST_P(CrlDownloadBound, EndsTheTransferAndKeepsTheStoredCrl)
{
    const BoundCase& c = GetParam();
    const std::string old = testCaCrl();
    ASSERT_TRUE(crltest::writeFile(stored(), old));
    c.setUp(server);

    crl::CrlDownloadSettings settings;
    // A 5-second timeout ends a transfer later than the 2500 ms allowed below, so a case that
    // passes has been ended by its own bound.
    settings.timeoutSeconds = 5; // beyond the bound checked below
    settings.maxBytes = c.maxBytes;
    const Clock::time_point start = Clock::now();
    // endsAt is an absolute time point. For a 300 ms case it is start plus 300 ms.
    if (c.endsAfterMs != 0) settings.endsAt = start + std::chrono::milliseconds(c.endsAfterMs);
    if (c.stopAfterMs != 0)
        settings.mustEnd = [&] { return Clock::now() >= start + std::chrono::milliseconds(c.stopAfterMs); };
    const crl::CrlDownloadOutcome outcome = crl::downloadCrlFile(server.url("/pki/issuing.crl"), stored(), settings,
                                                                 [this](logLevel level, const std::string& text) {
                                                                     lines.push_back(std::to_string(level) + " " +
                                                                                     text);
                                                                 });
    // took spans the whole call, including cleanup of the temporary file.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    EXPECT_EQ(outcome.result, crl::crlDownloadFailed);
    EXPECT_EQ(crltest::readFile(stored()), old);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"issuing.crl"});
    EXPECT_LT(took.count(), 2500) << "libcurl looks at the bounds about once a second";
    const std::string why = std::string("2 ") + c.logged;
    // Only the start of a line must match, so any text after the expected reason is ignored.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(why, 0) == 0; }))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(logged("2 Failure downloading CRL from " + server.url("/pki/issuing.crl")));
}

INSTANTIATE_TEST_SUITE_P(Crl, CrlDownloadBound, ::testing::ValuesIn(kBoundCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A limit the CRL fits in leaves it alone.
TEST_F(CrlDownload, CrlWithinTheLimitIsStored)
{
    const std::string der = testCaCrl();
    server.serve("/pki/issuing.crl", der);
    crl::CrlDownloadSettings settings;
    // The limit is exactly the CRL's size, so a body of exactly maxBytes must be accepted.
    settings.maxBytes = static_cast<std::int64_t>(der.size());
    settings.endsAt = Clock::now() + std::chrono::seconds(10);
    // All three bounds are set but none is reached: the deadline is 10 s away and mustEnd never
    // turns true.
    settings.mustEnd = [] { return false; };
    const crl::CrlDownloadOutcome outcome = crl::downloadCrlFile(server.url("/pki/issuing.crl"), stored(), settings,
                                                                 [](logLevel, const std::string&) {});
    EXPECT_EQ(outcome.result, crl::crlDownloadStored);
    EXPECT_EQ(crltest::readFile(stored()), der);
}

// Several sessions fetch the same CRL at once while another reads it: every read finds a whole CRL,
// and no temporary file is left.
TEST_F(CrlDownload, ConcurrentDownloadsNeverLeaveTheStoredCrlMissing)
{
    const std::string der = testCaCrl();
    server.serve("/pki/issuing.crl", der);
    ASSERT_TRUE(crltest::writeFile(stored(), der));

    // The reader keeps parsing the stored file until every writer has finished. Any read that is
    // missing or half-written counts as bad, which would show the CRL was not replaced in one
    // step.
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            if (!crl::readDerCrlFile(stored())) ++badReads;
            ++reads;
        }
    });
    // Four writers each download five times, so all 20 downloads must end stored.
    std::atomic<int> stored_{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (download(server.url("/pki/issuing.crl")).result == crl::crlDownloadStored) ++stored_;
        });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();

    EXPECT_EQ(stored_.load(), 20);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    // After the race, the stored file holds the served DER exactly, and no temporary file from any
    // thread is left.
    EXPECT_EQ(crltest::readFile(stored()), der);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"issuing.crl"});
}

} // namespace
