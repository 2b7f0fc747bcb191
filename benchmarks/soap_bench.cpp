// benchmarks/soap_bench.cpp -- signed SOAP exchanges per second between a destination session and the
// local test insurer over TLS: a new session (and TLS connection) per exchange, and one reused session
// as the pool keeps it (still a fresh TLS context and connection per exchange). Exchanges per second
// are the items per second of each benchmark.
#include "driver/vivazsoapserversession.h"

#include "relay/config/config.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/session/clientsession.h"
#include "relay/string_utils/clock.h"
#include "support/cdanet_fixture.h"
#include "support/test_certs.h"
#include "support/test_insurer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Configuration section for the destination session: Bench writes the endpoint, certificate and
// WS-Security settings under it, and session() passes the same name to each session it builds.
const char* const kSection = "Destination bench";

// Any file the bench needs is required, so a missing one ends the process rather than timing a
// broken exchange.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The office side of each exchange: a client session whose input payload holds the parsed claim
// that the destination session reads as its request.
class Office : public CClientSession {
public:
    Office(CConfig* cfg, const std::string& request) : CClientSession(-1, 1, nullptr, cfg, "Office", nullptr)
    {
        // The buffers are made before the request is parsed into the input payload.
        createMsgBuffers();
        getInputMsg()->parse(request);
    }
    // Replaces any earlier buffers with a CDAnet payload marked REQUEST for input and one marked
    // RESPONSE for output, each paired with its own envelope.
    unsigned long createMsgBuffers() override
    {
        destroyMsgBuffers();
        auto input = std::make_unique<CPayloadCDAnet>(1, nullptr, getCfg(), "in");
        input->setProperty("MessageDirection", "REQUEST", 0);
        auto output = std::make_unique<CPayloadCDAnet>(1, nullptr, getCfg(), "out");
        output->setProperty("MessageDirection", "RESPONSE", 0);
        setMsgBuffers(std::move(input), std::make_unique<CMsgEnvelope>(1, nullptr, getCfg(), "in"), std::move(output),
                      std::make_unique<CMsgEnvelope>(1, nullptr, getCfg(), "out"));
        return 0;
    }
};

// The test PKI, an insurer that checks the client certificate and the signature and signs its
// answers, and a destination configured for a signed Body with an X.509 token and WS-Addressing.
struct Bench {
    testcerts::TempDir dir;
    testcerts::TestCA ca{"Bench CA"};
    CConfig cfg;
    std::unique_ptr<soaptest::TestInsurer> insurer;
    std::unique_ptr<Office> office;
    // Declared last, so it is set before the constructor body runs; it pins the clock to local
    // noon on 2024-06-15 for the whole bench.
    relayclock::ScopedNow day{cdanet_fixture::localNoon(2024, 6, 15)};

    Bench()
    {
        const std::string caFile = ca.writeCaFile(dir.path());
        const testcerts::IssuedFiles server = ca.issue(dir.path(), "insurer", testcerts::CertRequest{});
        testcerts::CertRequest providerRequest;
        providerRequest.commonName = "Bench Provider";
        const testcerts::IssuedFiles provider = ca.issue(dir.path(), "provider", providerRequest);
        const std::string providerPem = dir.file("provider.pem");
        // The certificate followed by its key in one file, which is what CertificateFile is given.
        std::ofstream(providerPem) << readFile(provider.certFile) << readFile(provider.keyFile);

        soaptest::InsurerOptions options;
        options.certFile = server.certFile;
        options.keyFile = server.keyFile;
        options.clientCaFile = caFile;
        options.security.enabled = true;
        options.security.caFile = caFile;
        options.security.certFile = server.certFile;
        options.security.keyFile = server.keyFile;
        insurer = std::make_unique<soaptest::TestInsurer>(options);
        if (!insurer->start()) {
            std::fprintf(stderr, "insurer: %s\n", insurer->error().c_str());
            std::exit(1);
        }
        // The test insurer answers with a scripted CDANET4 response.
        insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", "ANSWER"));

        cfg.setValue("Main", "PayloadType", "CDAnet");
        cfg.setValue("Main", "RootDir", dir.path());
        cfg.setValue("Main", "ReadWriteTimeout", 10);
        cfg.setValue("Main", "ConnectTimeout", 10);
        cfg.setValue(kSection, "endPoint", insurer->endpoint());
        cfg.setValue(kSection, "CACertificateFile", caFile);
        cfg.setValue(kSection, "CertificateFile", providerPem);
        cfg.setValue(kSection, "MaxRetries", "0");
        cfg.setValue(kSection, "WS-Security", "1");
        cfg.setValue(kSection, "Authentication", "BinarySecurityToken");
        cfg.setValue(kSection, "SignMessageBody", "1");
        office = std::make_unique<Office>(&cfg, readFile(std::string(CDANET_FIXTURE_DIR) + "/v4/01_shortest.txt"));
    }

    // Builds a fresh destination session tied to the office, then configures it and generates its
    // request; any failure exits, so no benchmark times a session that could not be set up.
    std::unique_ptr<CVivazSoapServerSession> session()
    {
        auto s = std::make_unique<CVivazSoapServerSession>("bench", 1, nullptr, &cfg, kSection);
        s->setClient(office.get());
        if (s->configure() != 0 || s->generateRequestMsg() != 0) {
            std::fprintf(stderr, "cannot set up the destination session\n");
            std::exit(1);
        }
        return s;
    }

    static Bench& get()
    {
        // A function-local static: the PKI, the running insurer and the configuration are made on
        // the first call and shared by both benchmarks.
        static Bench bench;
        return bench;
    }
};

void checked(benchmark::State& state, unsigned long status)
{
    // A non-zero status marks the run as failed; Google Benchmark ends the loop at its next test.
    if (status != 0) state.SkipWithError("exchange failed");
}

void BM_SignedExchangeNewSession(benchmark::State& state)
{
    Bench& bench = Bench::get();
    for (auto _ : state) {
        // Constructing, configuring and generating the request are all inside the timed loop here.
        auto session = bench.session();
        checked(state, session->sendRequestMsg());
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time, since an exchange spends most of its time waiting on TLS and the insurer rather
// than on this thread's CPU.
BENCHMARK(BM_SignedExchangeNewSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignedExchangeReusedSession(benchmark::State& state)
{
    Bench& bench = Bench::get();
    // The session is built once before the loop, so each iteration times only sendRequestMsg on
    // the same session.
    auto session = bench.session();
    for (auto _ : state) checked(state, session->sendRequestMsg());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignedExchangeReusedSession)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
