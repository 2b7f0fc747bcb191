// relay/config/configtext.h -- the text of a configuration file as the configuration reads it: its
// section headers and entries in file order, or why the file is refused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest line of a configuration file, in bytes, without its line end (a line feed, or a
// carriage return and a line feed).
constexpr size_t kConfigLineMax = 1023;

// A section header or an entry of a configuration file.
struct ConfigLine {
    enum Kind {
        kSection, // starts the section named section ("" for "[]", the global one)
        kEntry    // key = value in the current section
    } kind = kEntry;
    std::string section;
    std::string key;
    std::string value; // with its first environment reference "$(NAME)" replaced
};

// Reads text, the whole content of a configuration file, into lines: its headers and entries in
// file order (comments, blank lines and lines without '=' have no part). Nothing of the file is
// ever cut: a NUL byte anywhere, a line longer than kConfigLineMax, or a section name, key or value
// (its reference replaced) longer than kConfigNameMax or kConfigValueMax, or an InheritSection that
// names a section by more than kConfigNameMax bytes, refuses the whole text. Every length is in bytes.
// Returns "" when it is read, else why it is refused, naming the first line at fault ("line 3: holds a
// NUL byte", "line 12: the value of RootDir has 517 bytes, more than the 511 allowed"), with
// lines then empty.
std::string parseConfigText(const std::string& text, std::vector<ConfigLine>& lines);
