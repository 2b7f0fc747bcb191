// relay/config/config.h -- the parsed INI configuration of the process: the built-in defaults, the
// file read over them and the later adjustments, read by every listener, session and payload.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string>
#include <vector>

#include "relay/config/configsection.h"

// Owned by the application object and outlives every thread that reads it. Filled on the main thread
// at start-up; a few values are written later while sessions run, so every access takes m_lock
// (shared for lookups, exclusive for writes and for the enumeration position).
// Section and key names are compared without regard to case everywhere. Lookups never fail: an absent
// key reads as "" or 0. A null text argument reads as the empty text.
class CConfig {
public:
    // Longest file name kept; longer ones are cut.
    static constexpr size_t kFileNameMax = 1023;
    // The largest configuration file read, in bytes (1 MiB). A configuration holds a few kilobytes;
    // anything larger is not one, and is refused rather than read without end.
    static constexpr size_t kMaxFileSize = 1048576;

    // An empty configuration named fileName, or "config.ini" when fileName is null.
    explicit CConfig(const char* fileName = nullptr);
    ~CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    void setFileName(const char* name);
    void setFileName(const std::string& name);
    std::string getFileName() const;

    // Reads the file (fileName, which then becomes the configuration's name, or the current name when
    // null) over what is already stored. Only a regular file of at most kMaxFileSize bytes is read,
    // without ever waiting on the file (a FIFO) or reading beyond the bound (readBoundedFile in
    // relay/fileio/fileutil.h), and only whole: a file that holds what would be cut to the limits
    // (parseConfigText in configtext.h) is refused. Returns 0 after the whole file was read, with
    // errno set to 0; else, with nothing stored, the system's error number of a file that cannot be
    // opened or read, EISDIR for a directory, or EINVAL for another file that is not a regular one, a
    // file above the bound or one that holds a line beyond the limits. failure, when given, says why
    // for the operator ("is larger than 1048576 bytes", "line 3: holds a NUL byte"), empty after a
    // read.
    int readConfig(const char* fileName = nullptr, std::string* failure = nullptr);

    // Creates or replaces one entry. The section name "global" (any case) means the global section.
    // The last value wins; a key already stored keeps its first spelling. Names and values given by
    // the program are cut to their limits (a file that holds longer ones is never read).
    void setValue(const char* section, const char* key, const char* value);
    void setValue(const char* section, const char* key, const std::string& value);
    void setValue(const char* section, const char* key, int value);

    // The value of key, searched in the section, then along its InheritSection chain, then in the
    // global section. A key present with an empty value ends the search with "". A chain that comes
    // back to a section already visited falls back on the global section. "" when not found.
    std::string getValueStr(const char* section, const char* key) const;
    // The value of key in exactly that section (no inheritance, no "global" alias); "" when absent.
    std::string fGetValueStr(const char* section, const char* key) const;
    // getValueStr read as a decimal number (leading blanks and trailing text allowed); 0 when no
    // number is there. A number out of range reads as LONG_MAX or LONG_MIN.
    long getValueInt(const char* section, const char* key) const;
    // A duration in milliseconds read like getValueInt: fallback when no number is there (absent,
    // empty or not a number), 0 for a negative number.
    unsigned long getValueMs(const char* section, const char* key, unsigned long fallback) const;

    // 1 when key is present in exactly that section (no inheritance, no alias), else 0. A null key
    // asks whether the section exists.
    int entryExists(const char* section, const char* key) const;
    int entryExists(const char* section, const std::string& key) const;

    // Number of sections, the global one included when present.
    int getSectionCount() const;
    // Section names in storage order (descending without regard to case, so the global section, whose
    // name is empty, comes last). Both return "" at the end; getNextSectionName before
    // getFirstSectionName also returns "".
    std::string getFirstSectionName();
    std::string getNextSectionName();
    // The same names without the global section, as one snapshot: unlike the pair above, which
    // shares one position between all callers, threads may call this at the same time.
    std::vector<std::string> getSectionNames() const;

    // Writes every section ("Global" for the global one) and its entries to standard output.
    void printConfig() const;

private:
    // The helpers below expect m_lock to be held by the caller.
    const CConfigSection* findSection(const char* name) const;
    CConfigSection& sectionFor(const char* name);
    const ConfigEntry* findEntry(const char* section, const char* key) const;
    std::string lookupInherited(const char* section, const char* key) const;
    std::string sectionNameAt(size_t index) const;
    void setValueLocked(const char* section, const char* key, const char* value);

    // Guards every member below. A leaf lock, never taken twice by one thread: nothing else is locked
    // while it is held. Writers are preferred, so a steady stream of lookups cannot starve a write.
    mutable pthread_rwlock_t m_lock;
    std::string m_fileName;                 // at most kFileNameMax bytes
    std::vector<CConfigSection> m_sections; // descending by name, without regard to case
    size_t m_enumPos;                       // enumeration position; m_sections.size() or more: ended
};
