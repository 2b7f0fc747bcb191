// relay/config/configsection.h -- one named section of the configuration and its entries: the
// CConfigSection list and the ConfigEntry pairs it holds, both kept in descending case-insensitive order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Longest section name or key that is stored, in bytes. A configuration file that holds a longer one is
// refused; one that the program sets is cut.
constexpr size_t kConfigNameMax = 127;
// Longest value that is stored, in bytes, refused in a file and cut when set by the program as above.
constexpr size_t kConfigValueMax = 511;

// One key and its value. The key keeps the spelling it was first stored with.
struct ConfigEntry {
    std::string key;   // at most kConfigNameMax bytes
    std::string value; // at most kConfigValueMax bytes
};

// Orders two names (sections or keys) as stored: without regard to case, and as if the wanted name
// were already cut to kConfigNameMax bytes (stored names always are). Below 0: stored sorts first.
int compareConfigName(const char* stored, const char* wanted);

// A named section; the empty name is the global section. Owned by its CConfig, which guards it.
// Invariant: no two entries have keys equal without regard to case; entries stay in descending order.
class CConfigSection {
public:
    explicit CConfigSection(const char* name);

    const std::string& getName() const { return m_name; }
    const std::vector<ConfigEntry>& getEntries() const { return m_entries; }

    // The entry of that key (compared without regard to case), or null when the key is absent.
    const ConfigEntry* findEntry(const char* key) const;

    // Replaces the value of an existing key (its stored spelling stays) or inserts a new entry at
    // its place in the order. Key and value are cut to their limits.
    void setEntry(const char* key, const char* value);

private:
    // Index of the entry equal to key, or of the first entry sorting lower (where it belongs).
    size_t walkTo(const char* key, bool& found) const;

    std::string m_name;                 // at most kConfigNameMax bytes
    std::vector<ConfigEntry> m_entries; // descending by key, without regard to case
};
