// driver/settingscheck.h -- the checks that refuse a configuration at start-up, before the daemon
// detaches: a file that holds none of the daemon's sections, retry limits it cannot honour, and TLS
// bounds towards an insurer that no handshake can meet. Each returns the reason for the operator,
// empty when the configuration passes. Also the settings no part of the daemon reads, to warn of.
#pragma once

#include <string>
#include <vector>

class CConfig;

// The section headers of the configuration file itself (the built-in defaults create [Main] and
// [Listener] whatever the file holds): the reason when it has no [Main], [Listener], [Listener n] or
// [Destination...] section, so that a file that is not the daemon's (binary garbage, another
// program's INI) is never run on the defaults alone. The file is read again as CConfig reads it
// (within CConfig::kMaxFileSize bytes and the limits of parseConfigText); one that can no longer be
// read so is refused too, with the same reason.
std::string unknownConfigurationReason(const std::string& fileName);

// The first MaxRetries value, in any section, that is not wholly a decimal number from 0 to
// kMaxRetriesLimit as retryLimitNumber reads it (an empty value means "not set" and passes):
// "[section] MaxRetries=value ...". A session never sees such a value from the file, so no claim
// goes unsent or is tried without end because of one.
std::string retryLimitReason(const CConfig& cfg);

// The first destination whose TLS protocol bounds (tlsbounds.h) cannot work, [Main]'s own first (the
// bounds of every destination that sets none): a value that is neither a known name nor a protocol
// number from 0x300 to 0x304, a maximum below the oldest protocol OpenSSL speaks here, or a minimum
// (kDefaultMinTlsVersion when none is set) above the maximum. "[section] key=value ...", naming the
// destination when the section is another one of its chain; on a second line the names that are
// known. An empty value is the built-in bound and passes. destinations: the ids of the
// [Destination id] sections.
std::string tlsBoundsReason(const CConfig& cfg, const std::vector<std::string>& destinations);

// One line for each [Listener] or [Listener n] section that sets SslMinProtocolVersion or
// SslMaxProtocolVersion: the REST listener never reads them, and always offers TLS 1.2 and 1.3.
std::vector<std::string> ignoredListenerSettings(const CConfig& cfg);
