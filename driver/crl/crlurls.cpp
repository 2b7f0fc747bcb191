// driver/crl/crlurls.cpp -- CRL distribution points of a certificate and the stored-CRL file name rule.
#include "driver/crl/crlurls.h"

#include "relay/ssl/sslptr.h"
#include "relay/string_utils/url.h"

#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <memory>

namespace crl {

namespace {

// The URI text of a general name, or "" when it is none.
std::string uriOf(const GENERAL_NAME* name)
{
    if (!name || name->type != GEN_URI || !name->d.uniformResourceIdentifier) return "";
    const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                       static_cast<size_t>(ASN1_STRING_length(uri)));
}

bool isPlainNameCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// A kept name leaves room for the download's temporary suffix (".XXXXXX") within a file name's 255
// bytes; a longer one could never be stored.
constexpr size_t kMaxPlainNameLength = 200;

bool isPlainCrlName(const std::string& name)
{
    static const std::string suffix = ".crl";
    if (name.size() <= suffix.size() || name.size() > kMaxPlainNameLength || name[0] == '.') return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (unsigned char c : name)
        if (!isPlainNameCharacter(c)) return false;
    return true;
}

// The last component of the URL's path, the query and fragment cut off.
std::string lastPathComponent(const std::string& url)
{
    std::string protocol, host, path;
    int port = 0;
    crackUrl(url, protocol, host, path, port);
    const size_t end = path.find_first_of("?#");
    if (end != std::string::npos) path.erase(end);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string sha1Hex(const std::string& text)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

} // namespace

CrlUrls crlDistributionUrls(const X509* cert)
{
    CrlUrls urls;
    if (!cert) return urls;
    openssl::DistPointsPtr points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    const int count = points ? sk_DIST_POINT_num(points.get()) : 0;
    if (count <= 0) return urls;
    const DIST_POINT* last = sk_DIST_POINT_value(points.get(), count - 1);
    if (!last || !last->distpoint || last->distpoint->type != 0) return urls; // 0: full name
    const GENERAL_NAMES* names = last->distpoint->name.fullname;
    const int n = names ? sk_GENERAL_NAME_num(names) : 0;
    if (n <= 0) return urls;
    urls.url1 = uriOf(sk_GENERAL_NAME_value(names, n - 1));
    if (urls.url1.empty() || n < 2) return urls;
    const std::string earlier = uriOf(sk_GENERAL_NAME_value(names, n - 2));
    if (!earlier.empty()) {
        urls.url2 = urls.url1;
        urls.url1 = earlier;
    }
    return urls;
}

std::string crlStoredFileName(const std::string& url)
{
    const std::string name = lastPathComponent(url);
    return isPlainCrlName(name) ? name : "crl_" + sha1Hex(url) + ".crl";
}

} // namespace crl
