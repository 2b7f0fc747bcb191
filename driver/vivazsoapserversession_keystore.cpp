// driver/vivazsoapserversession_keystore.cpp -- CVivazSoapServerSession: the key-store loaders on the
// session's own TLS context (the provider's identity and the CA certificates of the Java key stores of
// [Main]), through the same code the shared provider identity is built with.
#include "driver/vivazsoapserversession.h"

#include "driver/identity/keystoreidentity.h"
#include "driver/keystore/sslptr.h"
#include "driver/soap/binding.h"
#include "driver/vivazerr.h"
#include "relay/string_utils/string_utils.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <string>

namespace {

constexpr const char kMainSection[] = "Main";
// A CRL address's path is used up to this length and no further.
constexpr size_t kMaxCrlPathLength = 1023;
// getCertSerialNumber reads the serial's text back up to this many characters.
constexpr int kMaxSerialText = 254;

SSL_CTX* tlsContextOf(struct soap* context) { return context ? context->ctx : nullptr; }

}  // namespace

identity::LogSink CVivazSoapServerSession::identityLog()
{
    return [this](logLevel level, const std::string& text) { writeLog(level, text, nullptr); };
}

std::string CVivazSoapServerSession::keyStorePath()
{
    CConfig* cfg = getCfg();
    return setFilePath(cfg->getValueStr(kMainSection, "KeyStoreFile"), m_rootDir);
}

// The key-store search for the provider and office numbers, as this session is configured.
identity::ProviderQuery CVivazSoapServerSession::providerQuery(const std::string& providerNumber,
                                                             const std::string& officeNumber)
{
    identity::ProviderQuery query;
    query.providerNumber = providerNumber;
    query.officeNumber = officeNumber;
    query.providerOidPrefix = providerOidPrefix;
    query.officeOidPrefix = officeOidPrefix;
    query.storePath = keyStorePath();
    query.storePassword = getCfg()->getValueStr(kMainSection, "KeyStorePassword");
    query.verify = sslVerify == 1;
    return query;
}

// The CA key store's path: CaKeyStoreFile, or the provider store when that setting is empty; "" when
// neither is set.
std::string CVivazSoapServerSession::caKeyStorePath()
{
    std::string path = setFilePath(getCfg()->getValueStr(kMainSection, "CaKeyStoreFile"), m_rootDir);
    return path.empty() ? keyStorePath() : path;
}

unsigned long CVivazSoapServerSession::loadCertKeyFromCertStore(std::string providerNumber, std::string officeNumber,
                                                                std::string /*password: the store's password serves*/)
{
    const identity::ProviderQuery query = providerQuery(providerNumber, officeNumber);
    SSL_CTX* ctx = tlsContextOf(soapContext);
    if (ctx != nullptr) {
        // The context's key password becomes the store's; the password callback reads it in place.
        keyPassword = query.storePassword;
        soapContext->password = keyPassword.c_str();
        SSL_CTX_set_default_passwd_cb(ctx, ssl_password);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(keyPassword.c_str()));
    }
    identity::ProviderCertificate found;
    const unsigned long rc = identity::installProviderIdentity(ctx, query, identityLog(), found);
    if (found.cert) clientCert.reset(found.cert.release());
    if (found.environment != 0) {
        environment = found.environment;
        crlUrl1 = found.crlUrls.url1;
        crlUrl2 = found.crlUrls.url2;
    }
    return rc;
}

unsigned long CVivazSoapServerSession::loadCaCertFromCertStore(std::string name)
{
    SSL_CTX* ctx = tlsContextOf(soapContext);
    return identity::addNamedCaCertificate(ctx ? SSL_CTX_get_cert_store(ctx) : nullptr, caKeyStorePath(), name,
                                           sslVerify == 1, identityLog());
}

unsigned long CVivazSoapServerSession::shareCaCertsWithWsse()
{
    auto* data = soapContext ? static_cast<soap_wsse_data*>(soap_lookup_plugin(soapContext, soap_wsse_id)) : nullptr;
    if (!data) {
        writeLog(logError, "Could not open the WS-Security certificate store", nullptr);
        return VIVAZ_GENERAL_ERROR;
    }
    // The plug-in makes its store on the first signature it checks and frees it with the context;
    // made here instead, it starts with the CA certificates (no CA file exists in key-store mode).
    if (!data->store) data->store = X509_STORE_new();
    return identity::addCaStoreCertificates(data->store, caKeyStorePath(), identityLog());
}

std::string CVivazSoapServerSession::getCertSerialNumber(X509* certificate)
{
    if (!certificate) return "";
    std::unique_ptr<BIO, keystore::CFreeWith<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        writeLog(logWarning, "Unable to open memory BIO", nullptr);
        return "";
    }
    if (i2a_ASN1_INTEGER(bio.get(), X509_get0_serialNumber(certificate)) <= 0) return "";
    char text[kMaxSerialText + 1];
    const int n = BIO_read(bio.get(), text, kMaxSerialText);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

std::string CVivazSoapServerSession::getCrlBaseFileName(std::string path)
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
