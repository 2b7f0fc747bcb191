// relay/cdanet/cdanet_text.h -- small text helpers of the CDAnet engine: number reading in the manner
// of scanf's "%d" (never overflowing), trimming, case folding and id comparison.
#pragma once

#include <cstdint>
#include <string>

namespace cdanet_text {

// Reads a decimal number as scanf("%d") would: leading white space skipped, an optional sign, at
// least one digit, trailing characters ignored. Values beyond the int range saturate. False when no
// number is there.
bool scanInt(const std::string& text, int* out);
// The same without the int limit (saturating at the int64 range).
bool scanInt64(const std::string& text, int64_t* out);

// Text without trailing white space (blank, tab, line feed, carriage return, vertical tab, form feed).
std::string rtrimSpace(const std::string& text);
std::string upperAscii(std::string text);
std::string lowerAscii(std::string text);
bool equalsNoCase(const char* a, const char* b);
// -1, 0 or 1 comparing two ids with ASCII letters folded to lower case.
int compareIds(const char* a, const char* b);

} // namespace cdanet_text
