// driver/crl/crltime.cpp -- ASN.1 times and the CRL refresh decision.
#include "driver/crl/crltime.h"

#include <string>

namespace crl {

namespace {

// The decimal value of text[pos, pos + width), or -1 when a character there is no digit.
int digitsAt(const std::string& text, size_t pos, size_t width)
{
    // The caller keeps pos + width within text; the exact lengths asn1TimeSeconds demands (13 for
    // UTCTime, 15 for GeneralizedTime) ensure it.
    int value = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

time_t asn1TimeSeconds(const ASN1_TIME* time)
{
    // Every time that cannot be read gives 0, the same value as the epoch.
    if (!time) return 0;
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                           static_cast<size_t>(ASN1_STRING_length(time)));
    int year = 0;
    size_t pos = 0;
    if (ASN1_STRING_type(time) == V_ASN1_UTCTIME && text.size() == 13) {
        year = digitsAt(text, 0, 2);
        if (year < 0) return 0;
        // A two-digit year below 70 is in the 2000s: "69" gives 2069, "70" gives 1970.
        year += year < 70 ? 2000 : 1900;
        pos = 2;
    } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME && text.size() == 15) {
        year = digitsAt(text, 0, 4);
        if (year < 0) return 0;
        pos = 4;
    } else {
        return 0;
    }
    const int month = digitsAt(text, pos, 2);
    const int day = digitsAt(text, pos + 2, 2);
    const int hour = digitsAt(text, pos + 4, 2);
    const int minute = digitsAt(text, pos + 6, 2);
    const int second = digitsAt(text, pos + 8, 2);
    if (month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return 0;
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the local time zone plays no part.
    return ::timegm(&tm);
}

CrlRefresh crlRefreshDecision(const X509_CRL* crl, time_t now)
{
    CrlRefresh refresh;
    const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl);
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    const time_t lastUpdate = last ? asn1TimeSeconds(last) : 0;
    refresh.missingLastUpdate = last == nullptr;
    // Without nextUpdate no refresh time is computed; the flag tells the caller why.
    if (!next) {
        refresh.missingNextUpdate = true;
        return refresh;
    }
    const time_t nextUpdate = asn1TimeSeconds(next);
    // Halfway between the two updates: lastUpdate 1000 and nextUpdate 87400 give refreshAt 44200.
    // Without a usable lastUpdate it is one hour before nextUpdate.
    refresh.refreshAt = lastUpdate != 0 ? lastUpdate + (nextUpdate - lastUpdate) / 2 : nextUpdate - 3600;
    // A nextUpdate that does not parse counts as 0, which puts refreshAt in the past, so a
    // download follows.
    refresh.download = now >= refresh.refreshAt;
    return refresh;
}

} // namespace crl
