// relay/cdanet/cdanetcalendar.cpp -- the date rules: calendar arithmetic on YYYYMMDD texts and the
// local day of a parse.
#include "relay/cdanet/cdanetcalendar.h"

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanet_text.h"
#include "relay/cdanet/cdanetfieldtype.h"
#include "relay/string_utils/clock.h"

#include <ctime>

using cdanet_text::scanInt;

namespace {

bool isLeapYear(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (any year), so that dates
// before 1970 count like any other.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int digitsValue(const char* digits, size_t count)
{
    int value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 10 + (digits[i] - '0');
    return value;
}

// Reads the parts YYYY, MM and DD (characters 0-3, 4-5, 6-7) each as "%d" would.
bool readDateParts(std::string_view date, int* year, int* month, int* day)
{
    if (date.size() < 8) return false;
    if (cdanet_chars::allDigits(date.substr(0, 8))) {
        *year = digitsValue(date.data(), 4);
        *month = digitsValue(date.data() + 4, 2);
        *day = digitsValue(date.data() + 6, 2);
        return true;
    }
    return scanInt(date.substr(0, 4), year) && scanInt(date.substr(4, 2), month) && scanInt(date.substr(6, 2), day);
}

} // namespace

// ---------------------------------------------------------------- date rules

CDAnetCalendar::LocalDate CDAnetCalendar::today() const
{
    if (m_inParse && m_todayKnown) return m_today;
    // The local date of the last second asked for on this thread is kept: most messages of a busy
    // second need no time-zone conversion.
    thread_local time_t lastSecond = 0;
    thread_local LocalDate lastDate{0, 0, 0};
    const time_t now = relayclock::now();
    if (lastDate.year == 0 || now != lastSecond) {
        struct tm local {};
        localtime_r(&now, &local);
        lastDate = LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
        lastSecond = now;
    }
    const LocalDate date = lastDate;
    if (m_inParse) {
        m_today = date;
        m_todayDays = daysFromCivil(date.year, date.month, date.day);
        m_todayKnown = true;
    }
    return date;
}

int CDAnetCalendar::ageYears(std::string_view date) const
{
    int year = 0, month = 0, day = 0;
    if (date.size() != 8 || date == "00000000" || !readDateParts(date, &year, &month, &day)) return 0;
    const LocalDate now = today();
    int64_t age = static_cast<int64_t>(now.year) - year;
    if (month > now.month || (month == now.month && day >= now.day)) --age;
    return static_cast<int>(age);
}

int64_t CDAnetCalendar::ageDays(std::string_view date) const
{
    int year = 0, month = 0, day = 0;
    if (!readDateParts(date, &year, &month, &day)) return CDANET_UNREADABLE_DAYS;
    if (year == 0 && month == 0 && day == 0) return 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return CDANET_UNREADABLE_DAYS;
    return todayInDays() - daysFromCivil(year, month, day);
}

int64_t CDAnetCalendar::todayInDays() const
{
    const LocalDate now = today();
    if (m_inParse) return m_todayDays;
    return daysFromCivil(now.year, now.month, now.day);
}
