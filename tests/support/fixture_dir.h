// tests/support/fixture_dir.h -- the committed CDAnet fixture files under tests/fixtures/cdanet.
#pragma once

#include <ctime>
#include <string>

namespace fixtures {

// tests/fixtures/cdanet/, with its trailing slash.
std::string cdanetDir();

// The bytes of tests/fixtures/cdanet/<name>, such as "v4/01_groups.txt"; fails the test when the
// file cannot be read.
std::string readCdanet(const std::string& name);

// The wire with its office sequence number (A02, the 6 characters after A01 in every version)
// replaced by `sequence`; a wire too short for A02 is returned as it is. An insurer answers a claim
// under the claim's own A02.
inline std::string withSequence(std::string wire, const std::string& sequence)
{
    if (wire.size() >= 18) wire.replace(12, 6, sequence.substr(0, 6));
    return wire;
}

// Local noon on 2024-06-15: every date in the fixtures (service, birthdays, payments) is valid then.
time_t fixtureDay();

} // namespace fixtures
