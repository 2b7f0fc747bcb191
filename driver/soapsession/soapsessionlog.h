// driver/soapsession/soapsessionlog.h -- CSoapSessionLog: where the collaborators of a SOAP session
// write their lines.
#pragma once

#include "driver/identity/identitylog.h"
#include "relay/logger/logger.h"

#include <string>

// Lines through the session (which adds its id, read at each line: a pooled session's id changes)
// or straight to its logger (no id). Either may be missing: its lines are then dropped.
struct CSoapSessionLog {
    identity::LogSink line;    // with the session's id
    CLogger* logger = nullptr; // lines without an id; its level says what is logged

    void write(logLevel level, const std::string& text) const
    {
        if (line) line(level, text);
    }
    void writePlain(logLevel level, const std::string& text) const
    {
        if (logger != nullptr) logger->write(level, text);
    }
    bool shows(logLevel level) const { return logger != nullptr && logger->getLevel() >= level; }
};
