// tests/support/fixture_dir.cpp -- the committed CDAnet fixture files.
#include "fixture_dir.h"

#include "cdanet_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fixtures {

std::string cdanetDir()
{
    // TEST_FIXTURE_DIR must expand to a string literal, since it is joined to the suffix by
    // literal concatenation.
    return TEST_FIXTURE_DIR "/cdanet/";
}

std::string readCdanet(const std::string& name)
{
    const std::string path = cdanetDir() + name;
    std::ifstream in(path, std::ios::binary);
    // EXPECT marks the test failed but lets it go on; the function then returns an empty string.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

time_t fixtureDay()
{
    return cdanet_fixture::localNoon(2024, 6, 15);
}

} // namespace fixtures
