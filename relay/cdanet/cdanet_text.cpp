// relay/cdanet/cdanet_text.cpp -- text helpers of the CDAnet engine.
#include "relay/cdanet/cdanet_text.h"

#include <climits>

namespace cdanet_text {
namespace {

bool isScanSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

unsigned char foldLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

} // namespace

bool scanInt64(const std::string& text, int64_t* out)
{
    size_t i = 0;
    while (i < text.size() && isScanSpace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    // Accumulate as a negative number so that INT64_MIN is reachable; saturate instead of overflowing.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value < (INT64_MIN + digit) / 10) {
            value = INT64_MIN;
            continue;
        }
        value = value * 10 - digit;
    }
    if (!negative) value = value == INT64_MIN ? INT64_MAX : -value;
    *out = value;
    return true;
}

bool scanInt(const std::string& text, int* out)
{
    int64_t value = 0;
    if (!scanInt64(text, &value)) return false;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    *out = static_cast<int>(value);
    return true;
}

std::string rtrimSpace(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && isScanSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(0, end);
}

std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return text;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text) c = static_cast<char>(foldLower(static_cast<unsigned char>(c)));
    return text;
}

bool equalsNoCase(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return compareIds(a, b) == 0;
}

int compareIds(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const unsigned char ca = foldLower(static_cast<unsigned char>(*a));
        const unsigned char cb = foldLower(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

} // namespace cdanet_text
