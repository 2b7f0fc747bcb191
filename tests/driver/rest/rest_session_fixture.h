// tests/driver/rest/rest_session_fixture.h -- the REST session tests' fixture: one plain HTTP
// listener on 127.0.0.1 for a whole suite with the fake insurer behind its pool, and the claims and
// pages those tests send and expect.
#pragma once

#include "rest_harness.h"
#include "support/fixture_dir.h"
#include "support/loopback.h"
#include "support/test_certs.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace resttest {

inline const char* const kBadRequestPage = "<html><body>Bad Request</body></html>\n";
inline const char* const kNotFoundPage = "<html><body>Not Found</body></html>\n";

// The version 4 claim fixture with its sequence number (A02, 6 digits) replaced.
inline std::string claim(int sequence)
{
    std::string wire = fixtures::readCdanet("v4/01_shortest.txt");
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", sequence);
    wire.replace(12, 6, digits);
    return wire;
}

// The request object: destination (a string or a number) and the claim as input.
inline std::string body(const nlohmann::json& destination, const std::string& input)
{
    nlohmann::json request;
    request["destination"] = destination;
    request["input"] = input;
    return request.dump();
}

// One plain HTTP listener for the whole suite: every setting these tests vary is read per request.
class RestSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal_number = 0;
        s_dir = new testcerts::TempDir();
        s_cfg = new CConfig();
        s_relay = new TestRelay();
        s_insurer = std::make_shared<Insurer>();
        s_cfg->setValue("", "logLevel", "4");
        s_cfg->setValue("", "logThreadMode", "0");
        s_cfg->setValue("", "logDirectory", s_dir->path());
        s_cfg->setValue("", "logFile", "rest.log");
        s_cfg->setValue("", "listenQueueLength", "100");
        s_cfg->setValue("", "StopPause", "0"); // the stop's pacing pauses, which these tests wait out
        s_cfg->setValue("", "ReleasePause", "0");
        s_cfg->setValue("Main", "PayloadType", "CDAnet");
        s_cfg->setValue("Listener", "Port", std::to_string(loopback::closedPort()));
        s_cfg->setValue("Listener", "sslEnabled", "0");
        s_cfg->setValue("Listener", "ReadWriteTimeout", "5");
        s_cfg->setValue("Destination ins1", "Payload", "cdanet4");
        s_cfg->setValue("Destination 100", "Payload", "cdanet4");
        s_cfg->setValue("Destination v2ins", "Payload", "cdanet2");
        s_listener = new TestListener(s_relay, s_insurer);
        ASSERT_EQ(s_listener->configure(s_cfg, 1), 1);
        ASSERT_EQ(s_listener->detach(), 0);
        ASSERT_TRUE(eventually([] { return s_listener->isServing(); }, std::chrono::seconds(20)));
        s_url = "http://127.0.0.1:" + std::to_string(s_listener->getPort());
    }
    static void TearDownTestSuite()
    {
        if (s_listener != nullptr) {
            EXPECT_TRUE(
                eventually([] { return CClientSession::getActiveSessionCount() == 0; }, std::chrono::seconds(20)));
            s_listener->cancel(); // deletes itself after reporting its end
            EXPECT_TRUE(eventually([] { return s_relay->finals.load() == 1; }, std::chrono::seconds(20)));
            s_listener = nullptr;
        }
        // The listener's own destructor pauses after reporting; the configuration must outlive it.
        EXPECT_TRUE(eventually([] { return liveListeners.load() == 0; }, std::chrono::seconds(20)));
        delete s_relay;
        delete s_cfg;
        delete s_dir;
        s_insurer.reset();
        signal_number = 0;
    }
    void SetUp() override
    {
        s_cfg->setValue("Listener", "MaxRequestSize", "");
        s_cfg->setValue("Listener", "Path", "");
        s_cfg->setValue("Listener", "AllowedClientHosts", "");
        s_cfg->setValue("Listener", "HeaderTimeout", "");
        s_insurer->setAnswer(fixtures::readCdanet("v4/11_shortest.txt"));
    }

    static HttpReply post(const std::string& text, const std::string& path = "/dentalClaim")
    {
        HttpRequest request;
        request.url = s_url + path;
        request.body = text;
        return exchange(request);
    }
    // The envelope in the answer, read with the strict reader; fails the test when there is none.
    static std::string envelopeOf(const HttpReply& reply)
    {
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.contentType, "application/json; charset=utf-8");
        const std::optional<std::string> output = StrictOutputReader::read(reply.body);
        EXPECT_TRUE(output.has_value()) << "not {\"output\": ...}: " << reply.body;
        return output.value_or("");
    }
    static size_t countOf(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    static std::string logText()
    {
        std::ifstream in(s_dir->file("rest.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    relayclock::ScopedNow m_day{fixtureDay()};

    static inline testcerts::TempDir* s_dir = nullptr;
    static inline CConfig* s_cfg = nullptr;
    static inline TestRelay* s_relay = nullptr;
    static inline std::shared_ptr<Insurer> s_insurer;
    static inline TestListener* s_listener = nullptr;
    static inline std::string s_url;
};

} // namespace resttest
