// relay/cdanet/cdanetcalendar.h -- CDAnetCalendar: the date rules of a message's layouts, measured
// against one "today" per parse.
#pragma once

#include <cstdint>
#include <string_view>

// Ages of dates YYYYMMDD against today, relayclock::now() in local time. Between startParse and
// endParse every rule measures against the day read at the first rule; outside a parse each call
// reads the clock. Owned by its message; used by one thread at a time.
class CDAnetCalendar {
public:
    void startParse()
    {
        m_inParse = true;
        m_todayKnown = false;
    }
    void endParse() { m_inParse = false; }

    // Whole years from the date to today; 0 when the text is not 8 characters, is "00000000" or a
    // part does not read as a number. On the birthday itself the age is still the one of the day before.
    int ageYears(std::string_view date) const;
    // Days from the date to today: positive in the past, negative in the future, 0 for "00000000";
    // CDANET_UNREADABLE_DAYS when unreadable or not a real calendar date.
    int64_t ageDays(std::string_view date) const;

private:
    struct LocalDate {
        int year;
        int month;
        int day;
    };
    LocalDate today() const;
    // today() as days since 1970-01-01.
    int64_t todayInDays() const;

    bool m_inParse = false;            // startParse has run, endParse not yet
    mutable bool m_todayKnown = false; // m_today holds this parse's day
    mutable LocalDate m_today{0, 0, 0};
    mutable int64_t m_todayDays = 0; // m_today as days since 1970-01-01
};
