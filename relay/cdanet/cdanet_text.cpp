// relay/cdanet/cdanet_text.cpp -- text helpers of the CDAnet engine.
#include "relay/cdanet/cdanet_text.h"

#include <climits>

namespace cdanet_text {
bool scanInt64(std::string_view text, int64_t* out)
{
    // Most numbers are a few digits and nothing else: up to 18 digits cannot overflow.
    if (!text.empty() && text.size() <= 18 && text[0] >= '0' && text[0] <= '9') {
        int64_t value = 0;
        size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
        *out = value;
        return true;
    }
    size_t i = 0;
    while (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // After blanks and a sign at least one digit must follow, so "  -x" and "" both return false.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    // Accumulate as a negative number so that INT64_MIN is reachable; saturate instead of overflowing.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // value * 10 - digit would fall below INT64_MIN exactly when value < (INT64_MIN + digit) /
        // 10; the loop then keeps INT64_MIN and consumes the remaining digits.
        if (value < (INT64_MIN + digit) / 10) {
            value = INT64_MIN;
            continue;
        }
        value = value * 10 - digit;
    }
    // -INT64_MIN cannot be represented, so a saturated positive number becomes INT64_MAX, while
    // "-9223372036854775808" stays INT64_MIN exactly.
    if (!negative) value = value == INT64_MIN ? INT64_MAX : -value;
    *out = value;
    return true;
}

bool scanAnyInt(std::string_view text, int* out)
{
    int64_t value = 0;
    if (!scanInt64(text, &value)) return false;
    // Clamping makes "99999999999" read as INT_MAX rather than wrapping.
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    *out = static_cast<int>(value);
    return true;
}

std::string_view trimBoth(std::string_view text)
{
    text = rtrimSpace(text);
    size_t first = 0;
    while (first < text.size() && isSpace(static_cast<unsigned char>(text[first]))) ++first;
    return text.substr(first);
}

std::string upperAscii(std::string text)
{
    // Only 'a' to 'z' change; bytes of 128 and above are left as they are.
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
    // Null equals only null; otherwise the ids are compared with ASCII case folded.
    if (a == nullptr || b == nullptr) return a == b;
    return compareIds(a, b) == 0;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldLower(static_cast<unsigned char>(a[i])) != foldLower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

int compareIds(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const unsigned char ca = foldLower(static_cast<unsigned char>(*a));
        const unsigned char cb = foldLower(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        // ca equals cb here, so a zero byte means both texts have ended together.
        if (ca == 0) return 0;
    }
}

} // namespace cdanet_text
