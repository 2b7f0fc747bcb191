// benchmarks/cdanet_bench.cpp -- CDAnet message throughput on one thread: reading and regenerating a
// version 4 claim of seven procedure lines and a version 4 explanation of benefits, and re-expressing
// a version 2 claim in version 4. Messages per second are the items per second of each benchmark.
//
// `cdanet_bench --repeat <case> <count>` runs one case <count> times outside Google Benchmark, for
// instruction counts under callgrind (cases: claim7, benefits21, translate2to4); see
// benchmarks/README.md for the commands.
#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet4.h"
#include "relay/string_utils/clock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One message read from its wire and written back, again and again into the same message object,
// as a session's payload does.
class WireRoundTrip {
public:
    explicit WireRoundTrip(const char* name) : m_wire(fixture(name)) {}

    size_t once()
    {
        m_msg.parse(m_wire.c_str());
        return m_msg.getWire().size();
    }
    bool clean() { return m_msg.getWire() == m_wire && m_msg.getErrorCount() == 0; }
    size_t bytes() const { return m_wire.size(); }

private:
    std::string m_wire;
    ZIVAnet4Msg m_msg;
};

// The office's version 2 claim is read once; each run builds and writes the version 4 claim.
class Version2To4 {
public:
    Version2To4() { m_office.parse(fixture("v2/01_groups.txt").c_str()); }

    size_t once()
    {
        m_insurer.parse(&m_office);
        return m_insurer.getWire().size();
    }
    bool clean() const { return m_insurer.getFieldCount() != 0; }

private:
    ZIVAnet2Msg m_office;
    ZIVAnet4Msg m_insurer;
};

// A fixture wire read and written back as often as the benchmark asks.
void measureWireRoundTrip(benchmark::State& state, const char* fixtureName)
{
    relayclock::ScopedNow now(fixtureDay());
    WireRoundTrip message(fixtureName);
    for (auto _ : state) benchmark::DoNotOptimize(message.once());
    if (!message.clean()) state.SkipWithError("the fixture did not read back cleanly");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.bytes()));
}

void BM_Version4ClaimSevenLines(benchmark::State& state)
{
    measureWireRoundTrip(state, "v4/01_groups.txt");
}

void BM_Version4Benefits21(benchmark::State& state)
{
    measureWireRoundTrip(state, "v4/21_groups.txt");
}

void BM_TranslateVersion2ClaimToVersion4(benchmark::State& state)
{
    relayclock::ScopedNow now(fixtureDay());
    Version2To4 translation;
    for (auto _ : state) benchmark::DoNotOptimize(translation.once());
    if (!translation.clean()) state.SkipWithError("the translation failed");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Version4ClaimSevenLines);
BENCHMARK(BM_Version4Benefits21);
BENCHMARK(BM_TranslateVersion2ClaimToVersion4);

// The measured loop of --repeat; callgrind's --toggle-collect names it, so that only the messages
// are counted, not the set-up.
template <class Case>
__attribute__((noinline)) size_t repeatCase(Case& measured, long count)
{
    size_t total = 0;
    for (long i = 0; i < count; ++i) total += measured.once();
    return total;
}

template <class Case>
int repeatAndReport(Case& measured, long count)
{
    // The first message builds the process-wide indexes and sizes the message's buffers: it is not
    // counted, as a long-running session pays it once.
    measured.once();
    const size_t total = repeatCase(measured, count);
    std::printf("%ld messages, %zu bytes written\n", count, total);
    return measured.clean() ? 0 : 1;
}

int repeat(const char* name, long count)
{
    relayclock::ScopedNow now(fixtureDay());
    if (std::strcmp(name, "claim7") == 0) {
        WireRoundTrip claim("v4/01_groups.txt");
        return repeatAndReport(claim, count);
    }
    if (std::strcmp(name, "benefits21") == 0) {
        WireRoundTrip benefits("v4/21_groups.txt");
        return repeatAndReport(benefits, count);
    }
    if (std::strcmp(name, "translate2to4") == 0) {
        Version2To4 translation;
        return repeatAndReport(translation, count);
    }
    std::fprintf(stderr, "unknown case %s (claim7, benefits21, translate2to4)\n", name);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--repeat") == 0) return repeat(argv[2], std::atol(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
