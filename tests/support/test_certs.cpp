// tests/support/test_certs.cpp -- the run-time CA and certificate maker for TLS tests.
#include "test_certs.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testcerts {

namespace {

// Callback for nftw: with FTW_DEPTH a directory is reported after its contents, so remove()
// deletes the files first and then the emptied directories; a nonzero return stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Returns a new RSA 2048 key, or null when the context, its set-up or the generation fails; the
// context is freed on every path.
EVP_PKEY* generateRsaKey()
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1)
        EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

#ifdef TEST_KEY_CACHE_DIR // the key cache of the test programs; other users generate every key
// Null when the cache file is absent or holds no readable unencrypted PEM private key, and then
// the caller generates the key itself.
EVP_PKEY* readKeyFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return key;
}

// Written under a name of its own, then renamed: a process reading the cache never sees half a key.
void writeKeyFile(const std::string& path, EVP_PKEY* key)
{
    // mkstemp fills in the six X characters in place, so the name must sit in writable storage.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return;
    FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return;
    }
    const bool written = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose comes before rename so the buffered PEM text reaches the file first; on any failure
    // the temporary file is removed and the cache simply lacks this key, which the caller still
    // returns.
    if (std::fclose(f) != 0 || !written || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}
#endif

EVP_PKEY* makeEcKey()
{
    // Null on failure; these keys are never cached.
    return EVP_EC_gen("P-256");
}

bool addNameEntry(X509_NAME* name, const char* field, const std::string& value)
{
    // An empty value leaves the field out and still counts as success: an empty organizationalUnit
    // gives a subject with CN only.
    if (value.empty()) return true;
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.c_str()),
                                      -1, -1, 0) == 1;
}

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer supplies the authority key identifier and cert the subject key identifier; value
    // is in the OpenSSL configuration syntax, e.g. "critical,CA:TRUE".
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool setRandomSerial(X509* cert)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    // Clearing the top bit keeps the 128-bit serial positive: a first byte of 0xC3 becomes 0x43.
    bytes[0] &= 0x7F; // positive
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

// A certificate for key with the given subject, valid between the two day offsets, issued by
// issuer (null: self-signed). The caller signs it.
X509* makeCert(EVP_PKEY* key, X509_NAME* subject, X509* issuer, long fromDays, long toDays)
{
    X509* cert = X509_new();
    // Version value 2 is X.509 v3; the offsets are in days, so fromDays -1 puts notBefore 86400
    // seconds before now. Without an issuer, the issuer name is the subject itself.
    bool ok = cert && X509_set_version(cert, 2) == 1 && setRandomSerial(cert) &&
              X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400L) &&
              X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400L) && X509_set_subject_name(cert, subject) == 1 &&
              X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject) == 1 &&
              X509_set_pubkey(cert, key) == 1;
    // Any failed step frees the half-built certificate, so callers only test for null.
    if (!ok) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

bool writePem(const std::string& path, X509* cert)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = PEM_write_X509(f, cert) == 1;
    // The close result counts because buffered PEM text may fail to reach the file only at fclose.
    return std::fclose(f) == 0 && ok;
}

