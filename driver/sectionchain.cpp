// driver/sectionchain.cpp -- the walk along a section's InheritSection chain.
#include "driver/sectionchain.h"

#include "relay/config/config.h"
#include "relay/string_utils/string_utils.h"

#include <strings.h>

#include <set>

std::string sectionChainHolder(const CConfig& cfg, const std::string& section, const char* key)
{
    // Names are kept in lower case, so a chain A -> b -> a stops at a, where the insert fails.
    std::set<std::string> visited;
    std::string current = section;
    while (!current.empty() && strcasecmp(current.c_str(), "global") != 0 && visited.insert(lower(current)).second) {
        if (cfg.entryExists(current.c_str(), key)) return current;
        // An empty InheritSection gives an empty current, which ends the loop with no holder.
        current = cfg.fGetValueStr(current.c_str(), "InheritSection");
    }
    return "";
}

std::string sectionChainValue(const CConfig& cfg, const std::string& section, const char* key, bool& found)
{
    const std::string holder = sectionChainHolder(cfg, section, key);
    // The value is read from the holder's own section, so no fallback is applied to it.
    found = !holder.empty();
    return found ? cfg.fGetValueStr(holder.c_str(), key) : std::string();
}
