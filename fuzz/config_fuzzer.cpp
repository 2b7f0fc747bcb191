// fuzz/config_fuzzer.cpp -- libFuzzer target for the configuration file reader: any bytes read as
// the configuration file, checked against a plain model of the file's rules. A file the model
// refuses (a NUL byte, a line of more than 1023 bytes without its line end, a section name or key
// of more than 127 bytes, a value of more than 511 bytes once its first environment reference is
// expanded) must be refused with its first line at fault and nothing stored. In any other file every
// entry line must be found where the model puts it, with the model's value, whole; sections
// enumerate in descending order without duplicates; every lookup through InheritSection chains and
// the global section ends, with the model's answer; reading the file a second time changes nothing.
#include "relay/config/config.h"
#include "relay/config/configtext.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The file the reader reads: one memory file, rewritten for every input.
int g_file = -1;
std::string g_path;

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string lowered(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string cut(const std::string& s, size_t max)
{
    return s.size() > max ? s.substr(0, max) : s;
}

// One entry line as the model reads it.
struct ModelEntry {
    std::string section; // the global section is ""
    std::string key;
    std::string value;
};

std::string expandFirstReference(const std::string& value)
{
    const size_t open = value.find("$(");
    if (open == std::string::npos) return value;
    const size_t close = value.find(')', open + 2);
    if (close == std::string::npos) return value;
    const char* set = std::getenv(value.substr(open + 2, close - open - 2).c_str());
    return value.substr(0, open) + (set ? set : "") + value.substr(close + 1);
}

// The entry lines of text in file order, each with the section it belongs to, or the number of the
// first line the reader must refuse (0 when none). A line ends at a line feed.
struct Model {
    std::vector<ModelEntry> entries;
    size_t refusedLine = 0;
};

// Whether line (without its line feed) may be read: no NUL byte, and at most 1023 bytes
// without the CR of a CRLF line end.
bool modelLineFits(const std::string& line)
{
    if (line.find('\0') != std::string::npos) return false;
    const size_t length = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
    return length <= kConfigLineMax;
}

Model modelEntries(const std::string& text)
{
    Model model;
    std::string section;
    size_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        ++number;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!modelLineFits(line)) {
            model.refusedLine = number;
            return model;
        }

        size_t pos = 0;
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        const bool header = pos < line.size() && line[pos] == '[';
        if (header) {
            ++pos;
            while (pos < line.size() && isBlank(line[pos])) ++pos;
        }
        if (pos >= line.size() || line[pos] == ';' || line[pos] == '#') continue;
        std::string rest = line.substr(pos);
        while (!rest.empty() && (isBlank(rest.back()) || (header && rest.back() == ']'))) rest.pop_back();
        if (header) {
            if (rest.size() > kConfigNameMax) {
                model.refusedLine = number;
                return model;
            }
            section = strcasecmp(rest.c_str(), "global") == 0 ? std::string() : rest;
            continue;
        }
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) continue;
        std::string key = rest.substr(0, eq);
        while (!key.empty() && isBlank(key.back())) key.pop_back();
        size_t valueStart = eq + 1;
        while (valueStart < rest.size() && isBlank(rest[valueStart])) ++valueStart;
        std::string value = expandFirstReference(rest.substr(valueStart));
        const bool longParent = strcasecmp(key.c_str(), "InheritSection") == 0 && value.size() > kConfigNameMax;
        if (key.size() > kConfigNameMax || value.size() > kConfigValueMax || longParent) {
            model.refusedLine = number;
            return model;
        }
        model.entries.push_back({section, key, value});
    }
    return model;
}

// What each (section, key) must hold after reading: the last value given, keyed without regard to
// case on the names as stored (never longer than their limit in a file that is read).
using ModelStore = std::map<std::pair<std::string, std::string>, std::string>;

ModelStore modelStore(const std::vector<ModelEntry>& entries)
{
    ModelStore store;
    for (const ModelEntry& e : entries) store[{lowered(e.section), lowered(e.key)}] = e.value;
    return store;
}

// A section name as the lookups compare it: "global" (any case) is the global section; otherwise
// the name as stored, without regard to case.
std::string sectionKey(const std::string& name)
{
    return strcasecmp(name.c_str(), "global") == 0 ? std::string() : lowered(cut(name, kConfigNameMax));
}

