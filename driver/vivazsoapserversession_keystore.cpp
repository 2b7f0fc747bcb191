// driver/vivazsoapserversession_keystore.cpp -- CVivazSoapServerSession: the provider's identity and the
// CA certificates from the Java key stores of [Main], installed in the attempt's TLS context.
#include "driver/vivazsoapserversession.h"

#include "driver/keystore/certtext.h"
#include "driver/keystore/javakeystore.h"
#include "driver/keystore/sslidentity.h"
#include "driver/soap/binding.h"
#include "driver/vivazerr.h"
#include "relay/string_utils/string_utils.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char kMainSection[] = "Main";
// A CRL address's path is used up to this length and no further.
constexpr size_t kMaxCrlPathLength = 1023;
// getCertSerialNumber reads the serial's text back up to this many characters.
constexpr int kMaxSerialText = 254;

template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return "";
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), fmt, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The TLS library's text of the earliest error queued on this thread ("" when none); the queue is
// emptied.
std::string takeTlsError()
{
    const unsigned long err = ERR_get_error();
    ERR_clear_error();
    if (err == 0) return "";
    char text[256];
    ERR_error_string_n(err, text, sizeof text);
    return text;
}

SSL_CTX* tlsContextOf(struct soap* context) { return context ? context->ctx : nullptr; }

}  // namespace

// Logs the TLS library's text of its earliest queued error, when there is one.
static void logTlsError(CVivazSoapServerSession& session)
{
    const std::string text = takeTlsError();
    if (!text.empty()) session.writeLog(logError, text, nullptr);
}

// Logs why a key store could not be read: the system error when the file cannot be reached, else the
// wrong-password line; when the reader saw something other than a password mismatch (another store
// format, a damaged file), its reason follows on a line of its own so the operator is not sent
// chasing a password.
static void logStoreOpenFailure(CVivazSoapServerSession& session, const keystore::JavaKeyStore& store,
                                const std::string& path)
{
    const int err = keystore::JavaKeyStore::fileAccessError(path);
    if (err != 0) {
        session.writeLog(logError, format("Error %d accessing Java keystore %s", err, path.c_str()), nullptr);
        return;
    }
    session.writeLog(logError, format("Incorrect password for Java keystore %s", path.c_str()), nullptr);
    if (store.lastErrorKind() != keystore::LoadError::WrongPassword)
        session.writeLog(logError, "Java keystore " + path + ": " + store.lastError(), nullptr);
}

