// tests/relay/cdanet_fixtures/mutated_fixtures_test.cpp -- the fixture wires with a few random bytes
// changed, inserted or cut, read by their version and translated into every version: reading and
// translating never break a message's invariants (run under ASan/UBSan in CI). The fuzz target
// cdanet_translate_fuzzer explores the same ground at length.
#include "fixture_files.h"
#include "support/fixture_dir.h"

#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace cdanet_files;

namespace {

// Each name's second character is its version digit, read below as name[1] - '0', so every entry
// must start with "v" and a single digit. Only the larger "groups" fixtures are used.
const char* const kSeeds[] = {
    "v2/01_groups.txt", "v2/03_groups.txt", "v2/12_groups.txt", "v2/21_groups.txt", "v3/01_groups.txt",
    "v3/13_groups.txt", "v4/01_groups.txt", "v4/03_groups.txt", "v4/07_groups.txt", "v4/09_groups.txt",
    "v4/11_groups.txt", "v4/16_groups.txt", "v4/21_groups.txt", "v4/23_groups.txt",
};

class MutatedFixture : public ::testing::Test {
protected:
    relayclock::ScopedNow m_now{fixtureDay()};
    // A fixed seed gives the same 600 rounds of mutations on every run, so a failure reproduces.
    std::mt19937 m_rng{20240615};

    // Uniform in [0, n-1]. For n == 0 it returns 0 instead of building a distribution whose upper
    // bound is below its lower bound.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(m_rng); }
    // Half the time a digit, so numeric fields often stay numeric; otherwise any byte value, NUL
    // and high bytes included.
    char digitOrByte() { return below(2) != 0 ? static_cast<char>('0' + below(10)) : static_cast<char>(below(256)); }

    std::string mutate(std::string s)
    {
        // One to three edits per wire, each kind chosen independently.
        for (size_t n = 1 + below(3); n > 0; --n) {
            switch (below(4)) {
            case 0:
                if (!s.empty()) s[below(s.size())] = digitOrByte();
                break;
            case 1:
                // below(size + 1) allows inserting at the end, and into an empty string at
                // position 0.
                s.insert(below(s.size() + 1), 1, digitOrByte());
                break;
            case 2:
                // std::string::erase clamps the count to the end, so cutting up to 40 bytes near
                // the tail just shortens the string.
                if (!s.empty()) s.erase(below(s.size()), 1 + below(40));
                break;
            default:
                // Truncates to any length from 0 up to the full size, which can leave the wire
                // unchanged.
                s.resize(below(s.size() + 1));
                break;
            }
        }
        return s;
    }

    static void expectSound(ZIVAnetMsg& msg)
    {
        EXPECT_LE(msg.getErrorCount(), 10);
        // A message with no fields has nothing to measure, so only its error count is checked.
        if (msg.getFieldCount() == 0) return;
        const std::string& wire = msg.getWire();
        EXPECT_EQ(static_cast<long>(wire.size()), msg.getRecordLength());
    }
};

TEST_F(MutatedFixture, ReadingAndTranslatingKeepEveryMessageSound)
{
    std::vector<std::pair<int, std::string>> seeds;
    for (const char* name : kSeeds) seeds.emplace_back(name[1] - '0', fixtures::readCdanet(name));
    for (int round = 0; round < 600; ++round) {
        const auto& seed = seeds[below(seeds.size())];
        const std::string wire = mutate(seed.second);
        auto source = CPayloadCDAnet::newMessage(seed.first);
        source->setWire(wire);
        source->parse();
        expectSound(*source);
        // Translates into every version, its own included, so a same-version rebuild of damaged
        // input is exercised too.
        for (int version = 2; version <= 4; ++version) {
            auto translated = CPayloadCDAnet::newMessage(version);
            translated->parse(source.get());
            expectSound(*translated);
            if (translated->fieldExists("A07", 0)) {
                EXPECT_EQ(std::stoul(translated->getFieldValue("A07", 0)), translated->getWire().size());
            }
        }
    }
}

} // namespace
