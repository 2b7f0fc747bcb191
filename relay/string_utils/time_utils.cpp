// relay/string_utils/time_utils.cpp -- local-time stamps and their parsing.
#include "relay/string_utils/time_utils.h"

#include <cstdio>
#include <cstdlib>

#include "relay/string_utils/clock.h"

namespace {

// Buffer sizes of the stamps: timestampStr holds at most 63 characters, timestampString's
// strftime part at most 127.
constexpr std::size_t kStampBufferSize = 64;
constexpr std::size_t kStrftimeBufferSize = 128;

// Local broken-down time of t, 0 meaning now. False when the time cannot be represented.
bool localTimeOf(long t, struct tm& local)
{
    const time_t when = t == 0 ? relayclock::now() : static_cast<time_t>(t);
    return localtime_r(&when, &local) != nullptr;
}

// "+hhmm" or "-hhmm" for the zone offset in force in local; minutes are "30" for an offset of
// exactly half an hour past the hour and "00" otherwise.
std::string zoneOffset(const struct tm& local)
{
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[24];
    std::snprintf(text, sizeof text, "%c%02d%s", offset < 0 ? '-' : '+', static_cast<int>(magnitude / 3600),
                  magnitude % 3600 == 1800 ? "30" : "00");
    return text;
}

} // namespace

std::string timestampStr(long t, const char* format)
{
    struct tm local {};
    if (!localTimeOf(t, local)) return std::string();
    const int year = local.tm_year + 1900, month = local.tm_mon + 1;
    char buffer[kStampBufferSize];
    int n;
    if (format != nullptr) {
        n = std::snprintf(buffer, sizeof buffer, format, year, month, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
    } else if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0) {
        n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, local.tm_mday);
    } else {
        n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, local.tm_mday,
                          local.tm_hour, local.tm_min, local.tm_sec);
    }
    return n < 0 ? std::string() : std::string(buffer);
}

std::string timestampString(long t, const char* format, int zoneMode)
{
    struct tm local {};
    if (!localTimeOf(t, local)) return std::string();
    char buffer[kStrftimeBufferSize];
    // strftime returns 0 both for an empty result and when the result does not fit.
    if (std::strftime(buffer, sizeof buffer, format != nullptr ? format : "%Y%m%d%H%M%S", &local) == 0)
        buffer[0] = 0;
    std::string stamp(buffer);
    if (zoneMode == 1) {
        stamp += zoneOffset(local);
    } else if (zoneMode == 2 && std::strftime(buffer, sizeof buffer, "%Z", &local) != 0) {
        stamp += buffer;
    }
    return stamp;
}

time_t strToTime(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == ':') continue;
        if (c < '0' || c > '9') return 0;
        digits += c;
    }
    if (digits.size() != 8 && digits.size() != 10 && digits.size() != 12 && digits.size() != 14) return 0;
    digits.resize(14, '0');

    auto field = [&digits](std::size_t at, std::size_t width) { return std::atoi(digits.substr(at, width).c_str()); };
    struct tm local {};
    local.tm_year = field(0, 4) - 1900;
    local.tm_mon = field(4, 2) - 1;
    local.tm_mday = field(6, 2);
    local.tm_hour = field(8, 2);
    local.tm_min = field(10, 2);
    local.tm_sec = field(12, 2);
    local.tm_isdst = -1;  // let the library decide whether daylight-saving time applies
    const time_t t = std::mktime(&local);
    return t == static_cast<time_t>(-1) ? 0 : t;
}
