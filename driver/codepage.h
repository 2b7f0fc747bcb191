// driver/codepage.h -- conversion between IBM code page 850 (CDAnet messages and batch files) and
// UTF-8 (JSON and SOAP traffic).
#pragma once

#include <string>

// The text up to its first zero byte, from code page 850 to UTF-8. Every byte has a character, so
// nothing is lost: bytes below 0x80 stay as they are, each other byte becomes its character's
// two or three UTF-8 bytes. Reentrant.
std::string cp850ToUtf8(const std::string& text);

// The text up to its first zero byte, from UTF-8 to code page 850, one byte per character so that
// fixed-width fields keep their width. A character code page 850 lacks (the euro sign, say) becomes
// one blank, and so does each invalid sequence: a byte that cannot start a character, an overlong
// form, a surrogate, a value above U+10FFFF or a sequence cut short, together with the
// continuation bytes that follow it. Reentrant.
std::string utf8ToCp850(const std::string& text);

// Appends c's UTF-8 bytes to out: one to four (a value above U+10FFFF keeps its low 21 bits). Inline:
// the conversions call it once a character.
inline void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
