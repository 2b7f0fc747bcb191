// relay/string_utils/string_utils.cpp -- the free text helpers.
#include "relay/string_utils/string_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// "C" locale character classes, independent of any locale the process may set, and taking
// unsigned char so code page 850 bytes above 0x7F are never negative indexes.
bool isCSpace(unsigned char c)
{
    // Tab through carriage return (9 to 13) together with the blank is the same set the "C"
    // locale's isspace accepts.
    return c == ' ' || (c >= '\t' && c <= '\r');
}
char toCUpper(unsigned char c)
{
    // Only 'a' to 'z' move, by the fixed distance between the ASCII cases; every other byte, those
    // above 0x7F included, is returned unchanged.
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}
char toCLower(unsigned char c)
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool isTrimmed(char byte, int c)
{
    // A c of 0 selects white space; any other c is compared as a char, so an int such as 0xE9
    // still matches the byte 0xE9.
    return c == 0 ? isCSpace(static_cast<unsigned char>(byte)) : byte == static_cast<char>(c);
}

// Longest result of stringfmt.
constexpr std::size_t kStringfmtLimit = 255;

// printf of format and args into a string, whole; "" when format is null or printing fails.
__attribute__((format(printf, 1, 0))) std::string vstrprintf(const char* format, va_list args)
{
    if (format == nullptr) return std::string();
    // The first vsnprintf consumes args, so the measuring pass and the printing pass each need
    // their own va_list.
    va_list again;
    va_copy(again, args);
    // With a null buffer vsnprintf only counts; a negative count (a failed format) or zero leaves
    // text empty.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (n > 0) {
        // One byte more for the terminator vsnprintf always writes; the second resize then drops
        // it, leaving exactly n characters.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again); // NOLINT(cert-err33-c): the first pass sized the text
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

// The 64-character alphabet of bin2ascii: '.', '/', '0'-'9', 'A'-'Z', 'a'-'z'.
char sixBitChar(unsigned value)
{
    if (value < 12) return static_cast<char>(value + 46);
    if (value < 38) return static_cast<char>(value + 53);
    return static_cast<char>(value + 59);
}

// The 6-bit value of an alphabet character, or -1 for any other byte.
int sixBitValue(unsigned char c)
{
    if (c >= 'a' && c <= 'z') return c - 59;
    if (c >= 'A' && c <= 'Z') return c - 53;
    if (c >= '.' && c <= '9') return c - 46;
    return -1;
}

const unsigned char bitmask[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

} // namespace

std::string strprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vstrprintf(format, args);
    va_end(args);
    return text;
}

std::string stringfmt(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vstrprintf(format, args);
    va_end(args);
    // Whatever printed beyond 255 bytes is cut off.
    if (text.size() > kStringfmtLimit) text.resize(kStringfmtLimit);
    return text;
}

std::string ltrim(std::string text, int c)
{
    std::size_t start = 0;
    while (start < text.size() && isTrimmed(text[start], c)) ++start;
    text.erase(0, start);
    return text;
}

std::string rtrim(std::string text, int c)
{
    std::size_t end = text.size();
    while (end > 0 && isTrimmed(text[end - 1], c)) --end;
    text.erase(end);
    return text;
}

std::string alltrim(std::string text, int c)
{
    // Trimming the end first means ltrim scans a text that is already shorter; the result is the
    // same in either order.
    return ltrim(rtrim(std::move(text), c), c);
}

std::string upper(std::string text)
{
    for (char& c : text) c = toCUpper(static_cast<unsigned char>(c));
    return text;
}

std::string lower(std::string text)
{
    for (char& c : text) c = toCLower(static_cast<unsigned char>(c));
    return text;
}

