// driver/codepage.cpp -- the code page 850 table and the conversions to and from UTF-8.
#include "driver/codepage.h"

namespace {

// The characters of bytes 0x80-0xFF of code page 850; bytes below 0x80 are ASCII.
const char32_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, // 0xC8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, // 0xE8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8, // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0, // 0xF8
};

const char kUnmappable = ' ';

// Up to the first zero byte: a std::string may carry one, and the texts end there.
std::string upToZero(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The code page 850 byte of c, or the blank when the code page lacks it.
char cp850Byte(char32_t c)
{
    if (c < 0x80) return static_cast<char>(c);
    for (int i = 0; i < 128; ++i)
        if (kCp850High[i] == c) return static_cast<char>(0x80 + i);
    return kUnmappable;
}

// What a lead byte announces: the sequence's length, the smallest character that needs that
// length (anything smaller is an overlong form) and the lead's own bits. Length 0: the byte
// cannot start a character (a continuation byte, 0xC0, 0xC1, or 0xF5 and above).
struct Utf8Lead {
    size_t length;
    char32_t minimum;
    char32_t bits;
};

Utf8Lead readLead(unsigned char lead)
{
    if (lead < 0x80) return {1, 0, lead};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, char32_t(lead & 0x1F)};
    if (lead >= 0xE0 && lead <= 0xEF) return {3, 0x800, char32_t(lead & 0x0F)};
    if (lead >= 0xF0 && lead <= 0xF4) return {4, 0x10000, char32_t(lead & 0x07)};
    return {0, 0, 0};
}

bool isScalarValue(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Decodes the character starting at text[pos]. On success stores it in c, advances pos past it
// and returns true. On an invalid sequence returns false with pos past the offending lead byte and
// every continuation byte that follows it, so one bad sequence costs one blank and a valid
// character after it is never swallowed.
bool decodeUtf8(const std::string& text, size_t& pos, char32_t& c)
{
    const Utf8Lead lead = readLead(static_cast<unsigned char>(text[pos]));
    c = lead.bits;
    size_t next = pos + 1;
    bool valid = lead.length != 0;
    for (size_t i = 1; valid && i < lead.length; ++i, ++next) {
        valid = next < text.size() && isContinuation(static_cast<unsigned char>(text[next]));
        if (valid) c = (c << 6) | (static_cast<unsigned char>(text[next]) & 0x3F);
    }
    if (valid && c >= lead.minimum && isScalarValue(c)) {
        pos = next;
        return true;
    }
    ++pos;
    while (pos < text.size() && isContinuation(static_cast<unsigned char>(text[pos]))) ++pos;
    return false;
}

} // namespace

std::string cp850ToUtf8(const std::string& text)
{
    const std::string in = upToZero(text);
    std::string out;
    out.reserve(in.size() * 2);
    for (unsigned char b : in) appendUtf8(out, b < 0x80 ? char32_t(b) : kCp850High[b - 0x80]);
    return out;
}

std::string utf8ToCp850(const std::string& text)
{
    const std::string in = upToZero(text);
    std::string out;
    out.reserve(in.size());
    size_t pos = 0;
    while (pos < in.size()) {
        char32_t c = 0;
        out += decodeUtf8(in, pos, c) ? cp850Byte(c) : kUnmappable;
    }
    return out;
}
