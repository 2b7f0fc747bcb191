// driver/vivazserversessions.cpp -- CVivazServerSessions: makes the driver's destination sessions.
#include "driver/vivazserversessions.h"

#include "driver/vivazsoapserversession.h"
#include "relay/string_utils/string_utils.h"

CVivazServerSessions::CVivazServerSessions(CLogger* log, CConfig* cfg) : CServerSessions(log, cfg)
{
    trace("CVivazServerSessions::CVivazServerSessions()", 0);
}

CVivazServerSessions::~CVivazServerSessions() = default;

// Reads the section's TransactionProtocol only to pick the trace line; whatever the value, the
// session made is a CVivazSoapServerSession.
std::unique_ptr<CServerSession> CVivazServerSessions::createServerSession(std::string destinationId, int sessionId,
                                                                          const char* section)
{
    std::string protocol = getCfg()->getValueStr(section, "TransactionProtocol");
    // An unset protocol counts as CDASOAP, so it takes the "Creating" line and not the
    // default-protocol line.
    if (protocol.empty()) protocol = "CDASOAP";
    CLogger* log = getLog();
    // The comparison ignores case, so "cdasoap" picks the same line as "CDASOAP".
    const char* line = strcmpi(protocol.c_str(), "CDASOAP") == 0
                           ? "Creating CVivazSoapServerSession"
                           : "TxProtocol not defined, creating default CVivazSoapServerSession";
    trace(line, sessionId);
    // The destination id is moved into the new session.
    return std::make_unique<CVivazSoapServerSession>(std::move(destinationId), sessionId, log, getCfg(), section);
}
