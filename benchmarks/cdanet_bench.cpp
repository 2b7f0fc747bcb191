// benchmarks/cdanet_bench.cpp -- CDAnet message throughput: reading and regenerating a version 4 claim
// of seven procedure lines and a version 4 explanation of benefits, and re-expressing a version 2
// claim in version 4. Messages per second are the items per second of each benchmark.
#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet4.h"
#include "relay/string_utils/clock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A hand-built fixture wire of tests/fixtures/cdanet; the benchmark cannot run without it.
std::string fixture(const char* name)
{
    const std::string path = std::string(CDANET_FIXTURE_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixtures' dates are valid on 2024-06-15, so the readers take their usual, error-free path.
time_t fixtureDay()
{
    struct tm t {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return mktime(&t);
}

void parseAndGenerate(benchmark::State& state, const char* name)
{
    relayclock::ScopedNow now(fixtureDay());
    const std::string wire = fixture(name);
    ZIVAnet4Msg msg;
    for (auto _ : state) {
        msg.parse(wire.c_str());
        benchmark::DoNotOptimize(msg.getWire());
    }
    if (msg.getWire() != wire || msg.getErrorCount() != 0) state.SkipWithError("the fixture did not read back cleanly");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}

void BM_Version4ClaimSevenLines(benchmark::State& state) { parseAndGenerate(state, "v4/01_groups.txt"); }
void BM_Version4Benefits21(benchmark::State& state) { parseAndGenerate(state, "v4/21_groups.txt"); }

// The office's version 2 claim is read once; each iteration builds and writes the version 4 claim.
void BM_TranslateVersion2ClaimToVersion4(benchmark::State& state)
{
    relayclock::ScopedNow now(fixtureDay());
    const std::string wire = fixture("v2/01_groups.txt");
    ZIVAnet2Msg office;
    office.parse(wire.c_str());
    ZIVAnet4Msg insurer;
    for (auto _ : state) {
        insurer.parse(&office);
        benchmark::DoNotOptimize(insurer.getWire());
    }
    if (insurer.getFieldCount() == 0) state.SkipWithError("the translation failed");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Version4ClaimSevenLines);
BENCHMARK(BM_Version4Benefits21);
BENCHMARK(BM_TranslateVersion2ClaimToVersion4);

} // namespace
