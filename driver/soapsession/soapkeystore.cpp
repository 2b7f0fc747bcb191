// driver/soapsession/soapkeystore.cpp -- CSoapKeyStore: key-store loaders on a session's TLS context.
#include "driver/soapsession/soapkeystore.h"

#include "driver/soap/binding.h"
#include "driver/soapsession/soaphooks.h"
#include "driver/vivazerr.h"
#include "relay/config/config.h"
#include "relay/ssl/sslptr.h"
#include "relay/string_utils/string_utils.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <utility>

namespace {

constexpr const char kMainSection[] = "Main";
// A CRL address's path is used up to this length and no further.
constexpr size_t kMaxCrlPathLength = 1023;
// getCertSerialNumber reads the serial's text back up to this many characters.
constexpr int kMaxSerialText = 254;

SSL_CTX* tlsContextOf(struct soap* context) { return context ? context->ctx : nullptr; }

}  // namespace

CSoapKeyStore::CSoapKeyStore(const CConfig& cfg, const std::string& rootDir, CSoapSessionLog log)
    : m_cfg(cfg), m_log(std::move(log)), m_rootDir(rootDir)
{
}

identity::LogSink CSoapKeyStore::lineSink() const
{
    return [this](logLevel level, const std::string& text) { m_log.write(level, text); };
}

void CSoapKeyStore::setOidPrefixes(std::string providerOidPrefix, std::string officeOidPrefix)
{
    m_providerOidPrefix = std::move(providerOidPrefix);
    m_officeOidPrefix = std::move(officeOidPrefix);
}

std::string CSoapKeyStore::keyStorePath() const
{
    return setFilePath(m_cfg.getValueStr(kMainSection, "KeyStoreFile"), m_rootDir);
}

identity::ProviderQuery CSoapKeyStore::providerQuery(const std::string& providerNumber,
                                                     const std::string& officeNumber) const
{
    identity::ProviderQuery query;
    query.providerNumber = providerNumber;
    query.officeNumber = officeNumber;
    query.providerOidPrefix = m_providerOidPrefix;
    query.officeOidPrefix = m_officeOidPrefix;
    query.storePath = keyStorePath();
    query.storePassword = m_cfg.getValueStr(kMainSection, "KeyStorePassword");
    query.verify = m_verify;
    return query;
}

std::string CSoapKeyStore::caKeyStorePath() const
{
    std::string path = setFilePath(m_cfg.getValueStr(kMainSection, "CaKeyStoreFile"), m_rootDir);
    return path.empty() ? keyStorePath() : path;
}

unsigned long CSoapKeyStore::loadCertKeyFromCertStore(struct soap* context, const std::string& providerNumber,
                                                      const std::string& officeNumber)
{
    const identity::ProviderQuery query = providerQuery(providerNumber, officeNumber);
    SSL_CTX* ctx = tlsContextOf(context);
    if (ctx != nullptr) {
        // The context's key password becomes the store's; the password callback reads it in place.
        m_keyPassword = query.storePassword;
        context->password = m_keyPassword.c_str();
        SSL_CTX_set_default_passwd_cb(ctx, ssl_password);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(m_keyPassword.c_str()));
    }
    m_provider = identity::ProviderCertificate{};
    return identity::installProviderIdentity(ctx, query, lineSink(), m_provider);
}

unsigned long CSoapKeyStore::loadCaCertFromCertStore(struct soap* context, const std::string& name)
{
    SSL_CTX* ctx = tlsContextOf(context);
    return identity::addNamedCaCertificate(ctx ? SSL_CTX_get_cert_store(ctx) : nullptr, caKeyStorePath(), name,
                                           m_verify, lineSink());
}

unsigned long CSoapKeyStore::shareCaCertsWithWsse(struct soap* context)
{
    auto* data = context ? static_cast<soap_wsse_data*>(soap_lookup_plugin(context, soap_wsse_id)) : nullptr;
    if (!data) {
        m_log.write(logError, "Could not open the WS-Security certificate store");
        return VIVAZ_GENERAL_ERROR;
    }
    // The plug-in makes its store on the first signature it checks and frees it with the context;
    // made here instead, it starts with the CA certificates (no CA file exists in key-store mode).
    if (!data->store) data->store = X509_STORE_new();
    return identity::addCaStoreCertificates(data->store, caKeyStorePath(), lineSink());
}

std::string CSoapKeyStore::getCertSerialNumber(X509* certificate)
{
    if (!certificate) return "";
    openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        m_log.write(logWarning, "Unable to open memory BIO");
        return "";
    }
    if (i2a_ASN1_INTEGER(bio.get(), X509_get0_serialNumber(certificate)) <= 0) return "";
    char text[kMaxSerialText + 1];
    const int n = BIO_read(bio.get(), text, kMaxSerialText);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

std::string CSoapKeyStore::getCrlBaseFileName(const std::string& path)
{
    // An address beyond the limit is refused whole rather than cut: a cut path names another file.
    if (path.size() > kMaxCrlPathLength) return "";
    if (path.empty()) return ".";
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    const size_t slash = path.rfind('/', end);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}
