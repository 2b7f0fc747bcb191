// relay/logger/logsetup.cpp -- the configuration keys and first line every owned logger shares.
#include "relay/logger/logsetup.h"

#include "relay/relayerr/relayerr.h"

#include <cerrno>
#include <string>

namespace logsetup {

void applySection(CLogger& log, const CConfig& cfg, const char* section)
{
    std::string directory = cfg.getValueStr(section, "logDirectory");
    if (directory.empty()) directory = cfg.getValueStr(section, "logDir");
    log.setPath(cfg.getValueStr(section, "logFile"), directory);
    log.setLevel(static_cast<int>(cfg.getValueInt(section, "logLevel")));
    log.setMaxLogSize(static_cast<unsigned long>(cfg.getValueInt(section, "logMaxSize")));
    log.setBackupExtension(cfg.getValueStr(section, "logBackupExtension"));
    if (!cfg.getValueStr(section, "logThreadMode").empty())
        log.setThreadMode(static_cast<int>(cfg.getValueInt(section, "logThreadMode")));
}

int start(CLogger& log, const char* section, std::string& failure)
{
    failure.clear();
    const int opened = log.start();
    if (opened != 0) {
        std::string reason; // strerror is not safe in threads
        GetRelayBaseErrorText(static_cast<unsigned long>(opened), "", reason);
        // The reason before the path, which may be long enough to be cut off a log line.
        failure = std::string("The log file of [") + section + "] cannot be opened (error " + std::to_string(opened) +
                  ": " + reason + "): " + CLogger::expandPath(log.getPath());
        errno = opened;
        return opened;
    }
    return log.write(logTrace, log.getThreadMode() != 0 ? "Logging in threaded mode" : "Logging in unthreaded mode");
}

} // namespace logsetup
