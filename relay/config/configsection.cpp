// relay/config/configsection.cpp -- one named section of the configuration and its ordered entries.
#include "relay/config/configsection.h"

#include <strings.h>

int compareConfigName(const char* stored, const char* wanted)
{
    // Stored names are never longer than the limit, so comparing at most that many bytes
    // gives the same answer as comparing with the wanted name cut to the limit.
    return strncasecmp(stored, wanted, kConfigNameMax);
}

namespace {

std::string cutText(const char* text, size_t max)
{
    std::string s(text);
    if (s.size() > max) s.resize(max);
    return s;
}

} // namespace

CConfigSection::CConfigSection(const char* name) : m_name(cutText(name, kConfigNameMax)) {}

size_t CConfigSection::walkTo(const char* key, bool& found) const
{
    // Entries are in descending order: the walk can stop at the first key that sorts lower.
    found = false;
    size_t i = 0;
    for (; i < m_entries.size(); ++i) {
        const int c = compareConfigName(m_entries[i].key.c_str(), key);
        if (c == 0) {
            found = true;
            break;
        }
        if (c < 0) break;
    }
    return i;
}

const ConfigEntry* CConfigSection::findEntry(const char* key) const
{
    bool found = false;
    const size_t i = walkTo(key, found);
    return found ? &m_entries[i] : nullptr;
}

void CConfigSection::setEntry(const char* key, const char* value)
{
    bool found = false;
    const size_t i = walkTo(key, found);
    if (found) {
        m_entries[i].value = cutText(value, kConfigValueMax);
        return;
    }
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(i),
                     ConfigEntry{cutText(key, kConfigNameMax), cutText(value, kConfigValueMax)});
}
