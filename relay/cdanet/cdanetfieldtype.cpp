// relay/cdanet/cdanetfieldtype.cpp -- the CDAnet value classes and their character table.
#include "relay/cdanet/cdanetfieldtype.h"

#include <cstring>
#include <strings.h>

using namespace cdanet_chars;

CDAnetFieldType CDAnetFieldType::of(const char* typeText)
{
    if (typeText == nullptr) return {UNCHECKED, 0, nullptr};
    if (typeText[0] == '%') return {PATTERN, 0, typeText};
    if (strcasecmp(typeText, "N") == 0) return {NUMBER, DIGIT, nullptr};
    if (strcasecmp(typeText, "D") == 0) return {AMOUNT, DIGIT, nullptr};
    if (strcasecmp(typeText, "A") == 0) return {ALPHA, ALPHA, nullptr};
    if (strcasecmp(typeText, "AN") == 0) return {ALPHANUMERIC, PRINTABLE, nullptr};
    if (strcasecmp(typeText, "AE") == 0) return {ALPHA_EXTENDED, ALPHA_EXT, nullptr};
    if (strcasecmp(typeText, "AEN") == 0) return {ALPHANUMERIC_EXTENDED, NOT_CONTROL, nullptr};
    return {UNCHECKED, 0, nullptr};
}

// Position i is checked against the letter i+1 of the pattern: 'N' or 'D' a digit, 'A' as ALPHA,
// 'E' anything but a control character; other letters and positions beyond the pattern pass.
bool CDAnetFieldType::acceptsPattern(std::string_view value) const
{
    const size_t positions = std::strlen(m_pattern) - 1;
    for (size_t i = 0; i < value.size() && i < positions; ++i) {
        uint8_t classes = 0;
        switch (m_pattern[i + 1]) {
        case 'N':
        case 'n':
        case 'D':
        case 'd':
            classes = DIGIT;
            break;
        case 'A':
        case 'a':
            classes = ALPHA;
            break;
        case 'E':
        case 'e':
            classes = NOT_CONTROL;
            break;
        default:
            continue; // another letter checks nothing
        }
        if ((kClassesOf[static_cast<unsigned char>(value[i])] & classes) == 0) return false;
    }
    return true;
}
