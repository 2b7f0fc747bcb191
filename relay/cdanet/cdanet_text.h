// relay/cdanet/cdanet_text.h -- small text helpers of the CDAnet engine: number reading in the manner
// of scanf's "%d" (never overflowing), trimming, case folding and id comparison. The trimming helpers
// return views into the text they are given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace cdanet_text {

// Reads a decimal number as scanf("%d") would: leading white space skipped, an optional sign, at
// least one digit, trailing characters ignored. Values beyond the int range saturate. False when no
// number is there.
bool scanAnyInt(std::string_view text, int* out);
inline bool scanInt(std::string_view text, int* out)
{
    // The usual text, a few digits (nine cannot overflow), is read here.
    if (text.empty() || text.size() > 9 || text[0] < '0' || text[0] > '9') return scanAnyInt(text, out);
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}
// The same without the int limit (saturating at the int64 range).
bool scanInt64(std::string_view text, int64_t* out);

// ASCII letters folded to lower case, every other byte as it is.
inline unsigned char foldLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// White space as the C library's isspace sees it in the "C" locale.
inline bool isSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// How many of the bytes of `word` (as loaded from memory) at its end in memory are zero; `word`
// is not 0.
template <class Word>
inline size_t zeroBytesAtEnd(Word word)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<size_t>(__builtin_ctzll(word) / 8);
#else
    return static_cast<size_t>((__builtin_clzll(word) - (64 - 8 * sizeof(Word))) / 8);
#endif
}

// Text without its trailing blanks (only ' ').
inline std::string_view withoutTrailingBlanks(std::string_view text)
{
    // Fields are padded with blanks: eight, then four bytes at a time, from the end.
    size_t end = text.size();
    while (end >= 8) {
        uint64_t eight = 0;
        std::memcpy(&eight, text.data() + end - 8, sizeof eight);
        const uint64_t differs = eight ^ 0x2020202020202020ULL;
        if (differs != 0) return text.substr(0, end - zeroBytesAtEnd(differs));
        end -= 8;
    }
    if (end >= 4) {
        uint32_t four = 0;
        std::memcpy(&four, text.data() + end - 4, sizeof four);
        const uint32_t differs = four ^ 0x20202020U;
        if (differs != 0) return text.substr(0, end - zeroBytesAtEnd(differs));
        end -= 4;
    }
    while (end > 0 && text[end - 1] == ' ') --end;
    return text.substr(0, end);
}

// Text without trailing white space (blank, tab, line feed, carriage return, vertical tab, form feed).
inline std::string_view rtrimSpace(std::string_view text)
{
    size_t end = withoutTrailingBlanks(text).size();
    while (end > 0 && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(0, end);
}
// Text without white space at either end.
std::string_view trimBoth(std::string_view text);
// Text without its leading '0' characters.
inline std::string_view withoutLeadingZeros(std::string_view text)
{
    size_t first = 0;
    while (first < text.size() && text[first] == '0') ++first;
    return text.substr(first);
}
// True when the text is empty or holds only '0' characters.
inline bool isEmptyOrZeros(std::string_view text)
{
    return withoutLeadingZeros(text).empty();
}
// True when the text holds nothing but blanks and '0' characters: a field of any type left unset.
inline bool isBlankOrZeros(std::string_view text)
{
    return text.find_first_not_of(" 0") == std::string_view::npos;
}

std::string upperAscii(std::string text);
std::string lowerAscii(std::string text);
bool equalsNoCase(const char* a, const char* b);
bool equalsNoCase(std::string_view a, std::string_view b);
// -1, 0 or 1 comparing two ids with ASCII letters folded to lower case.
int compareIds(const char* a, const char* b);

} // namespace cdanet_text
