// driver/soapsession/soaptrafficlog.cpp -- CSoapTrafficLog: traffic lines with masked dumps.
#include "driver/soapsession/soaptrafficlog.h"

#include "driver/vivazserversession.h"
#include "relay/logger/logger.h"

#include <sstream>
#include <string>

// Example: 120 bytes sent give the line "Sending 120 bytes to destination " followed by the
// session's destination id.
void CSoapTrafficLog::sent(CVivazServerSession& session, const char* data, size_t length)
{
    write(session, "Sending ", " bytes to destination ", data, length, m_sendMask);
}

void CSoapTrafficLog::received(CVivazServerSession& session, const char* data, size_t length)
{
    write(session, "Received ", " bytes from destination ", data, length, m_recvMask);
}

// Only a dump needs the masked copy; the mask sees every chunk it dumps.
void CSoapTrafficLog::write(CVivazServerSession& session, const char* verb, const char* direction, const char* data,
                            size_t length, CVivazTrafficMask& mask)
{
    CLogger* log = session.getLog();
    // A session without a logger counts as logNone and logs nothing.
    const int level = log != nullptr ? log->getLevel() : logNone;
    if (level < logInfo) return;
    const std::string line = verb + std::to_string(length) + direction + session.getDestinationId();
    // Between logInfo and logDebug the line goes out alone, without the masked copy.
    if (level < logDebug) {
        session.logMessage(line, nullptr);
        return;
    }
    // At lower levels the mask is never called, so a chunk logged then does not feed its carried
    // state.
    std::istringstream dump(mask.masked(data, length));
    session.logMessage(line, &dump);
}
