// fuzz/rest_request_fuzzer.cpp -- libFuzzer target for the REST listener's request handling: any
// bytes as one HTTP request, read by a REST session through gSOAP from memory (its receive hook in
// place of a socket), the whole request cycle run on this thread, the answer sent into nowhere.
// Destination "d" answers every claim with a version 2 answer 21 and no network.
#include "driver/vivazrestclientsession.h"
#include "driver/vivazserversession.h"
#include "relay/config/config.h"
#include "relay/session/serversessions.h"

#include <stdsoap2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The request being read; gSOAP's receive hook takes it from here, a part at a time.
const uint8_t* g_request = nullptr;
size_t g_requestSize = 0;
size_t g_requestAt = 0;

size_t readRequest(struct soap*, char* buffer, size_t size)
{
    const size_t n = std::min(size, g_requestSize - g_requestAt);
    std::memcpy(buffer, g_request + g_requestAt, n);
    g_requestAt += n;
    return n;
}

int discardAnswer(struct soap*, const char*, size_t)
{
    return SOAP_OK;
}

// A version 2 answer 21 (a paid claim), as tests/fixtures/cdanet/v2/21_shortest.txt holds it.
const char* const kAnswer =
    "PREFIX000001000017022161009901031234567890001REF00000000001202406200012500E000000010000000000VALID00001";

// Takes the request and answers with kAnswer, then ends itself (so the client session lets it go at
// once and the pool sweeps it at the next request).
class CannedSession : public CVivazServerSession {
public:
    using CVivazServerSession::CVivazServerSession;
    unsigned long connect() override { return 0; }
    unsigned long sendRequestMsg() override { return 0; }
    unsigned long recvResponseMsg() override
    {
        getInputMsg()->str(kAnswer);
        disconnect();
        return 0;
    }
};

class CannedPool : public CServerSessions {
public:
    using CServerSessions::CServerSessions;
    std::unique_ptr<CServerSession> createServerSession(std::string destinationId, int sessionId,
                                                        const char* section) override
    {
        return std::make_unique<CannedSession>(std::move(destinationId), sessionId, getLog(), getCfg(), section);
    }
};

CConfig* makeConfig()
{
    auto* cfg = new CConfig();
    cfg->setValue("Main", "PayloadType", "CDAnet");
    cfg->setValue("Listener", "MaxRequestSize", "65536");
    cfg->setValue("Destination d", "Payload", "cdanet2");
    return cfg;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CConfig* const cfg = makeConfig();
    static CannedPool* const pool = new CannedPool(nullptr, cfg);
    g_request = data;
    g_requestSize = size;
    g_requestAt = 0;
    struct soap* connection = soap_new1(SOAP_C_UTFSTRING);
    if (connection == nullptr) return 0;
    connection->frecv = readRequest;
    connection->fsend = discardAnswer;
    auto session = std::make_unique<CVivazRestClientSession>(connection, 1, nullptr, cfg, "Client ", pool);
    session->run();
    return 0;
}
