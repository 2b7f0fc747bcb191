// driver/crl/crldownload.h -- fetching one revocation list over HTTP(S) with libcurl and putting it in
// place of the stored copy only when it is a CRL.
#pragma once

#include "relay/logger/logger.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace crl {

// Receives the lines a download writes; the session adds its id.
using CrlLog = std::function<void(logLevel level, const std::string& text)>;

// The bounds of one download: it never waits longer than the time-outs allow nor past endsAt,
// stores no body above maxBytes, and ends as soon as mustEnd says so (libcurl asks at least about once
// a second, also while nothing arrives).
struct CrlDownloadSettings {
    using Clock = std::chrono::steady_clock;
    long timeoutSeconds = 0;                             // whole transfer; 0: no limit
    long connectTimeoutSeconds = 0;                      // the TCP (and proxy) connection; 0: libcurl's own (300 s)
    std::int64_t maxBytes = 0;                           // largest body stored; 0: no limit
    Clock::time_point endsAt = Clock::time_point::max(); // the transfer ends by then, whatever it does
    std::function<bool()> mustEnd;                       // empty: never
    std::string proxyServer; // empty: no proxy (the environment's proxy variables are ignored)
    int proxyPort = 0;       // 0: the proxy's default port
};

// What a download gave.
enum CrlDownloadResult : int {
    crlDownloadStored = 0,       // the stored CRL at path is now the downloaded one
    crlDownloadFailed = -1,      // nothing usable came (transfer failed, or the body is no CRL);
                                 // the stored CRL is untouched, another address may be tried
    crlDownloadFileError = 1001, // the local file could not be written or moved; errorNumber says why
};

struct CrlDownloadOutcome {
    CrlDownloadResult result = crlDownloadFailed;
    int errorNumber = 0; // the system error number of a file error, else 0
};

// Downloads url and stores it as path. Only http and https are spoken, also when the server
// redirects (redirects are not followed; their body is no CRL). HTTP error statuses do not fail the
// transfer: their body simply does not parse. A transfer that passes a bound of settings fails
// (crlDownloadFailed); a body larger than maxBytes is logged as refused. The body goes into a
// temporary file of its own beside path (so concurrent downloads of the same CRL never share one),
// which is synced and renamed over path only when it parses as a DER CRL; otherwise it is removed,
// also when a bound ends the transfer. Readers therefore see either the old stored CRL or the new
// one, never a missing or partial file. A crash before the rename leaves a "<path>.XXXXXX" file
// behind that nobody reads. libcurl's global state must be initialised by the
// application before the first call.
CrlDownloadOutcome downloadCrlFile(const std::string& url, const std::string& path, const CrlDownloadSettings& settings,
                                   const CrlLog& log);

} // namespace crl