bool writeKey(const std::string& path, EVP_PKEY* key, const std::string& password)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    // An empty password writes the key unencrypted; otherwise it is encrypted with AES-256-CBC
    // under the password.
    const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
    bool ok = PEM_write_PrivateKey(f, key, cipher, reinterpret_cast<const unsigned char*>(password.data()),
                                   static_cast<int>(password.size()), nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

std::string subjectAltNames(const CertRequest& request)
{
    std::string san;
    for (const auto& d : request.dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : request.ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    return san;
}

GENERAL_NAME* makeGeneralName(const std::string& text)
{
    // Only a leading lower-case "dns:" counts: "dns:crl.test" becomes the DNS name crl.test, while
    // any other text, "DNS:x" included, is used whole as a URI.
    const bool dns = text.rfind("dns:", 0) == 0;
    const std::string value = dns ? text.substr(4) : text;
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
    if (!name || !ia5 || ASN1_STRING_set(ia5, value.data(), static_cast<int>(value.size())) != 1) {
        GENERAL_NAME_free(name);
        ASN1_IA5STRING_free(ia5);
        return nullptr;
    }
    // GENERAL_NAME_set0_value hands ia5 over to name, so only name is freed from here on.
    GENERAL_NAME_set0_value(name, dns ? GEN_DNS : GEN_URI, ia5);
    return name;
}

// One distribution point per entry of points, each with a full name of the given general names
// (the configuration syntax would make one point per name).
bool addCrlPoints(X509* cert, const std::vector<std::vector<std::string>>& points)
{
    // Once ok turns false, later points and names are neither made nor pushed, so the loops just
    // run out.
    CRL_DIST_POINTS* all = sk_DIST_POINT_new_null();
    bool ok = all != nullptr;
    for (const auto& names : points) {
        DIST_POINT* point = ok ? DIST_POINT_new() : nullptr;
        ok = point && (point->distpoint = DIST_POINT_NAME_new()) != nullptr &&
             (point->distpoint->name.fullname = GENERAL_NAMES_new()) != nullptr;
        // Type 0 selects the fullname form of the distribution point name.
        if (ok) point->distpoint->type = 0;
        for (const auto& text : names) {
            GENERAL_NAME* name = ok ? makeGeneralName(text) : nullptr;
            ok = name && sk_GENERAL_NAME_push(point->distpoint->name.fullname, name) > 0;
            // A name that was not pushed is still ours to free; a pushed one belongs to the point.
            if (!ok) GENERAL_NAME_free(name);
        }
        // A point that failed, or could not be pushed, is freed here; pushed points belong to all
        // and go with CRL_DIST_POINTS_free.
        if (point && (!ok || sk_DIST_POINT_push(all, point) <= 0)) {
            DIST_POINT_free(point);
            ok = false;
        }
    }
    // X509_add1_ext_i2d encodes the stack into the certificate, so all is freed afterwards either
    // way. An empty points list still adds the extension, holding no points.
    ok = ok && X509_add1_ext_i2d(cert, NID_crl_distribution_points, all, 0, X509V3_ADD_DEFAULT) == 1;
    CRL_DIST_POINTS_free(all);
    return ok;
}

} // namespace

bool addCrlDistributionPoints(X509* cert, const std::vector<std::vector<std::string>>& points)
{
    return addCrlPoints(cert, points);
}

EVP_PKEY* makeRsaKey()
{
#ifdef TEST_KEY_CACHE_DIR
    // Counts this process's calls: the first reads or writes rsa2048-0.pem, the second
    // rsa2048-1.pem, so one process never gets the same cached key twice.
    static std::atomic<int> nextSlot{0};
    const std::string dir = TEST_KEY_CACHE_DIR;
    const std::string path = dir + "/rsa2048-" + std::to_string(nextSlot++) + ".pem";
    if (EVP_PKEY* cached = readKeyFile(path)) return cached;
    EVP_PKEY* key = generateRsaKey();
    // The directory is made on demand; if it cannot be made, the key is returned without being
    // cached.
    if (key != nullptr && (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)) writeKeyFile(path, key);
    return key;
#else
    return generateRsaKey();
#endif
}

TempDir::TempDir() : m_maker(::getpid())
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/relaytest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp needs a writable, NUL-terminated template; on failure m_path stays empty and the
    // destructor removes nothing.
    if (::mkdtemp(buf.data())) m_path = buf.data();
}

