// tests/support/office_session.h -- an office's client session without a connection, for tests
// that drive a destination session directly.
#pragma once

#include "relay/config/config.h"
#include "relay/msgpart/msgenvelope.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/session/clientsession.h"

#include <memory>
#include <string>

// Its input payload holds the office's request; session id 7, section "Office".
class OfficeSession : public CClientSession {
public:
    OfficeSession(CConfig* cfg, const std::string& request) : CClientSession(-1, 7, nullptr, cfg, "Office", nullptr)
    {
        createMsgBuffers();
        getInputMsg()->parse(request);
    }
    unsigned long createMsgBuffers() override
    {
        destroyMsgBuffers();
        auto input = std::make_unique<CPayloadCDAnet>(7, nullptr, getCfg(), "in");
        input->setProperty("MessageDirection", "REQUEST", 0);
        auto output = std::make_unique<CPayloadCDAnet>(7, nullptr, getCfg(), "out");
        output->setProperty("MessageDirection", "RESPONSE", 0);
        setMsgBuffers(std::move(input), std::make_unique<CMsgEnvelope>(7, nullptr, getCfg(), "in"), std::move(output),
                      std::make_unique<CMsgEnvelope>(7, nullptr, getCfg(), "out"));
        return 0;
    }
};
