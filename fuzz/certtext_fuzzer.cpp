// fuzz/certtext_fuzzer.cpp -- libFuzzer target for the certificate and CRL text forms: the bytes are
// read by OpenSSL as an X.509 certificate and as a CRL, each in DER and in PEM, and every text form
// the driver takes from them runs on what parsed: subject DN, issuer CN, serial number, validity,
// PEM export, issuer chain, CRL distribution points and the stored CRL's file name, the CRL's times,
// refresh decision, revoked entries and trust decision. Results are checked against OpenSSL's own
// reading of the same fields where one exists.
#include "driver/crl/crlcheck.h"
#include "driver/crl/crltime.h"
#include "driver/crl/crlurls.h"
#include "driver/keystore/certtext.h"
#include "relay/string_utils/clock.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using openssl::X509Ptr;
using openssl::X509CrlPtr;

constexpr time_t kToday = 1718452800; // 2024-06-15: a fixed today keeps runs reproducible

// A self-signed CA "CN=Fuzz CA" in a trust store, so that a CRL naming that issuer reaches the
// signature check of the trust decision. Made once per run.
X509* g_ca = nullptr;
X509_STORE* g_store = nullptr;

void makeTrustStore()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    g_ca = X509_new();
    if (!key || !g_ca) std::abort();
    X509_NAME* name = X509_get_subject_name(g_ca);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fuzz CA"), -1, -1, 0);
    X509_set_issuer_name(g_ca, name);
    ASN1_INTEGER_set(X509_get_serialNumber(g_ca), 1);
    X509_gmtime_adj(X509_getm_notBefore(g_ca), 0);
    X509_gmtime_adj(X509_getm_notAfter(g_ca), 3600);
    X509_set_pubkey(g_ca, key);
    if (X509_sign(g_ca, key, EVP_sha256()) <= 0) std::abort();
    EVP_PKEY_free(key);
    g_store = X509_STORE_new();
    if (!g_store || X509_STORE_add_cert(g_store, g_ca) != 1) std::abort();
}

// An object OpenSSL reads from DER bytes (d2i_X509, d2i_X509_CRL), or null.
template <class Ptr, class Read>
Ptr fromDer(const uint8_t* data, size_t size, Read read)
{
    const unsigned char* p = data;
    return Ptr(read(nullptr, &p, static_cast<long>(size)));
}

