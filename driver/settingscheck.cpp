// driver/settingscheck.cpp -- the start-up checks of the configuration.
#include "driver/settingscheck.h"

#include "driver/identity/identitysettings.h"
#include "driver/soapsession/soapretrypolicy.h"
#include "driver/soapsession/tlsbounds.h"
#include "relay/config/config.h"
#include "relay/config/configtext.h"
#include "relay/fileio/fileutil.h"
#include "relay/relay/listenersections.h"
#include "relay/string_utils/string_utils.h"
#include "relay/xsocket/xsocket.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

const char* const kRetriesKey = "MaxRetries";

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() >= length && strcmpi(text.substr(0, length).c_str(), prefix) == 0;
}

bool isDaemonSection(const std::string& name)
{
    return strcmpi(name.c_str(), "Main") == 0 || isListenerSection(name) || startsWithNoCase(name, "Destination");
}

// "[section] key=value"
std::string boundText(const TlsBoundSetting& bound, const char* key)
{
    return "[" + bound.section + "] " + key + "=" + bound.value;
}

// "0x303 (TLS 1.2)"
std::string protocolText(int version)
{
    return version == SSL3_VERSION ? "0x300 (SSL 3.0)" : stringfmt("0x%x (TLS 1.%d)", version, version - TLS1_VERSION);
}

// What a bound may be written as, for the operator whose value was refused.
std::string knownTlsVersions()
{
    return "Known names (any case): " + CXSocket::sslGetProtoVersionNames() +
           "; TLS_MAX is TLS 1.3. Or a protocol number from 0x300 to 0x304, hexadecimal after 0x, else decimal";
}

// What no handshake can meet in the bounds min and max, empty when they can work; named gets the
// settings the text names.
std::string boundsProblem(const TlsBoundSetting& min, const TlsBoundSetting& max,
                          std::vector<const TlsBoundSetting*>& named)
{
    const std::optional<int> low = tlsVersionNumber(min.value);
    const std::optional<int> high = tlsVersionNumber(max.value);
    const std::string noneLeft = ": no protocol is left for the handshake";
    if (!low) {
        named = {&min};
        return boundText(min, kTlsMinVersionKey) + " is not a TLS protocol version";
    }
    if (!high) {
        named = {&max};
        return boundText(max, kTlsMaxVersionKey) + " is not a TLS protocol version";
    }
    if (*high == 0) return ""; // the newest OpenSSL speaks: above every minimum
    if (*high < kOldestTlsVersion) {
        named = {&max};
        return boundText(max, kTlsMaxVersionKey) + " is below " + protocolText(kOldestTlsVersion) +
               ", the oldest protocol this OpenSSL speaks: no handshake can succeed";
    }
    if (*low > *high) {
        named = {&min, &max};
        return boundText(min, kTlsMinVersionKey) + " is above " + boundText(max, kTlsMaxVersionKey) + noneLeft;
    }
    if (*low == 0 && kDefaultMinTlsVersion > *high) {
        named = {&max};
        return boundText(max, kTlsMaxVersionKey) + " is below " + protocolText(kDefaultMinTlsVersion) +
               ", the minimum while " + kTlsMinVersionKey + " is not set" + noneLeft;
    }
    return "";
}

// Why the bounds that destinationSection takes (an empty one: [Main]'s) cannot work; empty when they can.
std::string destinationTlsReason(const CConfig& cfg, const std::string& destinationSection)
{
    const TlsBoundSetting min = tlsBoundSetting(cfg, destinationSection, kTlsMinVersionKey);
    const TlsBoundSetting max = tlsBoundSetting(cfg, destinationSection, kTlsMaxVersionKey);
    std::vector<const TlsBoundSetting*> named;
    std::string problem = boundsProblem(min, max, named);
    if (problem.empty()) return problem;
    // A bound from another section of the chain, or from [Main], is named with the destination that takes it.
    const auto elsewhere = [&](const TlsBoundSetting* bound) {
        return strcmpi(bound->section.c_str(), destinationSection.c_str()) != 0;
    };
    if (!destinationSection.empty() && std::any_of(named.begin(), named.end(), elsewhere))
        problem += " (for [" + destinationSection + "])";
    // Two lines: a log line holds at most 255 characters.
    return problem + "\n" + knownTlsVersions();
}

} // namespace

std::string unknownConfigurationReason(const std::string& fileName)
{
    // Read again within the same bound and the same limits, as the file may have changed since the
    // configuration read it.
    std::string content;
    std::string why;
    std::vector<ConfigLine> lines;
    if (readBoundedFile(fileName, CConfig::kMaxFileSize, content, why) == 0) why = parseConfigText(content, lines);
    if (!why.empty()) return "Configuration file " + fileName + " " + why;
    // Headers as the configuration reads them, so that a section without a single key counts too.
    for (const ConfigLine& line : lines)
        if (line.kind == ConfigLine::kSection && isDaemonSection(line.section)) return std::string();
    return "Configuration file " + fileName +
           " has no [Main], [Listener] or [Destination ...] section: it is not a configuration of this daemon";
}

std::string retryLimitReason(const CConfig& cfg)
{
    std::vector<std::string> sections = cfg.getSectionNames();
    sections.push_back(""); // the global section, on which every destination falls back
    for (const std::string& section : sections) {
        if (cfg.entryExists(section.c_str(), kRetriesKey) == 0) continue;
        const std::string value = cfg.fGetValueStr(section.c_str(), kRetriesKey);
        if (value.empty()) continue;
        const std::optional<long> number = retryLimitNumber(value);
        if (number && isValidRetryLimit(*number)) continue;
        return "[" + (section.empty() ? std::string("global") : section) + "] " + kRetriesKey + "=" + value +
               stringfmt(" is not a number from 0 to %ld", kMaxRetriesLimit);
    }
    return std::string();
}

std::string tlsBoundsReason(const CConfig& cfg, const std::vector<std::string>& destinations)
{
    std::string reason = destinationTlsReason(cfg, "");
    for (size_t i = 0; reason.empty() && i < destinations.size(); ++i)
        reason = destinationTlsReason(cfg, "Destination " + destinations[i]);
    return reason;
}

std::vector<std::string> ignoredListenerSettings(const CConfig& cfg)
{
    std::vector<std::string> lines;
    for (const std::string& section : cfg.getSectionNames()) {
        if (!isListenerSection(section)) continue;
        std::vector<std::string> set;
        for (const char* key : {kTlsMinVersionKey, kTlsMaxVersionKey}) {
            const std::string value = cfg.fGetValueStr(section.c_str(), key);
            if (!value.empty()) set.push_back(std::string(key) + "=" + value);
        }
        if (set.empty()) continue;
        lines.push_back("[" + section + "] " + set.front() + (set.size() > 1 ? " and " + set.back() + " are" : " is") +
                        " ignored: the REST listener always offers TLS 1.2 and 1.3");
    }
    return lines;
}
