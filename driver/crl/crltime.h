// driver/crl/crltime.h -- the times of a revocation list: ASN.1 times as seconds and the decision
// whether a stored CRL is due for a fresh download.
#pragma once

#include <openssl/x509.h>

#include <ctime>

namespace crl {

// Seconds since 1970-01-01 00:00 UTC of a UTCTime of exactly 13 characters (YYMMDDHHMMSSZ; YY
// below 70 is 20YY, else 19YY) or a GeneralizedTime of exactly 15 (YYYYMMDDHHMMSSZ). The zone letter
// is not read. Any other length, a non-digit where a digit belongs, or a null time gives 0.
time_t asn1TimeSeconds(const ASN1_TIME* time);

// Whether the stored CRL must be fetched again, and why not when it need not.
struct CrlRefresh {
    bool download = true;
    bool missingLastUpdate = false; // the CRL has no last-update time (taken as 0)
    bool missingNextUpdate = false; // the CRL has no next-update time: always downloaded
    time_t refreshAt = 0;           // from this moment on the CRL is downloaded again
};

// A CRL is fetched again from the middle of its validity on (last update + half the time to the
// next update, integer seconds), from one hour before its next update when it has no last update,
// and every time when it has no next update.
CrlRefresh crlRefreshDecision(const X509_CRL* crl, time_t now);

} // namespace crl
