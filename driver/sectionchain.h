// driver/sectionchain.h -- lookups along a section's own InheritSection chain, short of the global
// section, for settings whose fallback is not the global section's value.
#pragma once

#include <string>

class CConfig;

// The value of key in section or the first section of its InheritSection chain that holds it; found
// is false (and the result empty) when none of them does. Unlike CConfig::getValueStr the global
// section is never consulted, so a built-in default stored there cannot hide a more specific
// fallback. A chain that comes back to a section already visited, or that names the global section,
// ends the search.
std::string sectionChainValue(const CConfig& cfg, const std::string& section, const char* key, bool& found);
// The section, as the chain names it, that sectionChainValue takes key from; empty when none holds it.
std::string sectionChainHolder(const CConfig& cfg, const std::string& section, const char* key);
