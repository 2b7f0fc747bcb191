// tests/relay/payloadcdanet/payload_test_util.h -- what the CDAnet payload tests share: a logger that
// records its lines, payload construction, and well-formed wires of each version.
#pragma once

#include "../cdanet2/cdanet2_fixtures.h"
#include "../cdanet3/cdanet3_fixtures.h"
#include "../cdanet4/cdanet4_fixtures.h"

#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet3.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/string_utils/clock.h"
#include "support/fixture_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace payload_test {

// A logger at the trace level that keeps the lines given to it instead of writing them. It is never
// started, so it has no file and no writer thread and ends at once.
class RecordingLog : public CLogger {
public:
    RecordingLog() { setLevel(logTrace); }

    int write(logLevel level, const char* text, std::istream* /*stream*/, int sessionId) override
    {
        m_lines.push_back({level, text != nullptr ? text : "", sessionId});
        return 0;
    }
    int write(logLevel level, const std::string& text, std::istream* stream, int sessionId) override
    {
        return write(level, text.c_str(), stream, sessionId);
    }

    void clear() { m_lines.clear(); }
    // How many lines contain needle.
    int count(const std::string& needle) const
    {
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const Line& line) {
            return line.text.find(needle) != std::string::npos;
        }));
    }
    // How many lines of exactly this level and session hold exactly this text.
    int countExact(logLevel level, int sessionId, const std::string& text) const
    {
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const Line& line) {
            return line.level == level && line.sessionId == sessionId && line.text == text;
        }));
    }
    // Every line, each ended by a line feed.
    std::string text() const
    {
        std::string all;
        for (const Line& line : m_lines) all += line.text + "\n";
        return all;
    }

private:
    struct Line {
        logLevel level;
        std::string text;
        int sessionId;
    };
    std::vector<Line> m_lines;
};

// The session id of every payload the tests make.
constexpr int kSessionId = 7;

inline std::unique_ptr<CPayloadCDAnet> makePayload(const char* direction = "", CLogger* log = nullptr)
{
    auto payload = std::make_unique<CPayloadCDAnet>(kSessionId, log, nullptr, "Payload");
    payload->setProperty("MessageDirection", direction, 0);
    return payload;
}

using fixtures::fixtureDay;

// Pins "now" to the fixture day, for every test that reads a fixture's dates.
class OnFixtureDay : public ::testing::Test {
protected:
    relayclock::ScopedNow m_now{fixtureDay()};
};

// Well-formed messages of each version; `lines` procedure lines or note lines.
inline std::string v2(const cdanet_fixture::Fields& f)
{
    return cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, f);
}
inline std::string v3(const cdanet_fixture::Fields& f)
{
    return cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, f);
}
inline std::string v2Claim(int lines)
{
    return v2(v2fix::treatment(true, lines));
}
inline std::string v2Reversal()
{
    return v2(v2fix::reversal());
}
inline std::string v2Benefits(int notes)
{
    return v2(v2fix::benefits(2, 1, notes));
}
inline std::string v3Claim(int lines)
{
    return v3(v3fix::treatment(true, lines));
}
inline std::string v3Benefits(int notes)
{
    return v3(v3fix::benefits(2, 1, notes));
}
inline std::string v4Claim(int lines)
{
    cdanet4_test::ClaimShape shape;
    shape.procedures = lines;
    return cdanet4_test::claim(shape).str();
}
inline std::string v4Benefits(int notes)
{
    cdanet4_test::ResponseShape shape;
    shape.lines = 2;
    shape.notes = notes;
    return cdanet4_test::benefits(21, shape).str();
}
inline std::string v4Acknowledgement(int errors)
{
    cdanet4_test::ResponseShape shape;
    shape.errors = errors;
    return cdanet4_test::acknowledgement(11, shape).str();
}

} // namespace payload_test
