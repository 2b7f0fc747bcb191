// tests/support/session_log.h -- the log of a SOAP session's collaborator built on its own: its lines
// as a session with a fixed id writes them.
#pragma once

#include "driver/soapsession/soapsessionlog.h"

#include <string>

namespace sessionlog {

// Lines with sessionId go to log when its level shows them, as CSession::writeLog writes them; log
// may be null (nothing is written).
inline CSoapSessionLog forSession(CLogger* log, int sessionId)
{
    CSoapSessionLog target;
    target.logger = log;
    target.line = [log, sessionId](logLevel level, const std::string& text) {
        if (log != nullptr && level <= log->getLevel()) log->write(level, text, nullptr, sessionId);
    };
    return target;
}

} // namespace sessionlog
