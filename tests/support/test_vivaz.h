// tests/support/test_vivaz.h -- the claims application with a fake insurer transport, a root
// directory of its own and recorded pauses, for tests of the batch loop and the submission files.
#pragma once

#include "driver/vivaz.h"
#include "support/fixture_dir.h"
#include "driver/vivazserversession.h"
#include "driver/vivazserversessions.h"
#include "relay/msgpart/msgenvelope.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/string_utils/clock.h"
#include "support/templog.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace batchtest {

using fixtures::fixtureDay;

// What the fake insurer saw and how it answers; shared by every session the pool makes.
struct FakeInsurer {
    std::map<long, std::string> answers; // CDAnet answer by the request's transaction code, sent
                                         // under the request's own A02
    std::vector<std::string> requests;   // every request that went out
    std::vector<std::string> formats;    // and its request format
    bool throwOnSend = false;            // the transport breaks with an exception
    // Called with each request as it goes out, before it is recorded: what happens meanwhile on
    // the office's side.
    std::function<void(const std::string& request)> onSend;
};

// The destination session with the transport replaced: the request is recorded, the answer comes
// from the table by the request's transaction code. No connection is made.
class FakeTransportSession : public CVivazServerSession {
public:
    FakeTransportSession(FakeInsurer& insurer, std::string destinationId, int sessionId, CLogger* log, CConfig* cfg,
                         const char* section)
        : CVivazServerSession(std::move(destinationId), sessionId, log, cfg, section), m_insurer(insurer)
    {
    }
    unsigned long connect() override { return setError(0, "", ""); }
    unsigned long sendRequestMsg() override
    {
        if (m_insurer.throwOnSend) throw std::runtime_error("transport broke");
        if (m_insurer.onSend) m_insurer.onSend(getOutputPayload()->str());
        m_insurer.requests.push_back(getOutputPayload()->str());
        m_insurer.formats.push_back(getRequestFormat());
        return 0;
    }
    unsigned long recvResponseMsg() override
    {
        auto answer = m_insurer.answers.find(getOutputPayload()->getPropertyInt("A04", 0));
        if (answer != m_insurer.answers.end())
            getInputMsg()->str(fixtures::withSequence(answer->second, getOutputPayload()->getPropertyStr("A02", 0)));
        return 0;
    }

private:
    FakeInsurer& m_insurer;
};

class FakePool : public CVivazServerSessions {
public:
    FakePool(FakeInsurer& insurer, CLogger* log, CConfig* cfg) : CVivazServerSessions(log, cfg), m_insurer(insurer) {}
    std::unique_ptr<CServerSession> createServerSession(std::string destinationId, int sessionId,
                                                        const char* section) override
    {
        return std::make_unique<FakeTransportSession>(m_insurer, std::move(destinationId), sessionId, getLog(),
                                                      getCfg(), section);
    }

private:
    FakeInsurer& m_insurer;
};

// The application on a borrowed logger (no log start or stop), the fake insurer's pool, and pauses
// that are recorded instead of slept. stopAtPause: the pause (counted from 1) during which a
// terminating signal arrives; 0 = at the first pause between passes.
class TestVivaz : public CVivaz {
public:
    TestVivaz(FakeInsurer& insurer, CLogger* log) : m_insurer(insurer)
    {
        m_log = log;
        m_currentSessionId = 1;
    }
    ~TestVivaz() override { m_log = nullptr; } // borrowed: the base must not stop it

    int terminating() override { return stopped ? 1 : 0; }

    std::vector<unsigned long> pauses;
    int stopAtPause = 0;
    bool stopped = false;

    using CVivaz::runPass;
    using CVivaz::spool;

protected:
    std::unique_ptr<CServerSessions> createSubmissionPool() override
    {
        return std::make_unique<FakePool>(m_insurer, m_log, &m_config);
    }
    void pause(unsigned long ms) override
    {
        pauses.push_back(ms);
        if (stopAtPause == 0 ? ms == 1000 : static_cast<int>(pauses.size()) == stopAtPause) stopped = true;
    }

private:
    FakeInsurer& m_insurer;
};

// Closes the session's stream of the temporary answer and puts a read-only one in its place whose
// write fails, as a failing disk would.
inline void breakAnswerStream(CSubmissionEntry& entry, const std::string& temp)
{
    entry.tempOutputFile.reset(std::fopen(temp.c_str(), "rb"));
    ASSERT_TRUE(entry.tempOutputFile);
    std::setvbuf(entry.tempOutputFile.get(), nullptr, _IONBF, 0);
    EXPECT_EQ(std::fwrite("0,", 1, 2, entry.tempOutputFile.get()), 0u);
}

// A temporary root directory with destination ins1 (version 4) and its configuration, the shared
// logger of the suite, and the application configured on them.
class BatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { log = new templog::TempLog(5); }
    static void TearDownTestSuite()
    {
        delete log;
        log = nullptr;
    }

    void SetUp() override
    {
        log->mark();
        ::mkdir(dir("ins1").c_str(), 0777);
    }

    // Configures the application from a vivaz.conf holding the lines given after the defaults, on
    // the suite's logger or the one given.
    TestVivaz& start(const std::string& extraLines = "", CLogger* logger = nullptr)
    {
        std::ofstream(root.file("vivaz.conf")) << "[Main]\nRootDir=" << root.path() << "\nSleepSeconds=1\n"
                                               << "[Destination ins1]\nPayload=cdanet4\nIdleTime=0\n"
                                               << extraLines;
        app = std::make_unique<TestVivaz>(insurer, logger != nullptr ? logger : log->logger());
        const std::string conf = root.file("vivaz.conf");
        const char* argv[] = {"vivaz", "-c", conf.c_str()};
        EXPECT_EQ(app->configure(3, argv), 1);
        return *app;
    }

    std::string dir(const std::string& destination) const { return root.path() + "/" + destination; }
    std::string path(const std::string& name) const { return dir("ins1") + "/" + name; }
    // A complete request: written an hour ago, so that the first scan takes it.
    void drop(const std::string& name, const std::string& content) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
        backdate(name);
    }
    // Dates the file's last change an hour back; false when that fails.
    bool backdate(const std::string& name) const
    {
        const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        return ::utimensat(AT_FDCWD, path(name).c_str(), anHourAgo, 0) == 0;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const
    {
        struct stat st;
        return ::stat(path(name).c_str(), &st) == 0;
    }
    // A version 2 claim whose sequence number (A02) is sequence.
    static std::string claimV2(const char* sequence = "000123")
    {
        std::string request = fixtures::readCdanet("v2/01_shortest.txt");
        request.replace(12, 6, sequence);
        return request;
    }

    static templog::TempLog* log;
    relayclock::ScopedNow day{fixtureDay()};
    testcerts::TempDir root;
    FakeInsurer insurer;
    std::unique_ptr<TestVivaz> app;
};

inline templog::TempLog* BatchTest::log = nullptr;

} // namespace batchtest
