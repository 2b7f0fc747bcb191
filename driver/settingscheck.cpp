// driver/settingscheck.cpp -- the start-up checks of the configuration.
#include "driver/settingscheck.h"

#include "driver/soapsession/soapretrypolicy.h"
#include "relay/config/config.h"
#include "relay/string_utils/string_utils.h"

#include <cstring>
#include <fstream>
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
    return strcmpi(name.c_str(), "Main") == 0 || strcmpi(name.c_str(), "Listener") == 0 ||
           startsWithNoCase(name, "Listener ") || startsWithNoCase(name, "Destination");
}

} // namespace

std::string unknownConfigurationReason(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file) return std::string(); // the caller reports a file it cannot read
    // Headers as the configuration reads them ("[ Main ]", "[Main"), so that a section without a
    // single key counts too.
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = alltrim(line);
        if (text.empty() || text[0] != '[') continue;
        const size_t end = text.find_last_not_of("] \t\r");
        if (end != std::string::npos && isDaemonSection(alltrim(text.substr(1, end)))) return std::string();
    }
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