int strcmpi(const char* a, const char* b)
{
    // Comparing against a null pointer therefore looks like a match.
    if (a == nullptr || b == nullptr) return 0;
    for (std::size_t i = 0;; ++i) {
        // Signed bytes on purpose: names sort with bytes above 0x7F before ASCII.
        signed char ca = static_cast<signed char>(a[i]);
        signed char cb = static_cast<signed char>(b[i]);
        // Bytes that are already equal skip folding; only a differing pair is folded, so "Send"
        // against "SEND" differs at 'e' and 'E', which both fold to 'e'.
        if (ca != cb) {
            ca = static_cast<signed char>(toCLower(static_cast<unsigned char>(ca)));
            cb = static_cast<signed char>(toCLower(static_cast<unsigned char>(cb)));
            // As signed chars a byte such as 0xC7 is negative, so it sorts before 'A'.
            if (ca != cb) return ca < cb ? -1 : 1;
        }
        // Reached only when the two bytes are equal, so a 0 here means both texts ended together.
        if (ca == 0) return 0;
    }
}

std::vector<std::string> explode(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c != delimiter) {
            piece += c;
        } else if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

std::vector<std::string> explode(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    // Tracing "a,,b" with ",": a match at 1 gives "a" and start 2, a match at 2 gives "" and start
    // 3, and the tail gives "b".
    for (std::size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
    // A trailing delimiter leaves start equal to the size, so no empty last piece is added.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string string_replace(std::string text, const std::string& sought, const std::string& replacement, int all)
{
    if (sought.empty()) return text;
    // The next search starts after the inserted text: "aa" with "a" replaced by "aa" gives "aaa"
    // then "aaaa" and stops.
    for (std::size_t at = text.find(sought); at != std::string::npos; at = text.find(sought, at + replacement.size())) {
        text.replace(at, sought.size(), replacement);
        if (all == 0) break;
    }
    return text;
}

std::string string_extract(const std::string& text, const std::string& begin, const std::string& end, int fold,
                           int inclusive)
{
    // Folding is byte for byte, so positions found in the folded copy hold in the original.
    const std::string haystack = fold != 0 ? lower(text) : text;
    const std::string beginMarker = fold != 0 ? lower(begin) : begin;
    const std::string endMarker = fold != 0 ? lower(end) : end;

    const std::size_t beginAt = haystack.find(beginMarker);
    if (beginAt == std::string::npos) return std::string();
    const std::size_t afterBegin = beginAt + beginMarker.size();
    // An empty end marker stands for the end of the text, so the extract runs to the last byte.
    const std::size_t endAt = endMarker.empty() ? haystack.size() : haystack.find(endMarker, afterBegin);
    if (endAt == std::string::npos) return std::string();

    // The length spans from the begin marker through the end of the end marker.
    if (inclusive != 0) return text.substr(beginAt, endAt + endMarker.size() - beginAt);
    return text.substr(afterBegin, endAt - afterBegin);
}

unsigned str2ctrl(char* buffer, unsigned size, const std::string& text)
{
    if (buffer == nullptr || size == 0) return 0;
    unsigned stored = 0;
    // Stopping at size - 1 keeps one byte for the terminator written after the loop.
    for (std::size_t i = 0; i < text.size() && stored < size - 1; ++i) {
        char byte = text[i];
        // A caret that is the last character fails this test and is stored as a plain '^'.
        if (byte == '^' && i + 1 < text.size()) {
            const char next = text[++i];
            if (next == '0')
                byte = 0;
            else if (next != '^')
                byte = static_cast<char>(static_cast<unsigned char>(toCUpper(static_cast<unsigned char>(next))) - 64);
        }
        buffer[stored++] = byte;
    }
    // stored is at most size - 1 here, so the terminator always fits.
    buffer[stored] = 0;
    return stored;
}

// Byte 30 would be written "^^", which str2ctrl reads back as '^'; it is copied as it is, the
// one form str2ctrl turns back into 30.
std::string ctrl2str(const char* bytes, std::size_t count)
{
    std::string text;
    if (bytes == nullptr) return text;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '^') {
            // The caret is doubled before the control-byte test so that a literal '^' can never be
            // read back as the start of a caret pair.
            text += "^^";
        } else if (byte == 0) {
            text += "^0";
        } else if (byte < 32 && byte != 30) {
            text += '^';
            text += static_cast<char>(byte + 64);
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

std::string nullableField(std::string text, int nullWhenEmpty)
{
    // Only blanks are trimmed; tabs and other white space stay inside the quotes.
    text = alltrim(std::move(text), ' ');
    // NULL is returned without quotes, as an SQL keyword rather than a text.
    if (text.empty() && nullWhenEmpty != 0) return "NULL";
    // Doubling embedded quotes keeps any value a single literal, whatever it holds.
    return "'" + string_replace(std::move(text), "'", "''", 1) + "'";
}

std::string nullableField(long value, int nullWhenEmpty)
{
    return nullableField(stringfmt("%ld", value), nullWhenEmpty);
}

std::string nullableField(unsigned long value, int nullWhenEmpty)
{
    return nullableField(stringfmt("%lu", value), nullWhenEmpty);
}

std::string nullableField(double value, int nullWhenEmpty)
{
    // "%lf" gives six decimals, so 1.5 becomes '1.500000'.
    return nullableField(stringfmt("%lf", value), nullWhenEmpty);
}

std::string setFilePath(std::string file, std::string directory)
{
    // Backslashes are turned into slashes before the tests, so "C:\data" is recognised as
    // "C:/data".
    for (char& c : file)
        if (c == '\\') c = '/';
    const std::string name = upper(file);
    const bool standalone = name == "STDIN" || name == "STDOUT" || name == "STDERR" || file.empty() || file[0] == '.' ||
                            file[0] == '/' || (file.size() > 1 && file[1] == ':') || directory.empty();
    if (standalone) return file;
    for (char& c : directory)
        if (c == '\\') c = '/';
    // directory cannot be empty here, because an empty one returned above, so back() is valid.
    if (directory.back() != '/') directory += '/';
    return directory + file;
}

std::size_t bin2ascii(char* out, std::size_t outSize, const unsigned char* data, std::size_t length)
{
    if (out == nullptr || data == nullptr) return 0;
    std::size_t written = 0;
    unsigned value = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            // Each byte is read from bit 7 down to bit 0, so the six-bit groups follow the byte
            // order.
            value = (value << 1) | ((data[i] & bitmask[bit]) != 0 ? 1u : 0u);
            if (++bits == 6) {
                // The check comes before the write, so a full buffer stops the packing with
                // exactly outSize characters.
                if (written == outSize) return written;
                out[written++] = sixBitChar(value);
                value = 0;
                bits = 0;
            }
        }
    }
    // The leftover bits are moved to the top of a group: one byte 0xFF gives 63 ('z') and then 3
    // shifted left by 4, which is 48 ('k').
    if (bits > 0 && written < outSize) out[written++] = sixBitChar(value << (6 - bits));
    return written;
}

std::size_t ascii2bin(unsigned char* out, std::size_t outSize, const char* text, std::size_t length)
{
    if (out == nullptr || text == nullptr || outSize == 0) return 0;
    std::size_t complete = 0;
    int bit = 7; // next bit to fill in out[complete]
    // Bits are only ever ORed in, so each output byte is cleared before its first bit arrives.
    out[0] = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int value = sixBitValue(static_cast<unsigned char>(text[i]));
        if (value < 0) break;
        for (int b = 5; b >= 0; --b) {
            if ((value & bitmask[b]) != 0) out[complete] |= bitmask[bit];
            if (--bit >= 0) continue;
            bit = 7;
            ++complete;
            // Returning here keeps out[outSize] from being cleared or written.
            if (complete == outSize) return complete;
            out[complete] = 0;
        }
    }
    return complete;
}

bool listHolds(const std::string& list, const std::string& item)
{
    std::string entry;
    // The blank added at the end closes the last entry, so it is compared too.
    for (const char c : list + " ") {
        if (c == ' ' || c == ',' || c == '\t') {
            // Entries are compared only when non-empty, so an empty item matches nothing even in a
            // list with doubled separators.
            if (!entry.empty() && entry == item) return true;
            entry.clear();
        } else {
            entry += c;
        }
    }
    return false;
}
