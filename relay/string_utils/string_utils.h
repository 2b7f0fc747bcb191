// relay/string_utils/string_utils.h -- free text helpers used across the daemon: number formatting,
// trimming, case folding, comparison, splitting, caret notation, SQL literals and file paths.
// No state, no locks: every function is safe to call from any thread. Texts are taken and returned
// by value; the caller's string is never changed except where an output buffer is named.
// This header also brings in the EBCDIC, time, URL and UUID helpers, so one include gives the whole set.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "relay/string_utils/ebcdic.h"
#include "relay/string_utils/time_utils.h"
#include "relay/string_utils/url.h"
#include "relay/string_utils/uuid.h"

// The printf formatters of the daemon: the compiler checks every format against its arguments,
// so a format must be a literal (or come from a caller that is itself checked).
// The whole printed text; "" when format is null or printing fails.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As strprintf, the result cut at 255 characters (the limit of message texts and log fields).
std::string stringfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Remove the character c (or, when c is 0, white space in the "C" locale sense) from the start,
// the end, or both ends. ltrim("000120", '0') is "120".
std::string ltrim(std::string text, int c = 0);
std::string rtrim(std::string text, int c = 0);
std::string alltrim(std::string text, int c = 0);

// Byte-wise case folding in the "C" locale: only ASCII letters change; bytes above 0x7F
// (code page 850 text) are left as they are.
std::string upper(std::string text);
std::string lower(std::string text);

// Compares two NUL-terminated texts, ASCII letters without regard to case. Returns 0 when equal,
// -1 when a sorts lower, 1 when it sorts higher; bytes compare as signed 8-bit values, so bytes
// above 0x7F sort before ASCII. A null pointer on either side counts as equal.
int strcmpi(const char* a, const char* b);

// The non-empty pieces of text between delimiters: ",a,,b," gives {"a", "b"}.
std::vector<std::string> explode(const std::string& text, char delimiter);

// Whether item is one of the entries of list (an allow-list of host names or addresses separated
// by blanks, tabs or commas). An empty item is in no list.
bool listHolds(const std::string& list, const std::string& item);

// Splits at every occurrence of the delimiter text, keeping empty pieces ("a,,b" gives
// {"a", "", "b"}) except after a delimiter that ends the text. An empty delimiter gives the
// whole text as one piece (none when the text is empty).
std::vector<std::string> explode(const std::string& text, const std::string& delimiter);

// Replaces the first occurrence of sought, or every occurrence when all is non-zero. Replacements
// are never searched again, so a replacement containing sought cannot loop. An empty sought
// text changes nothing.
std::string string_replace(std::string text, const std::string& sought, const std::string& replacement, int all);

// The text between the begin marker and the first end marker after it (an empty begin marker
// matches at the start, an empty end marker at the end of the text); both markers included when
// inclusive is non-zero. Empty when either marker is missing. With fold non-zero the markers are
// found without regard to ASCII case; the result is always cut from the text as given.
std::string string_extract(const std::string& text, const std::string& begin, const std::string& end, int fold,
                           int inclusive);

// Turns caret notation into bytes: "^^" is '^', "^0" is 0, "^c" is toupper(c) - 64 (^M is 13,
// ^[ is 27, ^@ is 0); a '^' ending the text is stored as itself. Stores at most size - 1 bytes and
// a terminating 0 (nothing when size is 0). Returns the bytes stored before the terminator.
unsigned str2ctrl(char* buffer, unsigned size, const std::string& text);

// The inverse of str2ctrl for count bytes: '^' becomes "^^", byte 0 "^0", any other byte below 32
// but 30 '^' followed by byte + 64; every other byte (30 included) is copied.
std::string ctrl2str(const char* bytes, std::size_t count);

// A value as an SQL literal: blanks trimmed at both ends, embedded single quotes doubled, the
// whole between single quotes. An empty value gives NULL when nullWhenEmpty is non-zero.
// The numbers are formatted with "%ld", "%lu" and "%lf" first.
std::string nullableField(std::string text, int nullWhenEmpty);
std::string nullableField(long value, int nullWhenEmpty);
std::string nullableField(unsigned long value, int nullWhenEmpty);
std::string nullableField(double value, int nullWhenEmpty);

// Joins a directory and a file name with '/' (backslashes become '/'). The file name alone is
// returned when it is STDIN, STDOUT or STDERR (any case), empty, starts with '.' or '/', has a
// drive letter ("C:..."), or when the directory is empty.
std::string setFilePath(std::string file, std::string directory);

// Packs the bits of length bytes, most significant first, into 6-bit values written as one
// character each of "./0-9A-Za-z" (value 0 is '.'); a last partial group is filled with zero
// bits. Writes at most outSize characters and no terminator; returns the number written.
std::size_t bin2ascii(char* out, std::size_t outSize, const unsigned char* data, std::size_t length);

// The inverse of bin2ascii for length characters: returns the number of complete bytes. Decoding
// stops at the first character outside the alphabet. Writes at most outSize bytes; the byte after
// the last complete one (when it fits) holds the leftover bits, zero for text from bin2ascii.
std::size_t ascii2bin(unsigned char* out, std::size_t outSize, const char* text, std::size_t length);
