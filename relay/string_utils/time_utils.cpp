// relay/string_utils/time_utils.cpp -- local-time stamps and their parsing.
#include "relay/string_utils/time_utils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "relay/string_utils/clock.h"

namespace {

// Buffer sizes of the stamps: timestampStr holds at most 63 characters, timestampString's
// strftime part at most 127.
constexpr std::size_t kStampBufferSize = 64;
constexpr std::size_t kStrftimeBufferSize = 128;
// Widest field of a caller's stamp format: wider ones are printed this wide (the stamp is cut
// long before).
constexpr std::size_t kMaxFieldWidth = 4096;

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
    // NOLINTNEXTLINE(cert-err33-c): the zone fits
    std::snprintf(text, sizeof text, "%c%02d%s", offset < 0 ? '-' : '+', static_cast<int>(magnitude / 3600),
                  magnitude % 3600 == 1800 ? "30" : "00");
    return text;
}

// The fields of a stamp, in the order a caller's format takes them.
struct StampFields {
    int values[6];
};

// Appends value printed as "%0<width>d" (zeroPad) or "%<width>d".
void appendField(std::string& out, int value, bool zeroPad, std::size_t width)
{
    const std::string digits = std::to_string(value < 0 ? -static_cast<long>(value) : value);
    const std::string sign = value < 0 ? "-" : "";
    const std::size_t used = sign.size() + digits.size();
    const std::size_t pad = width > used ? width - used : 0;
    if (zeroPad)
        out += sign + std::string(pad, '0') + digits;
    else
        out += std::string(pad, ' ') + sign + digits;
}

// A caller's stamp format printed with the six fields, without handing the format to printf: only
// "%d" with an optional '0' flag and width, and "%%", are understood; any other conversion, or a
// seventh field, makes the stamp fail. Stops once out is longer than limit.
bool printStamp(const char* format, const StampFields& fields, std::size_t limit, std::string& out)
{
    std::size_t next = 0;
    for (const char* p = format; *p != '\0' && out.size() <= limit; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (*++p == '%') {
            out += '%';
            continue;
        }
        const bool zeroPad = *p == '0';
        std::size_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(*p - '0'), kMaxFieldWidth);
        if (*p != 'd' || next == 6) return false;
        appendField(out, fields.values[next++], zeroPad, width);
    }
    return true;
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
        const StampFields fields{{year, month, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec}};
        std::string stamp;
        if (!printStamp(format, fields, kStampBufferSize - 1, stamp)) return std::string();
        return stamp.substr(0, kStampBufferSize - 1);
    }
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0) {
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
    // strftime returns 0 both for an empty result and when the result does not fit. It reads no
    // arguments but the broken-down time, so the caller's format cannot make it read anything else:
    // the one format not checked at compile time in the daemon.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (std::strftime(buffer, sizeof buffer, format != nullptr ? format : "%Y%m%d%H%M%S", &local) == 0) buffer[0] = 0;
#pragma GCC diagnostic pop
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

    // NOLINTNEXTLINE(cert-err34-c): digits only, checked above
    auto field = [&digits](std::size_t at, std::size_t width) { return std::atoi(digits.substr(at, width).c_str()); };
    struct tm local {};
    local.tm_year = field(0, 4) - 1900;
    local.tm_mon = field(4, 2) - 1;
    local.tm_mday = field(6, 2);
    local.tm_hour = field(8, 2);
    local.tm_min = field(10, 2);
    local.tm_sec = field(12, 2);
    local.tm_isdst = -1; // let the library decide whether daylight-saving time applies
    const time_t t = std::mktime(&local);
    return t == static_cast<time_t>(-1) ? 0 : t;
}
