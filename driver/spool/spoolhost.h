// driver/spool/spoolhost.h -- CSpoolHost: what the spool needs of the application that runs it.
#pragma once

#include "relay/logger/logger.h"

#include <istream>
#include <string>

class CConfig;

// Implemented by the application; outlives its spool. Every hook is called on the batch loop's
// thread.
class CSpoolHost {
public:
    virtual ~CSpoolHost() = default;

    // The application's logger (null before it exists) and configuration, for the file sessions.
    virtual CLogger* spoolLog() = 0;
    virtual CConfig* spoolConfig() = 0;
    // The session id every file submission carries.
    virtual int spoolSessionId() = 0;
    // Pauses ms milliseconds (the application decides how).
    virtual void spoolPause(unsigned long ms) = 0;
    // True once a terminating signal was recorded: no further request is taken.
    virtual bool spoolStopping() = 0;
};

// One log line through the host's logger, with the host's session id unless withSessionId is
// false; data (may be null) is hex-dumped after it.
inline void spoolLogLine(CSpoolHost& host, logLevel level, const std::string& text, std::istream* data = nullptr,
                         bool withSessionId = true)
{
    if (CLogger* log = host.spoolLog()) log->write(level, text, data, withSessionId ? host.spoolSessionId() : 0);
}
