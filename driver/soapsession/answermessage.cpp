// driver/soapsession/answermessage.cpp -- the NUL check of an insurer's SOAP message.
#include "driver/soapsession/answermessage.h"

namespace {

// The characters gSOAP reads after a reference's '&' at most, its ';' not counted.
constexpr size_t kReferenceWindow = 7;

bool isDigit(char c, bool hexadecimal)
{
    const char lower = static_cast<char>(c | 0x20);
    return (c >= '0' && c <= '9') || (hexadecimal && lower >= 'a' && lower <= 'f');
}

// reference: what follows an '&' up to its ';' or the window's end. Only a numeric one ('#') has a
// number; it reads as 0 when the digits that start its number are all zeros, or there are none.
bool readsAsZero(std::string_view reference)
{
    if (reference.empty() || reference.front() != '#') return false;
    const bool hexadecimal = reference.size() > 1 && (reference[1] == 'x' || reference[1] == 'X');
    for (const char c : reference.substr(hexadecimal ? 2 : 1)) {
        if (!isDigit(c, hexadecimal)) break;
        if (c != '0') return false;
    }
    return true;
}

} // namespace

bool holdsNulCharacter(std::string_view message)
{
    if (message.find('\0') != std::string_view::npos) return true;
    for (size_t at = message.find('&'); at != std::string_view::npos; at = message.find('&', at + 1)) {
        std::string_view reference = message.substr(at + 1, kReferenceWindow);
        reference = reference.substr(0, reference.find(';'));
        if (readsAsZero(reference)) return true;
    }
    return false;
}
