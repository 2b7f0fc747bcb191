// tests/relay/string_utils/time_utils_test.cpp -- local-time stamps and their parsing, under
// fixed time zones (POSIX TZ rules, no zone database needed) and a pinned clock.
#include "relay/string_utils/time_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "relay/string_utils/clock.h"

namespace {

// The value is an exact multiple of 86400 seconds, so under UTC0 it falls on 00:00:00. The
// date-only stamp cases depend on this.
constexpr long kMidnightUtc = 1709596800;     // 2024-03-05 00:00:00 UTC
// Under EST5EDT this instant is in standard time, so local time reads 12 - 5 = 07:00.
constexpr long kJanuaryNoonUtc = 1705320000;  // 2024-01-15 12:00:00 UTC
// Under EDT (UTC-4) this instant is local midnight on 2024-07-01, so "20240701" parses back to
// exactly this value.
constexpr long kJulyFirst4amUtc = 1719806400; // 2024-07-01 04:00:00 UTC

// Sets TZ for one test and puts the previous value back afterwards.
class LocalZone {
public:
    // The old TZ text is copied into m_oldZone before setenv, because a later setenv may overwrite
    // the string that getenv returned. tzset makes the C library re-read TZ so that localtime and
    // mktime use the new zone.
    explicit LocalZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        if (m_hadZone) m_oldZone = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the previous TZ text, or removes TZ if it was absent, then calls tzset again so
    // that later tests see the original zone.
    ~LocalZone()
    {
        if (m_hadZone)
            ::setenv("TZ", m_oldZone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is deleted so that two objects can never both restore TZ when destroyed.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    // Tells an absent TZ apart from one that was set, which m_oldZone alone cannot do.
    bool m_hadZone = false;
    std::string m_oldZone;
};

// ---- timestampStr ------------------------------------------------------------------------------

struct StampCase {
    // The instantiation lambda uses this as the test name suffix, so it may hold only letters,
    // digits and underscores.
    const char* name;
    // A POSIX TZ rule whose sign is inverted: "IST-5:30" means 5h30 east of UTC.
    const char* zone;
    long time;
    // Null selects the default stamp form.
    const char* format;
    std::string expected;
};

// Per these cases, the format gets up to six int fields in the order year, month, day, hour,
// minute, second. For example, kMidnightUtc + 3723 is 01:02:03, giving "20240305010203", and
// "%6d/%d" gives "  2024/3". The result is cut at 63 characters, and a '-' flag, a %s or a seventh
// conversion gives an empty string. kMidnightUtc - 19800 is 18:30 UTC on the 4th but 00:00 on the
// 5th in IST, so the date-only form follows local midnight.
const StampCase kStampCases[] = {
    {"midnight_gives_date_only", "UTC0", kMidnightUtc, nullptr, "2024-03-05"},
    {"one_second_later_full_form", "UTC0", kMidnightUtc + 1, nullptr, "2024-03-05 00:00:01"},
    {"one_second_earlier", "UTC0", kMidnightUtc - 1, nullptr, "2024-03-04 23:59:59"},
    {"local_midnight_of_other_zone", "IST-5:30", kMidnightUtc - 19800, nullptr, "2024-03-05"},
    {"dump_file_format", "UTC0", kMidnightUtc + 3723, "%04d%02d%02d%02d%02d%02d", "20240305010203"},
    {"format_using_fewer_fields", "UTC0", kMidnightUtc, "%04d", "2024"},
    {"result_cut_at_63", "UTC0", kMidnightUtc, "%0100d", std::string(63, '0')},
    {"minus_flag_refused", "UTC0", kMidnightUtc, "%-4d", ""},
    {"blank_padded_width", "UTC0", kMidnightUtc + 3723, "100%% %6d/%d", "100%   2024/3"},
    {"text_conversion_refused", "UTC0", kMidnightUtc, "%04d %s", ""},
    {"seventh_field_refused", "UTC0", kMidnightUtc, "%d%d%d%d%d%d%d", ""},
};

class TimestampStr : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimestampStr, FormatsLocalTime)
{
    // The zone stays in force for exactly the body of the test and is restored when the test ends.
    LocalZone zone(GetParam().zone);
    EXPECT_EQ(timestampStr(GetParam().time, GetParam().format), GetParam().expected);
}

// Each case is named from its name field, so a failure is reported as
// Times/TimestampStr.FormatsLocalTime/midnight_gives_date_only.
INSTANTIATE_TEST_SUITE_P(Times, TimestampStr, ::testing::ValuesIn(kStampCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(TimestampStrNow, ZeroReadsTheProcessClock)
{
    LocalZone zone("UTC0");
    // A time of 0 makes both functions read this pinned clock. At 59 seconds past midnight the
    // full form is used rather than the date-only one.
    relayclock::ScopedNow pin(kMidnightUtc + 59);
    EXPECT_EQ(timestampStr(0, nullptr), "2024-03-05 00:00:59");
    // A null format with mode 0 gives the compact 14-digit form, the same one the round-trip test
    // parses.
    EXPECT_EQ(timestampString(0, nullptr, 0), "20240305000059");
}

// ---- timestampString ---------------------------------------------------------------------------

struct ZoneCase {
    const char* name;
    const char* zone;
    long time;
    const char* format;
    // The cases show that 1 appends a ±HHMM offset, 2 appends the zone abbreviation, and 0 or 3
    // append nothing.
    int zoneMode;
    const char* expected;
};

// Formats here use strftime-style directives. Under EST5, midnight UTC is 19:00 on the 4th, giving
// "19-0500". A 45-minute offset shows "+0500", and summer under EDT gives -0400, so daylight
// saving is counted once. Offsets beyond twelve hours, such as +1300, are kept.
const ZoneCase kZoneCases[] = {
    {"default_format", "UTC0", kMidnightUtc + 3723, nullptr, 0, "20240305010203"},
    {"own_format", "UTC0", kMidnightUtc, "%d/%m/%Y", 0, "05/03/2024"},
    {"utc_offset", "UTC0", kMidnightUtc, "%H", 1, "00+0000"},
    {"offset_west", "EST5", kMidnightUtc, "%H", 1, "19-0500"},
    {"offset_east", "CET-1", kMidnightUtc, "%H", 1, "01+0100"},
    {"half_hour_east", "IST-5:30", kMidnightUtc, "%H%M", 1, "0530+0530"},
    {"half_hour_west", "NST3:30", kMidnightUtc, "%H%M", 1, "2030-0330"},
    {"quarter_hour_shows_00", "NPT-5:45", kMidnightUtc, "", 1, "+0500"},
    {"winter_offset", "EST5EDT,M3.2.0,M11.1.0", kJanuaryNoonUtc, "%H", 1, "07-0500"},
    {"summer_offset_counts_dst_once", "EST5EDT,M3.2.0,M11.1.0", kJulyFirst4amUtc, "%H", 1, "00-0400"},
    {"beyond_twelve_hours", "TOT-13", kMidnightUtc, "", 1, "+1300"},
    {"zone_name_winter", "EST5EDT,M3.2.0,M11.1.0", kJanuaryNoonUtc, "%H", 2, "07EST"},
    {"zone_name_summer", "EST5EDT,M3.2.0,M11.1.0", kJulyFirst4amUtc, "%H", 2, "00EDT"},
    {"other_mode_adds_nothing", "EST5", kMidnightUtc, "%H", 3, "19"},
};

class TimestampString : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(TimestampString, FormatsWithZone)
{
    LocalZone zone(GetParam().zone);
    EXPECT_EQ(timestampString(GetParam().time, GetParam().format, GetParam().zoneMode), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Times, TimestampString, ::testing::ValuesIn(kZoneCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(TimestampStringLimits, OverlongResultIsEmptyNotOverflowed)
{
    LocalZone zone("UTC0");
    // 200 plain characters exceed the output limit. Unlike timestampStr, which truncates at 63,
    // this expects an empty result.
    const std::string format(200, 'x');
    EXPECT_EQ(timestampString(kMidnightUtc, format.c_str(), 0), "");
}

// ---- strToTime ---------------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    const char* zone;
    const char* text;
    // 0 marks text that strToTime must reject.
    time_t expected;
};

// Accepted texts have 8, 10, 12 or 14 digits (date, then hour, minute, second), with '-', ' ' or
// ':' allowed between parts. For example, "2024030512" gives midnight + 43200. Under EST5,
// "20240305" is 05:00 UTC, so the result is kMidnightUtc + 18000. Daylight saving comes from the
// parsed date.
const ParseCase kParseCases[] = {
    {"date_only", "UTC0", "20240305", kMidnightUtc},
    {"date_with_dashes", "UTC0", "2024-03-05", kMidnightUtc},
    {"hour", "UTC0", "2024030512", kMidnightUtc + 12 * 3600},
    {"hour_minute", "UTC0", "2024-03-05 12:34", kMidnightUtc + 12 * 3600 + 34 * 60},
    {"full", "UTC0", "2024-03-05 12:34:56", kMidnightUtc + 12 * 3600 + 34 * 60 + 56},
    {"local_zone", "EST5", "20240305", kMidnightUtc + 5 * 3600},
    {"daylight_saving_decided_by_date", "EST5EDT,M3.2.0,M11.1.0", "20240701", kJulyFirst4amUtc},
    {"standard_time_decided_by_date", "EST5EDT,M3.2.0,M11.1.0", "20240115 07", kJanuaryNoonUtc},
    {"too_short", "UTC0", "2024035", 0},
    {"odd_length", "UTC0", "202403051", 0},
    {"too_long", "UTC0", "202403051234560", 0},
    {"letter", "UTC0", "2024O305", 0},
    {"slash_not_a_separator", "UTC0", "2024/03/05", 0},
    {"empty", "UTC0", "", 0},
};

class StrToTime : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StrToTime, ReadsLocalTime)
{
    LocalZone zone(GetParam().zone);
    EXPECT_EQ(strToTime(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToTime, ::testing::ValuesIn(kParseCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StrToTimeRoundTrip, ReadsBackItsOwnStamp)
{
    LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
    // Each value goes through the compact stamp and back: 19:00:01 EST, 07:59:59 EST and 00:01:01
    // EDT, covering both sides of one rule string.
    for (long t : {kMidnightUtc + 1, kJanuaryNoonUtc + 3599, kJulyFirst4amUtc + 61})
        EXPECT_EQ(strToTime(timestampString(t, nullptr, 0)), t);
}

} // namespace
