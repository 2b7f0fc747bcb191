// driver/identity/systemtrust.cpp -- the default trust bundle, read once per file version.
#include "driver/identity/systemtrust.h"

#include "driver/identity/certcache.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>

namespace {

// OpenSSL's rule: the environment variable it names first, else its compiled-in default.
std::string defaultLocation(const char* environmentName, const char* fallback)
{
    const char* value = std::getenv(environmentName);
    return value != nullptr ? std::string(value) : std::string(fallback);
}

// The trust in use. Made on first use, after OpenSSL is initialised, so that OpenSSL's clean-up at
// exit runs after this has freed its certificates.
struct TrustSlot {
    // Lock order: a leaf; the bundle is read under it, nothing else is taken.
    std::mutex mutex;
    std::shared_ptr<const CSystemTrust> trust; // guarded by mutex
};

TrustSlot& trustSlot()
{
    static const int sslReady = OPENSSL_init_ssl(0, nullptr);
    (void)sslReady;
    static TrustSlot slot;
    return slot;
}

} // namespace

CSystemTrust::CSystemTrust(std::string bundlePath, CFileVersion version)
    : m_bundlePath(std::move(bundlePath)), m_version(version)
{
}

std::shared_ptr<const CSystemTrust> CSystemTrust::current()
{
    const std::string path = defaultLocation(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    const CFileVersion version = CFileVersion::of(path);
    TrustSlot& slot = trustSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.trust && slot.trust->m_bundlePath == path && slot.trust->m_version == version) return slot.trust;
    std::shared_ptr<CSystemTrust> made(new CSystemTrust(path, version));
    made->read();
    slot.trust = made;
    return slot.trust;
}

// As X509_load_cert_crl_file reads the bundle: every certificate and CRL of the PEM file. A missing
// or unreadable bundle gives no certificates, as OpenSSL then silently has none.
void CSystemTrust::read()
{
    if (!m_version.exists) return;
    openssl::BioPtr in(BIO_new_file(m_bundlePath.c_str(), "r"));
    if (!in) {
        ERR_clear_error();
        return;
    }
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, const_cast<char*>(""));
    if (infos != nullptr) {
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509 != nullptr) {
                // Every identity's trust store shares these certificates.
                identity::settleExtensions(info->x509);
                X509_up_ref(info->x509);
                m_certs.emplace_back(info->x509);
            }
            if (info->crl != nullptr) {
                X509_CRL_up_ref(info->crl);
                m_crls.emplace_back(info->crl);
            }
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    ERR_clear_error();
}

int CSystemTrust::addTo(X509_STORE* store) const
{
    if (store == nullptr) return 1;
    for (const openssl::X509Ptr& cert : m_certs)
        if (X509_STORE_add_cert(store, cert.get()) != 1) return 1;
    for (const auto& crl : m_crls)
        if (X509_STORE_add_crl(store, crl.get()) != 1) return 1;
    // The default directories are searched per missing issuer, by subject hash, as OpenSSL does.
    X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (directory == nullptr) return 1;
    X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
    X509_LOOKUP* uris = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    if (uris == nullptr) return 1;
    X509_LOOKUP_add_store(uris, nullptr);
    ERR_clear_error();
    return 0;
}
