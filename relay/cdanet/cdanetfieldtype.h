// relay/cdanet/cdanetfieldtype.h -- CDAnetFieldType: the value class of a CDAnet field, read once from
// its type text ("N", "AN", "%AAN", ...), with the character check of that class.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

// Byte tests of the CDAnet value classes, eight bytes at a time where the class is a range.
namespace cdanet_chars {

// Character classes, one bit each; kClassesOf[byte] holds every class the byte belongs to.
enum : uint8_t {
    DIGIT = 1,        // 0-9
    ALPHA = 2,        // letters, '-', apostrophe, ',', blank, '.'
    PRINTABLE = 4,    // 32-126
    ALPHA_EXT = 8,    // ALPHA plus '(', ')', '#', '/' and 0x80-0xFF
    NOT_CONTROL = 16, // all but 0-31 and 127
};

constexpr bool isLetter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool isAlphaPunctuation(int c)
{
    return c == '-' || c == '\'' || c == ',' || c == ' ' || c == '.';
}

constexpr std::array<uint8_t, 256> classTable()
{
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        uint8_t classes = 0;
        if (c >= '0' && c <= '9') classes |= DIGIT;
        if (isLetter(c) || isAlphaPunctuation(c)) classes |= ALPHA | ALPHA_EXT;
        if (c == '(' || c == ')' || c == '#' || c == '/' || c >= 0x80) classes |= ALPHA_EXT;
        if (c >= 32 && c <= 126) classes |= PRINTABLE;
        if (c >= 32 && c != 127) classes |= NOT_CONTROL;
        table[static_cast<size_t>(c)] = classes;
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> kClassesOf = classTable();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t load8(const char* p)
{
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline uint64_t load4(const char* p)
{
    uint32_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
// Some byte of x is below n (n at most 128).
constexpr bool anyBelow(uint64_t x, unsigned n)
{
    return ((x - kOnes * n) & ~x & kHighBits) != 0;
}
// Some byte of x is above n (n at most 127).
constexpr bool anyAbove(uint64_t x, unsigned n)
{
    return (((x + kOnes * (127 - n)) | x) & kHighBits) != 0;
}
// The same for the four bytes of a load4: the upper bytes read as lo, which passes every test here.
constexpr uint64_t fillAbove4(uint64_t x, unsigned lo)
{
    return x | (kOnes * lo) << 32;
}

inline bool allIn(std::string_view value, uint8_t classes)
{
    for (const char c : value)
        if ((kClassesOf[static_cast<unsigned char>(c)] & classes) == 0) return false;
    return true;
}

// Every byte lies in lo..hi (both below 128). Bytes are taken in windows of eight (or four), the
// last window overlapping the one before it.
inline bool allWithin(std::string_view value, unsigned lo, unsigned hi, uint8_t classes)
{
    const char* p = value.data();
    const size_t n = value.size();
    const auto outside = [lo, hi](uint64_t x) { return anyBelow(x, lo) || anyAbove(x, hi); };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (outside(load8(p + i))) return false;
        return !outside(load8(p + n - 8));
    }
    if (n >= 4) return !outside(fillAbove4(load4(p), lo)) && !outside(fillAbove4(load4(p + n - 4), lo));
    return allIn(value, classes);
}

inline bool allDigits(std::string_view value)
{
    return allWithin(value, '0', '9', DIGIT);
}
// Every byte is '0' (true for the empty text); digits only.
inline bool allZeroDigits(std::string_view value)
{
    for (size_t i = 0; i < value.size() && i < 3; ++i)
        if (value[i] != '0') return false;
    return value.size() <= 3 || allWithin(value, '0', '0', DIGIT);
}
inline bool allPrintable(std::string_view value)
{
    return allWithin(value, 32, 126, PRINTABLE);
}

// No byte is a control character (0-31 or 127).
inline bool noControl(std::string_view value)
{
    const char* p = value.data();
    const size_t n = value.size();
    const auto control = [](uint64_t x) { return anyBelow(x, 32) || anyBelow(x ^ (kOnes * 127), 1); };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (control(load8(p + i))) return false;
        return !control(load8(p + n - 8));
    }
    return allIn(value, NOT_CONTROL);
}

} // namespace cdanet_chars

// A field's value class. The dictionaries give it as text compared without regard to case; this
// class reads that text once (a dictionary's index keeps one per row) so that checking a value is a
// walk over a character-class table. A plain value, cheap to copy; a pattern type keeps a pointer to
// its type text, which is static dictionary data.
class CDAnetFieldType {
public:
    enum Kind : uint8_t {
        NUMBER,                // "N": digits
        AMOUNT,                // "D": digits, an amount without a decimal point
        ALPHA,                 // "A": letters, '-', apostrophe, ',', blank, '.'
        ALPHANUMERIC,          // "AN": bytes 32-126
        ALPHA_EXTENDED,        // "AE": as "A" plus '(', ')', '#', '/' and bytes 0x80-0xFF
        ALPHANUMERIC_EXTENDED, // "AEN": every byte but 0-31 and 127
        PATTERN,               // "%" and one class letter per position, such as "%AAN"
        UNCHECKED,             // no type text, or one that is none of the above
    };

    // The class of a type text; nullptr and unknown texts are UNCHECKED.
    static CDAnetFieldType of(const char* typeText);

    Kind kind() const { return m_kind; }
    // Numbers and amounts are right-aligned with '0'; every other class is text.
    bool isNumeric() const { return m_kind == NUMBER || m_kind == AMOUNT; }
    // True when every character passes the class (a pattern checks the positions it names).
    [[gnu::always_inline]] bool accepts(std::string_view value) const
    {
        switch (m_kind) {
        case NUMBER:
        case AMOUNT:
            return cdanet_chars::allDigits(value);
        case ALPHANUMERIC:
            return cdanet_chars::allPrintable(value);
        case ALPHANUMERIC_EXTENDED:
            return cdanet_chars::noControl(value);
        case ALPHA:
        case ALPHA_EXTENDED:
            return cdanet_chars::allIn(value, m_classes);
        case PATTERN:
            return acceptsPattern(value);
        default:
            return true;
        }
    }

private:
    CDAnetFieldType(Kind kind, uint8_t classes, const char* pattern)
        : m_kind(kind), m_classes(classes), m_pattern(pattern)
    {
    }
    bool acceptsPattern(std::string_view value) const;

    Kind m_kind;
    uint8_t m_classes;     // the character classes a value's bytes must belong to
    const char* m_pattern; // the type text of a PATTERN, else nullptr
};
