// tests/support/test_certs.cpp -- the run-time CA and certificate maker for TLS tests.
#include "test_certs.h"

#include <ftw.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testcerts {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

EVP_PKEY* makeRsaKey()
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1)
        EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

bool addNameEntry(X509_NAME* name, const char* field, const std::string& value)
{
    if (value.empty()) return true;
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
}

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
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
    bytes[0] &= 0x7F;  // positive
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
    bool ok = cert && X509_set_version(cert, 2) == 1 && setRandomSerial(cert) &&
              X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400L) &&
              X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400L) &&
              X509_set_subject_name(cert, subject) == 1 &&
              X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject) == 1 &&
              X509_set_pubkey(cert, key) == 1;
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
    return std::fclose(f) == 0 && ok;
}

bool writeKey(const std::string& path, EVP_PKEY* key, const std::string& password)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
    bool ok = PEM_write_PrivateKey(f, key, cipher,
                                   reinterpret_cast<const unsigned char*>(password.data()),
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

}  // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/relaytest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) m_path = buf.data();
}

TempDir::~TempDir()
{
    if (!m_path.empty()) ::nftw(m_path.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const
{
    return m_path + "/" + name;
}

TestCA::TestCA(const std::string& commonName)
{
    m_key = makeRsaKey();
    X509_NAME* name = X509_NAME_new();
    if (m_key && name && addNameEntry(name, "CN", commonName)) m_cert = makeCert(m_key, name, nullptr, -1, 365);
    X509_NAME_free(name);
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
}

std::string TestCA::writeCaFile(const std::string& dir, const std::string& stem) const
{
    std::string path = dir + "/" + stem + ".pem";
    return m_cert && writePem(path, m_cert) ? path : "";
}

IssuedFiles TestCA::issue(const std::string& dir, const std::string& stem, const CertRequest& request) const
{
    if (!m_cert) return {};
    if (!m_leafKey) m_leafKey = makeRsaKey();
    EVP_PKEY* key = m_leafKey;
    X509_NAME* name = X509_NAME_new();
    X509* cert = nullptr;
    if (key && name && addNameEntry(name, "CN", request.commonName) && addNameEntry(name, "OU", request.organizationalUnit))
        cert = makeCert(key, name, m_cert, request.validFromDays, request.validToDays);
    X509_NAME_free(name);
    const std::string san = subjectAltNames(request);
    bool ok = cert && addExtension(cert, m_cert, NID_basic_constraints, "critical,CA:FALSE") &&
              addExtension(cert, m_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
              addExtension(cert, m_cert, NID_ext_key_usage, "serverAuth,clientAuth") &&
              addExtension(cert, m_cert, NID_authority_key_identifier, "keyid:always") &&
              (san.empty() || addExtension(cert, m_cert, NID_subject_alt_name, san)) &&
              X509_sign(cert, m_key, EVP_sha256()) > 0;
    IssuedFiles files{dir + "/" + stem + ".crt.pem", dir + "/" + stem + ".key.pem"};
    ok = ok && writePem(files.certFile, cert) && writeKey(files.keyFile, key, request.keyPassword);
    X509_free(cert);
    return ok ? files : IssuedFiles{};
}

}  // namespace testcerts
