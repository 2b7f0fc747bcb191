// tests/relay/payloadcdanet/payload_test_util.h -- what the CDAnet payload tests share: one trace
// log for the whole program, payload construction, and well-formed wires of each version.
#pragma once

#include "../cdanet2/cdanet2_fixtures.h"
#include "../cdanet3/cdanet3_fixtures.h"
#include "../cdanet4/cdanet4_fixtures.h"

#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet3.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/string_utils/clock.h"
#include "support/templog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace payload_test {

// Stopping a logger takes half a second: the tests share one at the trace level and mark() it.
inline templog::TempLog& sharedLog()
{
    static templog::TempLog log(logTrace);
    return log;
}

inline std::unique_ptr<CPayloadCDAnet> makePayload(const char* direction = "")
{
    auto payload = std::make_unique<CPayloadCDAnet>(7, sharedLog().logger(), nullptr, "Payload");
    payload->setProperty("MessageDirection", direction, 0);
    return payload;
}

// The day every fixture's dates are valid on.
inline time_t fixtureDay() { return cdanet_fixture::localNoon(2024, 6, 15); }

// Pins "now" to the fixture day, for every test that reads a fixture's dates.
class OnFixtureDay : public ::testing::Test {
protected:
    relayclock::ScopedNow m_now{fixtureDay()};
};

// Well-formed messages of each version; `lines` procedure lines or note lines.
inline std::string v2Claim(int lines) { return cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, v2fix::treatment(true, lines)); }
inline std::string v2Reversal() { return cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, v2fix::reversal()); }
inline std::string v2Benefits(int notes) { return cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, v2fix::benefits(2, 1, notes)); }
inline std::string v3Claim(int lines) { return cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, v3fix::treatment(true, lines)); }
inline std::string v3Benefits(int notes) { return cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, v3fix::benefits(2, 1, notes)); }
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
