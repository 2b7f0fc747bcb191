// relay/string_utils/time_utils.h -- local-time stamps and their parsing. "Now" is relayclock::now();
// local time is converted with localtime_r, so these are safe on any thread.
#pragma once

#include <ctime>
#include <string>

// The local time of t (0 = now) as text. With a format, the year, month (1-12), day, hour, minute
// and second are printed through it as six ints ("%04d%02d%02d%02d%02d%02d" is the dump-file
// stamp). Without one: "YYYY-MM-DD" at exact midnight, else "YYYY-MM-DD hh:mm:ss". At most 63
// characters (a longer result is cut); "" when printing fails.
std::string timestampStr(long t = 0, const char* format = nullptr);

// strftime of the local time of t (0 = now) with format (null = "%Y%m%d%H%M%S"), then for
// zoneMode 1 the UTC offset as "+hhmm"/"-hhmm" (minutes only "30" or "00"), for zoneMode 2 the
// zone name; other modes add nothing.
std::string timestampString(long t, const char* format, int zoneMode);

// Reads "YYYYMMDD[hh[mm[ss]]]" as local time, ignoring every ' ', '-' and ':'. Returns seconds
// since the epoch, or 0 when what remains is not 8, 10, 12 or 14 decimal digits.
time_t strToTime(const std::string& text);
