// relay/logger/logsetup.h -- how the application and each listener set up the logger they own:
// the log keys of their configuration section, and the start with its first line.
#pragma once

#include "relay/config/config.h"
#include "relay/logger/logger.h"

#include <string>

namespace logsetup {

// Sets log's file and directory (logFile; logDirectory, else logDir), level (logLevel), maximum
// size (logMaxSize) and backup extension (logBackupExtension) from section of cfg, and its thread
// mode from logThreadMode when that key is set. The header stays the caller's.
void applySection(CLogger& log, const CConfig& cfg, const char* section);

// Starts log and writes, at trace level, whether it runs threaded. Returns what that write
// returned: 0 or an error number, also left in errno. A log file that cannot be opened, or that
// does not take its opening banner (CLogger::start), is not started: the result is the system's
// error number, and failure (empty otherwise) says so for the operator who starts the process:
// "The log file of [<section>] cannot be opened (error <n>: <reason>): <path>".
int start(CLogger& log, const char* section, std::string& failure);

} // namespace logsetup
