// relay/config/config.cpp -- reading the configuration file and looking values up in it.
#include "relay/config/config.h"

#include "relay/config/configtext.h"
#include "relay/fileio/fileutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

// File name used when the constructor is given a null name; setFileName with null stores the empty
// name instead.
const char kDefaultFileName[] = "config.ini";
// Key whose value names the section that lookupInherited searches next when a key is absent from
// the current one.
const char kInheritKey[] = "InheritSection";

// Lets every public entry point take a null section, key or value and treat it as the empty text.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// The section name "global" (any case) is another name of the global section "".
std::string resolveSectionAlias(const char* name)
{
    // Any spelling such as "GLOBAL" or "Global" maps to the empty name, so setValue and
    // getValueStr reach the one global section.
    return strcasecmp(name, "global") == 0 ? std::string() : std::string(name);
}

// Holds m_lock for reading for one scope.
class ReadLock {
public:
    explicit ReadLock(pthread_rwlock_t& lock) : m_lock(lock)
    {
        // Retries until a reader leaves instead of going on without the lock, so a lookup never
        // runs unguarded.
        while (pthread_rwlock_rdlock(&m_lock) == EAGAIN) {
        } // only at the reader-count limit
    }
    ~ReadLock() { pthread_rwlock_unlock(&m_lock); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    pthread_rwlock_t& m_lock;
};

// Holds m_lock for writing for one scope.
class WriteLock {
public:
    explicit WriteLock(pthread_rwlock_t& lock) : m_lock(lock) { pthread_rwlock_wrlock(&m_lock); }
    ~WriteLock() { pthread_rwlock_unlock(&m_lock); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    pthread_rwlock_t& m_lock;
};

} // namespace

// Starting at npos, which is never below m_sections.size(), makes getNextSectionName return ""
// until getFirstSectionName has set a position.
CConfig::CConfig(const char* fileName) : m_enumPos(std::string::npos)
{
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // With writer preference a thread that already holds a read lock and asks again can wait
    // behind a queued writer, which is why m_lock is taken only once per thread.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&m_lock, &attr);
    pthread_rwlockattr_destroy(&attr);
    m_fileName = std::string(fileName ? fileName : kDefaultFileName).substr(0, kFileNameMax);
}

CConfig::~CConfig()
{
    pthread_rwlock_destroy(&m_lock);
}

void CConfig::setFileName(const char* name)
{
    WriteLock lock(m_lock);
    m_fileName = std::string(orEmpty(name)).substr(0, kFileNameMax);
}

void CConfig::setFileName(const std::string& name)
{
    setFileName(name.c_str());
}

std::string CConfig::getFileName() const
{
    ReadLock lock(m_lock);
    return m_fileName;
}

int CConfig::readConfig(const char* fileName, std::string* failure)
{
    // setFileName and getFileName each lock on their own, so the file itself is read and parsed
    // with m_lock released.
    if (fileName) setFileName(fileName);
    std::string text;
    std::string why;
    int result = readBoundedFile(getFileName(), kMaxFileSize, text, why);
    // The whole file is judged before anything of it is stored.
    std::vector<ConfigLine> lines;
    if (result == 0) {
        why = parseConfigText(text, lines);
        if (!why.empty()) result = EINVAL;
    }
    if (failure) *failure = why;
    if (result != 0) return result;

    std::string section;
    // Each entry is stored through setValue, which locks once per entry, so another thread may see
    // some entries of the file before the rest arrive. Entries before the first header go to the
    // global section: "Port=5" then "[Net]" then "Port=6" sets global Port and Net Port.
    for (const ConfigLine& line : lines) {
        if (line.kind == ConfigLine::kSection)
            section = line.section;
        else
            setValue(section.c_str(), line.key.c_str(), line.value.c_str());
    }
    errno = 0;
    return 0;
}

void CConfig::setValue(const char* section, const char* key, const char* value)
{
    WriteLock lock(m_lock);
    setValueLocked(orEmpty(section), orEmpty(key), orEmpty(value));
}

void CConfig::setValue(const char* section, const char* key, const std::string& value)
{
    setValue(section, key, value.c_str());
}

void CConfig::setValue(const char* section, const char* key, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value); // NOLINT(cert-err33-c): any int fits
    setValue(section, key, text);
}

void CConfig::setValueLocked(const char* section, const char* key, const char* value)
{
    // Resolving the alias here means a section literally named "global" is never stored.
    const std::string name = resolveSectionAlias(section);
    sectionFor(name.c_str()).setEntry(key, value);
}

// Example: with sections "net", "app", "", adding "db" passes "net" (higher), stops at "app"
// (lower) and inserts at index 1. The empty global name sorts below every other name, so it always
// ends up last.
CConfigSection& CConfig::sectionFor(const char* name)
{
    // Sections are in descending order: stop at an equal name or where the new one belongs.
    size_t i = 0;
    for (; i < m_sections.size(); ++i) {
        const int c = compareConfigName(m_sections[i].getName().c_str(), name);
        if (c == 0) return m_sections[i];
        if (c < 0) break;
    }
    // The insertion may move the other sections, so the returned reference is used at once under
    // the same write lock.
    return *m_sections.insert(m_sections.begin() + static_cast<std::ptrdiff_t>(i), CConfigSection(name));
}

