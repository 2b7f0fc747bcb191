// driver/settingscheck.h -- the checks that refuse a configuration at start-up, before the daemon
// detaches: a file that holds none of the daemon's sections, and retry limits it cannot honour.
// Each returns the reason for the operator, empty when the configuration passes.
#pragma once

#include <string>

class CConfig;

// The section headers of the configuration file itself (the built-in defaults create [Main] and
// [Listener] whatever the file holds): the reason when it has no [Main], [Listener], [Listener n] or
// [Destination...] section, so that a file that is not the daemon's (binary garbage, another
// program's INI) is never run on the defaults alone.
std::string unknownConfigurationReason(const std::string& fileName);

// The first MaxRetries value, in any section, that is not wholly a decimal number from 0 to
// kMaxRetriesLimit as retryLimitNumber reads it (an empty value means "not set" and passes):
// "[section] MaxRetries=value ...". A session never sees such a value from the file, so no claim
// goes unsent or is tried without end because of one.
std::string retryLimitReason(const CConfig& cfg);