TempDir::~TempDir()
{
    // FTW_PHYS removes symbolic links themselves instead of following them; 8 bounds the
    // descriptors nftw keeps open at once.
    if (!m_path.empty() && ::getpid() == m_maker) ::nftw(m_path.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const
{
    return m_path + "/" + name;
}

TestCA::TestCA(const std::string& commonName)
{
    m_key = makeRsaKey();
    X509_NAME* name = X509_NAME_new();
    // Valid from one day ago for a year, and its own issuer.
    if (m_key && name && addNameEntry(name, "CN", commonName)) m_cert = makeCert(m_key, name, nullptr, -1, 365);
    X509_NAME_free(name);
    // If any extension or the signature fails, m_cert becomes null and every other method then
    // gives its empty result; m_key stays and is freed by the destructor.
    bool ok = m_cert && addExtension(m_cert, m_cert, NID_basic_constraints, "critical,CA:TRUE") &&
              addExtension(m_cert, m_cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
              addExtension(m_cert, m_cert, NID_subject_key_identifier, "hash") &&
              X509_sign(m_cert, m_key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(m_cert);
        m_cert = nullptr;
    }
}

TestCA::~TestCA()
{
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
    EVP_PKEY_free(m_leafKey);
    EVP_PKEY_free(m_specLeafKey);
}

std::string TestCA::writeCaFile(const std::string& dir, const std::string& stem) const
{
    std::string path = dir + "/" + stem + ".pem";
    return m_cert && writePem(path, m_cert) ? path : "";
}

IssuedFiles TestCA::issue(const std::string& dir, const std::string& stem, const CertRequest& request) const
{
    if (!m_cert) return {};
    // Made at the first issue and reused by every later leaf of this CA; the member is mutable so
    // a const CA can fill it.
    if (!m_leafKey) m_leafKey = makeRsaKey();
    EVP_PKEY* key = m_leafKey;
    X509_NAME* name = X509_NAME_new();
    X509* cert = nullptr;
    if (key && name && addNameEntry(name, "CN", request.commonName) &&
        addNameEntry(name, "OU", request.organizationalUnit))
        cert = makeCert(key, name, m_cert, request.validFromDays, request.validToDays);
    X509_NAME_free(name);
    const std::string san = subjectAltNames(request);
    // Signed with the CA's own key m_key; subject alternative names are added only when the
    // request names some.
    bool ok = cert && addExtension(cert, m_cert, NID_basic_constraints, "critical,CA:FALSE") &&
              addExtension(cert, m_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
              addExtension(cert, m_cert, NID_ext_key_usage, "serverAuth,clientAuth") &&
              addExtension(cert, m_cert, NID_authority_key_identifier, "keyid:always") &&
              (san.empty() || addExtension(cert, m_cert, NID_subject_alt_name, san)) &&
              X509_sign(cert, m_key, EVP_sha256()) > 0;
    IssuedFiles files{dir + "/" + stem + ".crt.pem", dir + "/" + stem + ".key.pem"};
    ok = ok && writePem(files.certFile, cert) && writeKey(files.keyFile, key, request.keyPassword);
    X509_free(cert);
    // On failure either file may already be written, yet the caller gets empty names.
    return ok ? files : IssuedFiles{};
}

TestCA::TestCA(const std::string& commonName, const TestCA& issuer)
{
    m_key = makeEcKey();
    X509_NAME* name = X509_NAME_new();
    if (m_key && issuer.m_cert && name && addNameEntry(name, "CN", commonName))
        m_cert = makeCert(m_key, name, issuer.m_cert, -1, 365);
    X509_NAME_free(name);
    // The extensions take the issuer's key identifier and the certificate is signed with
    // issuer.m_key; issuer is read only here, which is why it may be destroyed afterwards.
    bool ok = m_cert && addExtension(m_cert, issuer.m_cert, NID_basic_constraints, "critical,CA:TRUE") &&
              addExtension(m_cert, issuer.m_cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
              addExtension(m_cert, issuer.m_cert, NID_subject_key_identifier, "hash") &&
              addExtension(m_cert, issuer.m_cert, NID_authority_key_identifier, "keyid:always") &&
              X509_sign(m_cert, issuer.m_key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(m_cert);
        m_cert = nullptr;
    }
}

X509Ptr TestCA::makeCertificate(const CertSpec& spec) const
{
    if (!m_cert) return nullptr;
    if (!m_specLeafKey) m_specLeafKey = makeEcKey();
    X509_NAME* name = X509_NAME_new();
    bool ok = m_specLeafKey && name;
    // Subject entries go in spec order and an empty value skips its field; if name is null, ok is
    // already false and no entry is tried.
    for (const auto& entry : spec.subject) ok = ok && addNameEntry(name, entry.first.c_str(), entry.second);
    X509Ptr cert(ok ? makeCert(m_specLeafKey, name, m_cert, spec.validFromDays, spec.validToDays) : nullptr);
    X509_NAME_free(name);
    // Unlike issue(), no extended key usage and no subject alternative names are added.
    ok = cert && addExtension(cert.get(), m_cert, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), m_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         addExtension(cert.get(), m_cert, NID_authority_key_identifier, "keyid:always") &&
         (spec.crlPoints.empty() || addCrlPoints(cert.get(), spec.crlPoints)) &&
         X509_sign(cert.get(), m_key, EVP_sha256()) > 0;
    // On failure the X509Ptr frees the partial certificate.
    return ok ? std::move(cert) : nullptr;
}

std::string TestCA::makeCrlDer(const CrlSpec& spec) const
{
    if (!m_cert) return "";
    X509_CRL* crl = X509_CRL_new();
    ASN1_TIME* last = ASN1_TIME_set(nullptr, spec.lastUpdate);
    ASN1_TIME* next = spec.withNextUpdate ? ASN1_TIME_set(nullptr, spec.nextUpdate) : nullptr;
    // Version value 1 is a v2 CRL; with withNextUpdate false the list carries no nextUpdate field.
    bool ok = crl && last && (next || !spec.withNextUpdate) && X509_CRL_set_version(crl, 1) == 1 &&
              X509_CRL_set_issuer_name(crl, X509_get_subject_name(m_cert)) == 1 &&
              X509_CRL_set1_lastUpdate(crl, last) == 1 && (!next || X509_CRL_set1_nextUpdate(crl, next) == 1);
    for (const X509* cert : spec.revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        // Each revoked certificate is listed by its serial with lastUpdate as its revocation date;
        // X509_CRL_add0_revoked hands the entry to the CRL, and an entry that did not get there is
        // freed.
        ok = ok && entry &&
             X509_REVOKED_set_serialNumber(entry, const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(cert))) == 1 &&
             X509_REVOKED_set_revocationDate(entry, last) == 1 && X509_CRL_add0_revoked(crl, entry) == 1;
        if (!ok) X509_REVOKED_free(entry);
    }
    // Entries are sorted before signing, since the signature covers the encoded list.
    ok = ok && X509_CRL_sort(crl) == 1 && X509_CRL_sign(crl, m_key, EVP_sha256()) > 0;
    std::string der;
    unsigned char* out = nullptr;
    // i2d_X509_CRL allocates out; the DER is copied into der and out freed, so any failure yields
    // an empty string.
    const int len = ok ? i2d_X509_CRL(crl, &out) : 0;
    if (len > 0) der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(len));
    OPENSSL_free(out);
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    return der;
}

} // namespace testcerts