const CConfigSection* CConfig::findSection(const char* name) const
{
    for (const CConfigSection& s : m_sections) {
        const int c = compareConfigName(s.getName().c_str(), name);
        if (c == 0) return &s;
        if (c < 0) break;
    }
    return nullptr;
}

const ConfigEntry* CConfig::findEntry(const char* section, const char* key) const
{
    const CConfigSection* s = findSection(section);
    return s ? s->findEntry(key) : nullptr;
}

std::string CConfig::fGetValueStr(const char* section, const char* key) const
{
    ReadLock lock(m_lock);
    const ConfigEntry* e = findEntry(orEmpty(section), orEmpty(key));
    return e ? e->value : std::string();
}

std::string CConfig::getValueStr(const char* section, const char* key) const
{
    ReadLock lock(m_lock);
    return lookupInherited(orEmpty(section), orEmpty(key));
}

std::string CConfig::lookupInherited(const char* section, const char* key) const
{
    // The section, then its InheritSection chain, then the global section. A section met twice on the
    // chain would loop, so the chain ends there and the global section answers.
    std::vector<std::string> visited;
    std::string current = resolveSectionAlias(section);
    for (;;) {
        // Example: A has InheritSection=B and B has InheritSection=A, and neither holds the key. A
        // and B are searched, next would be A again, so it is cleared and the global section
        // answers. An InheritSection of "global" goes straight to the global section.
        const ConfigEntry* e = findEntry(current.c_str(), key);
        if (e && !e->value.empty()) return e->value;
        if (e || current.empty()) return std::string(); // present but empty, or nowhere left to look
        visited.push_back(current);
        const ConfigEntry* inherit = findEntry(current.c_str(), kInheritKey);
        std::string next = inherit ? resolveSectionAlias(inherit->value.c_str()) : std::string();
        for (const std::string& seen : visited) {
            // Visited names are compared without regard to case, so "net" and "NET" count as the
            // same section on the chain.
            if (!next.empty() && compareConfigName(seen.c_str(), next.c_str()) == 0) next.clear();
        }
        current = next;
    }
}

long CConfig::getValueInt(const char* section, const char* key) const
{
    const std::string text = getValueStr(section, key);
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0; // no number there
    return n;                          // out of range: strtol gives LONG_MAX or LONG_MIN
}

unsigned long CConfig::getValueMs(const char* section, const char* key, unsigned long fallback) const
{
    const std::string text = getValueStr(section, key);
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return fallback;
    // Negative numbers, LONG_MIN among them, read as 0, while an out-of-range positive value stays
    // LONG_MAX after the cast.
    return n < 0 ? 0 : static_cast<unsigned long>(n);
}

int CConfig::entryExists(const char* section, const char* key) const
{
    ReadLock lock(m_lock);
    if (!key) return findSection(orEmpty(section)) ? 1 : 0;
    return findEntry(orEmpty(section), key) ? 1 : 0;
}

int CConfig::entryExists(const char* section, const std::string& key) const
{
    return entryExists(section, key.c_str());
}

int CConfig::getSectionCount() const
{
    ReadLock lock(m_lock);
    return static_cast<int>(m_sections.size());
}

std::string CConfig::sectionNameAt(size_t index) const
{
    // The caller holds m_lock, and an index at or past the end gives "", which ends the
    // enumeration.
    return index < m_sections.size() ? m_sections[index].getName() : std::string();
}

std::string CConfig::getFirstSectionName()
{
    WriteLock lock(m_lock);
    // A write lock even though nothing in the configuration changes, because the shared position
    // m_enumPos is written.
    m_enumPos = 0;
    return sectionNameAt(m_enumPos);
}

std::vector<std::string> CConfig::getSectionNames() const
{
    ReadLock lock(m_lock);
    std::vector<std::string> names;
    for (const CConfigSection& section : m_sections)
        if (!section.getName().empty()) names.push_back(section.getName());
    return names;
}

std::string CConfig::getNextSectionName()
{
    WriteLock lock(m_lock);
    // Example: with three sections and the position at 2, the call moves it to 3 and returns "".
    // Later calls leave it at 3 and keep returning "".
    if (m_enumPos < m_sections.size()) ++m_enumPos; // stays at the end once there, or unstarted
    return sectionNameAt(m_enumPos);
}

void CConfig::printConfig() const
{
    ReadLock lock(m_lock);
    for (const CConfigSection& s : m_sections) {
        // The global section prints last, because it is stored last.
        std::printf("%s\n", s.getName().empty() ? "Global" : s.getName().c_str());
        for (const ConfigEntry& e : s.getEntries()) std::printf("  %s: %s\n", e.key.c_str(), e.value.c_str());
    }
}
