// relay/relay/listenersections.cpp -- counting the listener sections, and naming those left unused.
#include "relay/relay/listenersections.h"

#include "relay/config/config.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

const char kPlainSection[] = "Listener";
const char kNumberedPrefix[] = "Listener ";
// The prefix's length without the terminating zero is 9, its space included, so a name such as
// "Listeners" is not a numbered section.
const size_t kNumberedPrefixLength = sizeof kNumberedPrefix - 1;

std::string numberedSection(int n)
{
    return kNumberedPrefix + std::to_string(n);
}

bool sameName(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The sections "Listener 1", "Listener 2", ... up to the first number without one.
int consecutiveNumberedSections(const CConfig& cfg)
{
    // Counts up from 1 and stops at the first missing number: with sections Listener 1, 2 and 4
    // the result is 2, and Listener 4 is never reached.
    int n = 0;
    while (cfg.entryExists(numberedSection(n + 1).c_str(), nullptr) != 0) ++n;
    return n;
}

// True when name is "Listener <n>" as a listener of count numbers its section ("%d", any case).
bool readByACountedListener(const std::string& name, int count)
{
    // Callers pass only listener section names; min() keeps substr in range for a name shorter
    // than the prefix.
    const std::string number = name.substr(std::min(name.size(), kNumberedPrefixLength));
    // At most nine digits keeps stoi within int; a leading zero is refused because a listener's
    // section name is built from its number without one, so "Listener 01" is never read.
    const bool digits = !number.empty() && number.size() <= 9 && number[0] != '0' &&
                        std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(c) != 0; });
    // With count 2, "Listener 3" gives false and is reported unused; with a negative count every
    // numbered section does.
    return digits && std::stoi(number) <= count;
}

// The sections named by any InheritSection, the global section's included: read through that name.
std::vector<std::string> inheritedSections(const CConfig& cfg)
{
    std::vector<std::string> sections = cfg.getSectionNames();
    // The empty name stands for the global section, so its InheritSection is read as well.
    sections.push_back("");
    std::vector<std::string> inherited;
    for (const std::string& section : sections) {
        const std::string parent = cfg.fGetValueStr(section.c_str(), "InheritSection");
        // An empty value means the section names no parent.
        if (!parent.empty()) inherited.push_back(parent);
    }
    return inherited;
}

// Why the count leaves a section unused, as the count came about.
std::string countReason(const CConfig& cfg, int listenCount)
{
    const long configured = cfg.getValueInt("Main", "listenCount");
    // A configured count explains itself, e.g. listenCount=2 gives "[Main] listenCount=2 starts
    // listeners 1 to 2".
    if (configured != 0) {
        const std::string prefix = "[Main] listenCount=" + std::to_string(configured) + " starts ";
        if (listenCount < 1) return prefix + "no listener";
        return prefix + (listenCount == 1 ? "listener 1" : "listeners 1 to " + std::to_string(listenCount));
    }
    // Otherwise the gap is named: with Listener 1, 2 and 4 the reason points at [Listener 3].
    return "listener sections are counted from [Listener 1] up to the first number without one, here [" +
           numberedSection(consecutiveNumberedSections(cfg) + 1) + "] ([Main] listenCount sets their number instead)";
}

} // namespace

bool isListenerSection(const std::string& name)
{
    // Exactly "Listener", or a name whose first nine characters match the prefix with its space,
    // both compared without regard to case.
    return sameName(name, kPlainSection) ||
           (name.size() >= kNumberedPrefixLength && sameName(name.substr(0, kNumberedPrefixLength), kNumberedPrefix));
}

int countListeners(const CConfig& cfg)
{
    const int configured = static_cast<int>(cfg.getValueInt("Main", "listenCount"));
    // A non-zero [Main] listenCount wins over the sections, even when it is negative.
    if (configured != 0) return configured;
    const int numbered = consecutiveNumberedSections(cfg);
    // The plain section counts as one listener only when no "Listener 1" exists.
    if (numbered == 0 && cfg.entryExists(kPlainSection, nullptr) != 0) return 1;
    return numbered;
}

std::vector<std::string> unusedListenerSections(const CConfig& cfg, int listenCount)
{
    const std::vector<std::string> inherited = inheritedSections(cfg);
    std::vector<std::string> names = cfg.getSectionNames();
    std::reverse(names.begin(), names.end()); // stored in descending order
    std::vector<std::string> lines;
    for (const std::string& name : names) {
        // The plain section is always read, and a numbered section within the count is in use.
        if (!isListenerSection(name) || sameName(name, kPlainSection) || readByACountedListener(name, listenCount))
            continue;
        const auto inheritedName = [&](const std::string& parent) { return sameName(parent, name); };
        // A section that some InheritSection names is read through that name, whatever its case.
        if (std::any_of(inherited.begin(), inherited.end(), inheritedName)) continue;
        lines.push_back("[" + name + "] is not used: " + countReason(cfg, listenCount));
    }
    return lines;
}
