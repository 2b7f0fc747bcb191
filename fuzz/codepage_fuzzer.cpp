// fuzz/codepage_fuzzer.cpp -- libFuzzer target for the code-page conversion: any bytes read both as
// code page 850 text and as UTF-8 text. Towards UTF-8 the result must be what the C library's own
// IBM850 converter gives, and must come back byte for byte; towards code page 850 every character
// or invalid sequence gives exactly one byte, and the result comes back unchanged through UTF-8.
#include "driver/codepage.h"

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The C library's converter from code page 850 to UTF-8, kept for the whole run.
iconv_t g_reference = reinterpret_cast<iconv_t>(-1);

std::string referenceUtf8(const std::string& cp850)
{
    std::string out(cp850.size() * 3, '\0');
    char* in = const_cast<char*>(cp850.data());
    size_t inLeft = cp850.size();
    char* outPtr = &out[0];
    size_t outLeft = out.size();
    iconv(g_reference, nullptr, nullptr, nullptr, nullptr);
    if (iconv(g_reference, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) std::abort();
    out.resize(out.size() - outLeft);
    return out;
}

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isWellFormedUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80)
            n = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            n = 1;
        else if (b == 0xE0) {
            n = 2;
            lo = 0xA0;
        } else if (b >= 0xE1 && b <= 0xEC)
            n = 2;
        else if (b == 0xED) {
            n = 2;
            hi = 0x9F;
        } else if (b >= 0xEE && b <= 0xEF)
            n = 2;
        else if (b == 0xF0) {
            n = 3;
            lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3)
            n = 3;
        else if (b == 0xF4) {
            n = 3;
            hi = 0x8F;
        } else
            return false;
        if (n > 0 && i + n >= text.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

// Number of characters of well-formed UTF-8 text: the bytes that are no continuation bytes.
size_t countCharacters(const std::string& text)
{
    size_t characters = 0;
    for (unsigned char b : text)
        if ((b & 0xC0) != 0x80) ++characters;
    return characters;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_reference = iconv_open("UTF-8", "IBM850");
    if (g_reference == reinterpret_cast<iconv_t>(-1)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));

    // Code page 850 to UTF-8: the reference's bytes, well-formed, and back unchanged.
    const std::string utf8 = cp850ToUtf8(bytes);
    if (utf8 != referenceUtf8(text)) std::abort();
    if (!isWellFormedUtf8(utf8)) std::abort();
    if (utf8ToCp850(utf8) != text) std::abort();

    // UTF-8 to code page 850: one byte per character or invalid sequence, never a zero byte, and
    // stable through a second round.
    const std::string cp850 = utf8ToCp850(bytes);
    if (cp850.find('\0') != std::string::npos) std::abort();
    if (isWellFormedUtf8(text) && cp850.size() != countCharacters(text)) std::abort();
    if (cp850.size() > text.size()) std::abort();
    if (utf8ToCp850(cp850ToUtf8(cp850)) != cp850) std::abort();
    // Text that is well-formed and holds only code page 850 characters comes back unchanged.
    if (isWellFormedUtf8(text) && cp850.find(' ') == std::string::npos && cp850ToUtf8(cp850) != text) std::abort();
    return 0;
}
