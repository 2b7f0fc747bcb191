// driver/crl/crlurls.h -- where a certificate's revocation list comes from and under which file name
// the driver keeps it: the CRL distribution points of an X.509 certificate and the stored-CRL name rule.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace crl {

// The two addresses the driver tries, in order; either may be empty.
struct CrlUrls {
    std::string url1;
    std::string url2;
};

// Only the last distribution point counts, and of its full name only the last general name and
// the one before it: with URIs A then B there, url1 is A and url2 is B; with a single URI A at the
// end, url1 is A. A certificate without the extension, or whose last point has no full name or ends
// in a name that is no URI, gives two empty addresses.
CrlUrls crlDistributionUrls(const X509* cert);

// The file name (no directory) under which the CRL of url is stored in the root directory. The
// address comes from a certificate, so it must never name another file of ours: the last component
// of the URL's path is kept only when it is a plain name (letters, digits, '.', '-', '_') of at most
// 200 characters, does not start with '.' and ends in ".crl"; any other address gives "crl_" + the hex SHA-1 of the whole URL
// + ".crl". Query and fragment are not part of the path.
std::string crlStoredFileName(const std::string& url);

} // namespace crl