unsigned long CVivazSoapServerSession::loadCertKeyFromCertStore(std::string providerNumber, std::string officeNumber,
                                                                std::string /*password: the store's password serves*/)
{
    CConfig* cfg = getCfg();
    const std::string providerPattern = providerOidPrefix + providerNumber;
    const std::string officePattern = officeOidPrefix + officeNumber;
    const std::string storePassword = cfg->getValueStr(kMainSection, "KeyStorePassword");
    const std::string path = setFilePath(cfg->getValueStr(kMainSection, "KeyStoreFile"), m_rootDir);
    if (path.empty()) {
        writeLog(logError, "No KeyStoreFile entry found in configuration file.", nullptr);
        return VIVAZ_GENERAL_ERROR;
    }
    writeLog(logTrace,
             format("Searching for certificate with subject containing %s and %s", providerPattern.c_str(),
                    officePattern.c_str()),
             nullptr);

    keystore::JavaKeyStore store;
    if (!store.loadFile(storePassword, path)) {
        logStoreOpenFailure(*this, store, path);
        return VIVAZ_ENCRYPT_KEY_ERROR;
    }

    // The first entry in store order whose subject holds both patterns wins; with verification on,
    // expired ones are passed over.
    int taken = -1;
    keystore::X509Ptr cert;
    for (int i = 0; i < store.numPrivateKeys() && taken < 0; ++i) {
        std::vector<keystore::X509Ptr> chain = store.certChain(i);
        if (chain.empty()) {
            writeLog(logError, "Failure getting certificate chain", nullptr);
            return VIVAZ_GENERAL_ERROR;
        }
        if (!chain[0]) {
            writeLog(logError, "Failure getting private key from certificate chain", nullptr);
            return VIVAZ_GENERAL_ERROR;
        }
        const std::string subject = keystore::subjectDN(chain[0].get());
        if (!contains(subject, providerPattern) || !contains(subject, officePattern)) continue;
        writeLog(logTrace,
                 format("Found certificate for provider ID %s and office ID %s", providerNumber.c_str(),
                        officeNumber.c_str()),
                 nullptr);
        if (sslVerify == 1 && keystore::isExpired(chain[0].get())) {
            writeLog(logTrace, "Certificate is expired.", nullptr);
            continue;
        }
        taken = i;
        cert = std::move(chain[0]);
    }

    if (taken < 0) {
        const std::string text = format("Could not find valid certificate for provider ID %s and office ID %s",
                                        providerNumber.c_str(), officeNumber.c_str());
        if (sslVerify == 1) {
            writeLog(logError, text, nullptr);
            return VIVAZ_ENCRYPT_KEY_ERROR;
        }
        // Verification off: the attempt goes on without an identity; environment stays as it was.
        writeLog(logWarning, text, nullptr);
        return 0;
    }

    // The key lives only in the TLS context once installed: this reference dies with the function.
    keystore::EvpPkeyPtr key = store.privateKey(taken, storePassword);
    if (!key) {
        writeLog(logError,
                 format("Failure extracting the private key from the certificate for provider ID %s and office ID %s",
                        providerNumber.c_str(), officeNumber.c_str()),
                 nullptr);
        return VIVAZ_ENCRYPT_KEY_ERROR;
    }
    clientCert.reset(cert.release());

    const std::string serial = keystore::serialNumberHex(clientCert.get());
    if (serial.empty())
        writeLog(logWarning, "Cannot get certificate serial number", nullptr);
    else
        writeLog(logTrace, "Serial number: " + serial, nullptr);

    if (SSL_CTX* ctx = tlsContextOf(soapContext)) {
        // The context's key password becomes the store's; the password callback reads it in place.
        keyPassword = storePassword;
        soapContext->password = keyPassword.c_str();
        SSL_CTX_set_default_passwd_cb(ctx, ssl_password);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(keyPassword.c_str()));
        std::string reason;
        if (keystore::installIdentity(ctx, clientCert.get(), key.get(), reason) != 0) {
            writeLog(logError,
                     format("Failure installing the certificate for provider ID %s and office ID %s: %s",
                            providerNumber.c_str(), officeNumber.c_str(), reason.c_str()),
                     nullptr);
            return VIVAZ_ENCRYPT_KEY_ERROR;
        }
    }

    const std::optional<std::string> issuer = keystore::issuerCN(clientCert.get());
    if (!issuer) {
        writeLog(logError, "Could not get certificate issuer", nullptr);
        return VIVAZ_GENERAL_ERROR;
    }
    // The network's test CA carries "Test" in its name; anything else is production.
    environment = contains(*issuer, "Test") ? 1 : 2;
    writeLog(logTrace, environment == 1 ? "Certificate environment: Test" : "Certificate environment: Production",
             nullptr);
    getCrlDistributionPoints(clientCert.get());
    return 0;
}

// The CA key store's path: CaKeyStoreFile, or the provider store when that setting is empty; "" when
// neither is set.
static std::string caKeyStorePath(CConfig* cfg, const std::string& rootDir)
{
    std::string path = setFilePath(cfg->getValueStr(kMainSection, "CaKeyStoreFile"), rootDir);
    if (path.empty()) path = setFilePath(cfg->getValueStr(kMainSection, "KeyStoreFile"), rootDir);
    return path;
}

// Every certificate the CA store holds, trusted entries first: the pool issuer chains are built from.
static std::vector<keystore::X509Ptr> storeCertificates(const keystore::JavaKeyStore& store)
{
    std::vector<keystore::X509Ptr> pool;
    for (int i = 0; i < store.numTrustedCerts(); ++i)
        if (keystore::X509Ptr cert = store.trustedCert(i)) pool.push_back(std::move(cert));
    for (int i = 0; i < store.numPrivateKeys(); ++i)
        for (keystore::X509Ptr& cert : store.certChain(i)) pool.push_back(std::move(cert));
    return pool;
}

