// relay/cdanet/cdanet_date.cpp -- calendar arithmetic of the date rules.
#include "relay/cdanet/cdanet_date.h"

#include "relay/cdanet/cdanet_text.h"
#include "relay/string_utils/clock.h"

#include <ctime>

namespace cdanet_date {

namespace {

// Under the Gregorian rule 2000 is a leap year and 1900 is not.
bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

int daysInMonth(int64_t year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // kDays is indexed by month - 1, so month must be 1 to 12; February 2024 gives 29.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

int64_t daysFromCivil(int64_t y, int m, int d)
{
    // Counting years from March puts the leap day at a year's end; 1970-01-01 gives era 4, yoe
    // 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

LocalDate today()
{
    const time_t now = relayclock::now();
    struct tm local {};
    // localtime_r writes into the caller's struct, leaving no shared static result.
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool readDateParts(const std::string& date, int* year, int* month, int* day)
{
    using cdanet_text::scanInt;
    // Only the first eight characters are read, and each part is read on its own by scanInt.
    return date.size() >= 8 && scanInt(date.substr(0, 4), year) && scanInt(date.substr(4, 2), month) &&
           scanInt(date.substr(6, 2), day);
}

}  // namespace cdanet_date
