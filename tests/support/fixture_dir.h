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

// Local noon on 2024-06-15: every date in the fixtures (service, birthdays, payments) is valid then.
time_t fixtureDay();

}  // namespace fixtures