unsigned long CVivazSoapServerSession::loadCaCertFromCertStore(std::string name)
{
    const std::string path = caKeyStorePath(getCfg(), m_rootDir);
    if (path.empty()) {
        writeLog(logError, "No CaKeyStoreFile entry found in configuration file.", nullptr);
        return VIVAZ_GENERAL_ERROR;
    }
    if (const int err = keystore::JavaKeyStore::fileAccessError(path)) {
        writeLog(logError, format("Error %d accessing Java keystore %s", err, path.c_str()), nullptr);
        return VIVAZ_GENERAL_ERROR;
    }
    writeLog(logTrace, format("Searching for certificate with subject containing %s", name.c_str()), nullptr);

    // The CA store holds only public certificates: it is read without a password and without its
    // integrity digest.
    keystore::JavaKeyStore store;
    if (!store.loadFile("", path, false)) {
        writeLog(logError, format("Cannot access Java keystore %s", path.c_str()), nullptr);
        writeLog(logError, "Java keystore " + path + ": " + store.lastError(), nullptr);
        return VIVAZ_GENERAL_ERROR;
    }

    SSL_CTX* ctx = tlsContextOf(soapContext);
    X509_STORE* trust = ctx ? SSL_CTX_get_cert_store(ctx) : nullptr;
    if (!trust) {
        logTlsError(*this);
        writeLog(logError, "Could not open X509 certificate store", nullptr);
        return VIVAZ_GENERAL_ERROR;
    }

    const std::vector<keystore::X509Ptr> pool = storeCertificates(store);
    std::vector<X509*> poolView;
    for (const keystore::X509Ptr& cert : pool) poolView.push_back(cert.get());

    unsigned long rc = 0;
    bool accepted = false;
    for (int i = 0; i < store.numTrustedCerts() && rc == 0 && !accepted; ++i) {
        keystore::X509Ptr cert = store.trustedCert(i);
        if (!cert) {
            writeLog(logError, "Failure getting trusted certificate", nullptr);
            rc = VIVAZ_GENERAL_ERROR;
            break;
        }
        if (!contains(keystore::subjectDN(cert.get()), name)) continue;
        writeLog(logTrace, format("Found CA certificate %s", name.c_str()), nullptr);
        const bool expired = keystore::isExpired(cert.get());
        if (sslVerify == 1 && expired)
            writeLog(logTrace, "Certificate is expired.", nullptr);
        else
            accepted = true;

        // X509_STORE_add_cert takes its own reference and ignores a certificate it already holds.
        if (!expired && X509_STORE_add_cert(trust, cert.get()) != 1) {
            logTlsError(*this);
            writeLog(logError, format("Failure adding CA certificate %s to X509 store", name.c_str()), nullptr);
            rc = VIVAZ_GENERAL_ERROR;
            break;
        }
        // The issuers go in even for an expired match: another certificate of the same chain may
        // still need them.
        const std::vector<keystore::X509Ptr> chain = keystore::issuerChain(cert.get(), poolView);
        for (size_t k = 1; k < chain.size() && rc == 0; ++k) {
            if (X509_STORE_add_cert(trust, chain[k].get()) != 1) {
                logTlsError(*this);
                writeLog(logError, "Failure adding Issuer certificate to X509 store", nullptr);
                rc = VIVAZ_GENERAL_ERROR;
            }
        }
    }
    if (rc != 0) return rc;

    if (!accepted) {
        const std::string text = format("Could not find valid CA certificate with name %s", name.c_str());
        if (sslVerify == 1) {
            writeLog(logError, text, nullptr);
            return VIVAZ_GENERAL_ERROR;
        }
        writeLog(logWarning, text, nullptr);
    }
    return 0;
}

unsigned long CVivazSoapServerSession::shareCaCertsWithWsse()
{
    auto* data = soapContext ? static_cast<soap_wsse_data*>(soap_lookup_plugin(soapContext, soap_wsse_id)) : nullptr;
    if (!data) {
        writeLog(logError, "Could not open the WS-Security certificate store", nullptr);
        return VIVAZ_GENERAL_ERROR;
    }
    const std::string path = caKeyStorePath(getCfg(), m_rootDir);
    keystore::JavaKeyStore store;
    if (path.empty() || !store.loadFile("", path, false)) {
        writeLog(logError, format("Cannot access Java keystore %s", path.c_str()), nullptr);
        if (!path.empty()) writeLog(logError, "Java keystore " + path + ": " + store.lastError(), nullptr);
        return VIVAZ_GENERAL_ERROR;
    }
    // The plug-in makes its store on the first signature it checks and frees it with the context;
    // made here instead, it starts with the CA certificates (no CA file exists in key-store mode).
    if (!data->store) data->store = X509_STORE_new();
    if (!data->store) {
        writeLog(logError, "Could not open the WS-Security certificate store", nullptr);
        return VIVAZ_GENERAL_ERROR;
    }
    for (int i = 0; i < store.numTrustedCerts(); ++i) {
        keystore::X509Ptr cert = store.trustedCert(i);
        if (cert && X509_STORE_add_cert(data->store, cert.get()) != 1) {
            logTlsError(*this);
            writeLog(logError, "Failure adding CA certificate " + keystore::subjectDN(cert.get()) +
                                   " to the WS-Security certificate store",
                     nullptr);
            return VIVAZ_GENERAL_ERROR;
        }
    }
    return 0;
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