// An object OpenSSL reads from PEM text (PEM_read_bio_X509, PEM_read_bio_X509_CRL), or null.
template <class Ptr, class Read>
Ptr fromPem(const uint8_t* data, size_t size, Read read)
{
    BIO* bio = BIO_new_mem_buf(data, static_cast<int>(size));
    Ptr object(bio ? read(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    return object;
}

// OpenSSL's integer in hexadecimal: an optional '-', then upper-case digit pairs.
void checkSerialForm(const std::string& serial)
{
    if (serial.empty()) return;
    const size_t digits = serial[0] == '-' ? 1 : 0;
    if ((serial.size() - digits) % 2 != 0 || serial.size() == digits) std::abort();
    for (size_t i = digits; i < serial.size(); ++i) {
        const char c = serial[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
    }
}

// Whether time is in the strict form (UTCTime of 13 or GeneralizedTime of 15 characters: digits,
// then 'Z') and a real date, as OpenSSL reads it.
bool strictTime(const ASN1_TIME* time, struct tm& tm)
{
    const int type = ASN1_STRING_type(time);
    const int length = ASN1_STRING_length(time);
    if (!((type == V_ASN1_UTCTIME && length == 13) || (type == V_ASN1_GENERALIZEDTIME && length == 15))) return false;
    const unsigned char* text = ASN1_STRING_get0_data(time);
    for (int i = 0; i < length - 1; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return text[length - 1] == 'Z' && ASN1_TIME_to_tm(time, &tm) == 1;
}

// The seconds the driver reads from an ASN.1 time: exact-length forms only, a two-digit year below
// 70 in this century, at or above 70 in the last. OpenSSL places 50-69 in the last century.
void checkAsn1Time(const ASN1_TIME* time)
{
    const time_t seconds = crl::asn1TimeSeconds(time);
    if (!time) return;
    const int type = ASN1_STRING_type(time);
    const int length = ASN1_STRING_length(time);
    const bool exactLength = (type == V_ASN1_UTCTIME && length == 13) ||
                             (type == V_ASN1_GENERALIZEDTIME && length == 15);
    if (!exactLength && seconds != 0) std::abort();
    struct tm tm = {};
    if (!strictTime(time, tm)) return;
    const int twoDigitYear = (ASN1_STRING_get0_data(time)[0] - '0') * 10 + (ASN1_STRING_get0_data(time)[1] - '0');
    if (type == V_ASN1_UTCTIME && twoDigitYear >= 50 && twoDigitYear < 70) tm.tm_year += 100;
    if (seconds != timegm(&tm)) std::abort();
}

// A certificate is valid from its notBefore (included) to its notAfter (excluded); one whose dates
// are not both strict times is never valid.
void checkExpiry(const X509* cert)
{
    const ASN1_TIME* from = X509_get0_notBefore(cert);
    const ASN1_TIME* to = X509_get0_notAfter(cert);
    struct tm fromTm = {}, toTm = {};
    const bool strict = from && to && strictTime(from, fromTm) && strictTime(to, toTm);
    const time_t start = strict ? timegm(&fromTm) : 0;
    const time_t end = strict ? timegm(&toTm) : 0;
    for (time_t now : {kToday, start - 1, start, end - 1, end}) {
        relayclock::setNow(now);
        const bool expired = keystore::isExpired(cert);
        if (strict ? expired != !(start <= now && now < end) : !expired) std::abort();
    }
    relayclock::setNow(kToday);
}

// The stored CRL's file name is a plain name of the root directory, whatever the address.
void checkStoredName(const std::string& url)
{
    const std::string name = crl::crlStoredFileName(url);
    if (name.size() <= 4 || name[0] == '.' || name.compare(name.size() - 4, 4, ".crl") != 0) std::abort();
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) std::abort();
    }
}

void checkCertificate(X509* cert)
{
    const std::string dn = keystore::subjectDN(cert);
    if (dn.empty() != (X509_NAME_entry_count(X509_get_subject_name(cert)) == 0)) std::abort();
    const std::optional<std::string> issuer = keystore::issuerCN(cert);
    if (issuer.has_value() != (X509_NAME_get_index_by_NID(X509_get_issuer_name(cert), NID_commonName, -1) >= 0))
        std::abort();

    const std::string serial = keystore::serialNumberHex(cert);
    checkSerialForm(serial);
    if (serial != crl::serialText(X509_get0_serialNumber(cert))) std::abort();

    checkAsn1Time(X509_get0_notBefore(cert));
    checkAsn1Time(X509_get0_notAfter(cert));
    checkExpiry(cert);

    // The exported PEM reads back as the same certificate.
    const std::string pem = keystore::toPem(cert);
    if (!pem.empty()) {
        auto again = fromPem<X509Ptr>(reinterpret_cast<const uint8_t*>(pem.data()), pem.size(), PEM_read_bio_X509);
        if (!again || X509_cmp(again.get(), cert) != 0) std::abort();
    }

    const std::vector<X509Ptr> chain = keystore::issuerChain(cert, {cert, g_ca});
    if (chain.empty() || chain.size() > 16 || chain[0].get() != cert) std::abort();

    const crl::CrlUrls urls = crl::crlDistributionUrls(cert);
    if (urls.url1.empty() && !urls.url2.empty()) std::abort();
    if (!urls.url1.empty()) checkStoredName(urls.url1);
    if (!urls.url2.empty()) checkStoredName(urls.url2);
}

void checkCrl(X509_CRL* crl)
{
    const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl);
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    checkAsn1Time(last);
    checkAsn1Time(next);
    const crl::CrlRefresh refresh = crl::crlRefreshDecision(crl, kToday);
    if (refresh.missingNextUpdate != (next == nullptr)) std::abort();
    if (refresh.missingNextUpdate && !refresh.download) std::abort();

    for (const crl::RevokedEntry& entry : crl::revokedEntries(crl)) checkSerialForm(entry.serial);

    crl::crlTrustFor(crl, g_ca, g_store);
    crl::crlTrustFor(crl, nullptr, g_store);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeTrustStore();
    relayclock::setNow(kToday);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkStoredName(std::string(reinterpret_cast<const char*>(data), size));
    if (auto cert = fromDer<X509Ptr>(data, size, d2i_X509)) checkCertificate(cert.get());
    if (auto cert = fromPem<X509Ptr>(data, size, PEM_read_bio_X509)) checkCertificate(cert.get());
    if (auto crl = fromDer<X509CrlPtr>(data, size, d2i_X509_CRL)) checkCrl(crl.get());
    if (auto crl = fromPem<X509CrlPtr>(data, size, PEM_read_bio_X509_CRL)) checkCrl(crl.get());
    ERR_clear_error();
    return 0;
}