// getValueStr by the rules: the section, then its InheritSection chain, then the global section; a
// key present with an empty value ends the search; a chain that comes back to a section already
// on it goes on with the global section.
std::string modelLookup(const ModelStore& store, const std::string& section, const std::string& key)
{
    const std::string wantedKey = lowered(cut(key, kConfigNameMax));
    std::vector<std::string> visited;
    std::string current = sectionKey(section);
    for (;;) {
        const auto found = store.find({current, wantedKey});
        if (found != store.end()) return found->second;
        if (current.empty()) return std::string();
        visited.push_back(current);
        const auto inherit = store.find({current, "inheritsection"});
        std::string next = inherit != store.end() ? sectionKey(inherit->second) : std::string();
        for (const std::string& seen : visited)
            if (seen == next) next.clear();
        current = next;
    }
}

void writeFile(const uint8_t* data, size_t size)
{
    if (ftruncate(g_file, 0) != 0 || pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
}

void checkSections(CConfig& cfg)
{
    const std::vector<std::string> names = cfg.getSectionNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() > kConfigNameMax || names[i].empty()) std::abort();
        if (i > 0 && strcasecmp(names[i - 1].c_str(), names[i].c_str()) <= 0) std::abort();
    }
    // The enumeration gives the same names, then the global section (empty, like the end).
    size_t seen = 0;
    for (std::string n = cfg.getFirstSectionName(); !n.empty(); n = cfg.getNextSectionName()) {
        if (seen >= names.size() || names[seen] != n) std::abort();
        ++seen;
    }
    if (seen != names.size()) std::abort();
    const int global = cfg.entryExists("", static_cast<const char*>(nullptr));
    if (cfg.getSectionCount() != static_cast<int>(names.size()) + global) std::abort();
}

void checkEntries(CConfig& cfg, const std::vector<ModelEntry>& entries, const ModelStore& store)
{
    for (const ModelEntry& e : entries) {
        const std::string expected = store.at({lowered(e.section), lowered(e.key)});
        const std::string section = e.section.empty() ? "global" : e.section;
        if (cfg.getValueStr(section.c_str(), e.key.c_str()) != modelLookup(store, section, e.key)) std::abort();
        if (cfg.fGetValueStr(e.section.c_str(), e.key.c_str()) != expected) std::abort();
        if (!cfg.entryExists(e.section.c_str(), e.key.c_str())) std::abort();
        cfg.getValueInt(section.c_str(), e.key.c_str());
    }
    // Every section named in the file looks up every key named in the file (a bounded number of
    // each) along its chain.
    constexpr size_t kMaxNames = 12;
    std::vector<std::string> sections = {"global", "Nowhere"};
    std::vector<std::string> keys = {"InheritSection", "Absent"};
    for (const ModelEntry& e : entries) {
        if (sections.size() < kMaxNames) sections.push_back(e.section);
        if (keys.size() < kMaxNames) keys.push_back(e.key);
        if (sections.size() < kMaxNames) sections.push_back(e.value); // InheritSection targets
    }
    for (const std::string& section : sections)
        for (const std::string& key : keys)
            if (cfg.getValueStr(section.c_str(), key.c_str()) != modelLookup(store, section, key)) std::abort();
}

// A refused file: the reader names the model's first line at fault and stores nothing, on every read.
void checkRefused(CConfig& cfg, size_t refusedLine)
{
    const std::string prefix = "line " + std::to_string(refusedLine) + ": ";
    for (int read = 0; read < 2; ++read) {
        std::string failure;
        if (cfg.readConfig(g_path.c_str(), &failure) != EINVAL) std::abort();
        if (failure.compare(0, prefix.size(), prefix) != 0) std::abort();
        if (cfg.getSectionCount() != 0) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_file = memfd_create("config_fuzzer", 0);
    if (g_file < 0) std::abort();
    g_path = "/proc/self/fd/" + std::to_string(g_file);
    // References the seeds name: a short value, and one longer than a value may be.
    setenv("FUZZ_SHORT", "short", 1);
    setenv("FUZZ_LONG", std::string(600, 'L').c_str(), 1);
    unsetenv("FUZZ_UNSET");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeFile(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Model model = modelEntries(text);

    CConfig cfg;
    if (model.refusedLine != 0) {
        checkRefused(cfg, model.refusedLine);
        return 0;
    }
    const ModelStore store = modelStore(model.entries);
    std::string failure = "unset";
    if (cfg.readConfig(g_path.c_str(), &failure) != 0 || !failure.empty()) std::abort();
    checkSections(cfg);
    checkEntries(cfg, model.entries, store);

    // A second reading gives every key the same last value again.
    if (cfg.readConfig(nullptr) != 0) std::abort();
    checkSections(cfg);
    checkEntries(cfg, model.entries, store);
    return 0;
}
