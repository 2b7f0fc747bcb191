// relay/config/configtext.cpp -- the syntax of a configuration file and the limits it is held to.
#include "relay/config/configtext.h"

#include "relay/config/configsection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <strings.h>
#include <utility>

namespace {

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void trimRight(std::string& s, bool alsoBrackets)
{
    size_t end = s.size();
    while (end > 0 && (isBlank(s[end - 1]) || (alsoBrackets && s[end - 1] == ']'))) --end;
    s.resize(end);
}

size_t skipBlanks(const std::string& s, size_t pos)
{
    while (pos < s.size() && isBlank(s[pos])) ++pos;
    return pos;
}

// value with its first "$(NAME)" replaced by the environment variable NAME, or by nothing when it is
// not set; later references stay as written. name gets NAME, or "" when nothing was replaced.
std::string expandFirstReference(const std::string& value, std::string& name)
{
    name.clear();
    const size_t open = value.find("$(");
    if (open == std::string::npos) return value;
    const size_t close = value.find(')', open + 2);
    if (close == std::string::npos) return value;
    name = value.substr(open + 2, close - open - 2);
    const char* replacement = std::getenv(name.c_str());
    return value.substr(0, open) + (replacement ? replacement : "") + value.substr(close + 1);
}

// "<subject> <length> bytes<detail>, more than the <limit> allowed": every limit counts bytes, so a
// character of two or more bytes in UTF-8 counts as many.
std::string tooLongText(const std::string& subject, size_t length, size_t limit, const std::string& detail = "")
{
    return subject + " " + std::to_string(length) + " bytes" + detail + ", more than the " + std::to_string(limit) +
           " allowed";
}

// Why line (without its line feed) cannot be read as written, before its syntax; "" when it can.
std::string textProblem(const std::string& line)
{
    if (line.find('\0') != std::string::npos) return "holds a NUL byte";
    const size_t length = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
    if (length > kConfigLineMax) return tooLongText("has", length, kConfigLineMax);
    return std::string();
}

// What one line says: false for a line with no part in the configuration (blank, a comment, no '=').
// reference gets the name of the environment variable replaced in an entry's value.
bool parseLine(const std::string& line, ConfigLine& parsed, std::string& reference)
{
    size_t pos = skipBlanks(line, 0);
    const bool sectionLine = pos < line.size() && line[pos] == '[';
    if (sectionLine) pos = skipBlanks(line, pos + 1);
    if (pos >= line.size() || line[pos] == ';' || line[pos] == '#') return false;

    std::string rest = line.substr(pos);
    trimRight(rest, sectionLine);
    if (sectionLine) {
        // Anything after the closing ']' stays part of the name; a missing ']' is accepted.
        parsed.kind = ConfigLine::kSection;
        parsed.section = rest;
        return true;
    }
    const size_t eq = rest.find('=');
    if (eq == std::string::npos) return false;
    parsed.kind = ConfigLine::kEntry;
    parsed.key = rest.substr(0, eq);
    trimRight(parsed.key, false);
    parsed.value = expandFirstReference(rest.substr(skipBlanks(rest, eq + 1)), reference);
    return true;
}

// Why a parsed line would not be stored whole; "" when it would.
std::string lengthProblem(const ConfigLine& parsed, const std::string& reference)
{
    if (parsed.kind == ConfigLine::kSection) {
        if (parsed.section.size() > kConfigNameMax)
            return tooLongText("a section name has", parsed.section.size(), kConfigNameMax);
        return std::string();
    }
    if (parsed.key.size() > kConfigNameMax) return tooLongText("a key has", parsed.key.size(), kConfigNameMax);
    // The value names a section, and a longer name would be looked up cut, as the name of another one.
    if (strcasecmp(parsed.key.c_str(), "InheritSection") == 0 && parsed.value.size() > kConfigNameMax)
        return tooLongText("InheritSection names a section of", parsed.value.size(), kConfigNameMax);
    if (parsed.value.size() > kConfigValueMax) {
        const std::string key = parsed.key.empty() ? "the empty key" : parsed.key;
        const std::string replaced = reference.empty() ? "" : " once $(" + reference + ") is replaced";
        return tooLongText("the value of " + key + " has", parsed.value.size(), kConfigValueMax, replaced);
    }
    return std::string();
}

} // namespace

std::string parseConfigText(const std::string& text, std::vector<ConfigLine>& lines)
{
    lines.clear();
    size_t number = 1;
    for (size_t start = 0; start < text.size(); ++number) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::string problem = textProblem(line);
        ConfigLine parsed;
        std::string reference;
        const bool meaningful = problem.empty() && parseLine(line, parsed, reference);
        if (meaningful) problem = lengthProblem(parsed, reference);
        if (!problem.empty()) {
            lines.clear();
            return "line " + std::to_string(number) + ": " + problem;
        }
        if (meaningful) lines.push_back(std::move(parsed));
    }
    return std::string();
}
