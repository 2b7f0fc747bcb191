// driver/vivazserversessions.h -- CVivazServerSessions: the driver's pool of destination sessions.
#pragma once

#include "relay/session/serversessions.h"

#include <memory>
#include <string>

// The pool of one REST listener or of the batch loop; every session it makes is a destination
// session of the driver. The logger and configuration are borrowed as in CServerSessions.
class CVivazServerSessions : public CServerSessions {
public:
    CVivazServerSessions(CLogger* log, CConfig* cfg);
    ~CVivazServerSessions() override;

    // Logs which transport the section's TransactionProtocol asks for (empty counts as
    // "CDASOAP") and makes the destination session; only constructs.
    std::unique_ptr<CServerSession> createServerSession(std::string destinationId, int sessionId,
                                                        const char* section) override;
};
