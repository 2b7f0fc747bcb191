// Helpers of the CDAnet engine tests: the recorded errors as a short text, a pinned local date.
#pragma once

#include "relay/cdanet/zivanetmsg.h"

#include <ctime>
#include <string>

namespace cdanet_test {

// "44,36@2": codes in list order, "@instance" when the instance is not 0.
inline std::string errorList(const ZIVAnetMsg& msg)
{
    std::string text;
    int instance = 0;
    for (unsigned i = 0; int code = msg.getError(i, &instance, nullptr, nullptr, 'E'); ++i) {
        if (!text.empty()) text += ",";
        text += std::to_string(code);
        if (instance != 0) text += "@" + std::to_string(instance);
    }
    return text;
}

// Noon of a local date, so that the date is the same in every time zone offset of the machine.
inline time_t localNoon(int year, int month, int day)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return mktime(&t);
}

} // namespace cdanet_test
