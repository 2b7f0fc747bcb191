// relay/cdanet/cdanet_date.h -- the calendar arithmetic of the CDAnet date rules: CCYYMMDD parts,
// month lengths, day numbers of the proleptic Gregorian calendar and today's local date.
#pragma once

#include <cstdint>
#include <string>

namespace cdanet_date {

struct LocalDate {
    int year;
    int month;  // 1-12
    int day;    // 1-31
};

// Days in month (1-12) of year.
int daysInMonth(int64_t year, int month);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (any year), so that dates
// before 1970 count like any other.
int64_t daysFromCivil(int64_t y, int m, int d);

// Today in local time, by the process clock (relayclock::now()).
LocalDate today();

// Reads the parts YYYY, MM and DD (characters 0-3, 4-5, 6-7) each as "%d" would. False when date
// is shorter than 8 characters or a part is not a number.
bool readDateParts(const std::string& date, int* year, int* month, int* day);

}  // namespace cdanet_date
