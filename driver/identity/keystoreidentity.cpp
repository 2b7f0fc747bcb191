// driver/identity/keystoreidentity.cpp -- provider identity and CA certificates from the key stores.
#include "driver/identity/keystoreidentity.h"

#include "driver/identity/keystorecache.h"
#include "driver/keystore/certtext.h"
#include "driver/keystore/identitysearch.h"
#include "driver/keystore/sslidentity.h"
#include "driver/vivazerr.h"
#include "relay/string_utils/string_utils.h"

#include <openssl/err.h>

#include <cstdio>
#include <vector>

namespace identity {

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The TLS library's text of the earliest error queued on this thread, logged when there is one; the
// queue is emptied.
void logTlsError(const LogSink& log)
{
    const unsigned long err = ERR_get_error();
    ERR_clear_error();
    if (err == 0) return;
    char text[256];
    ERR_error_string_n(err, text, sizeof text);
    log(logError, text);
}

// Why a store could not be read (see JavaKeyStore::failureLine): a password is blamed only when the
// integrity digest does not match, never for an empty, cut-short or foreign file.
void logStoreOpenFailure(const CKeyStoreCache::Loaded& loaded, const std::string& path, const LogSink& log)
{
    log(logError, keystore::JavaKeyStore::failureLine(path, loaded.errorKind, loaded.error));
}

// Every certificate the CA store holds, trusted entries first: the pool issuer chains are built from.
std::vector<openssl::X509Ptr> storeCertificates(const keystore::JavaKeyStore& store)
{
    std::vector<openssl::X509Ptr> pool;
    for (int i = 0; i < store.numTrustedCerts(); ++i)
        if (openssl::X509Ptr cert = store.trustedCert(i)) pool.push_back(std::move(cert));
    for (int i = 0; i < store.numPrivateKeys(); ++i)
        for (openssl::X509Ptr& cert : store.certChain(i)) pool.push_back(std::move(cert));
    return pool;
}

// The CA store holds only public certificates: it is read without a password and without its
// integrity digest.
CKeyStoreCache::Loaded loadCaStore(const std::string& path, const LogSink& log)
{
    CKeyStoreCache::Loaded loaded = CKeyStoreCache::instance().load(path, "", false);
    if (!loaded.store) {
        log(logError, strprintf("Cannot access Java keystore %s", path.c_str()));
        logStoreOpenFailure(loaded, path, log);
    }
    return loaded;
}

} // namespace

unsigned long installProviderIdentity(SSL_CTX* ctx, const ProviderQuery& query, const LogSink& log,
                                      ProviderCertificate& found)
{
    found = ProviderCertificate{};
    const std::string providerPattern = query.providerOidPrefix + query.providerNumber;
    const std::string officePattern = query.officeOidPrefix + query.officeNumber;
    if (query.storePath.empty()) {
        log(logError, "No KeyStoreFile entry found in configuration file.");
        return VIVAZ_GENERAL_ERROR;
    }
    // Without both numbers the request names no provider, and no identity may be chosen for it.
    if (alltrim(query.providerNumber).empty()) {
        log(logError, "no provider number in the request");
        return VIVAZ_GENERAL_ERROR;
    }
    if (alltrim(query.officeNumber).empty()) {
        log(logError, "no office number in the request");
        return VIVAZ_GENERAL_ERROR;
    }
    log(logTrace, strprintf("Searching for certificate with subject containing %s and %s", providerPattern.c_str(),
                            officePattern.c_str()));

    const CKeyStoreCache::Loaded loaded = CKeyStoreCache::instance().load(query.storePath, query.storePassword, true);
    if (!loaded.store) {
        logStoreOpenFailure(loaded, query.storePath, log);
        return VIVAZ_ENCRYPT_KEY_ERROR;
    }

    // The first entry in store order whose subject has both patterns as whole values wins (a
    // substring would let provider 123 take provider 1234's certificate); with verification on,
    // expired ones are passed over.
    const char* provider = query.providerNumber.c_str();
    const char* office = query.officeNumber.c_str();
    keystore::SearchCriteria criteria;
    criteria.qualifies = [&](const X509* cert) {
        return keystore::subjectHasValue(cert, providerPattern) && keystore::subjectHasValue(cert, officePattern);
    };
    criteria.refuseExpired = query.verify;
    criteria.onQualified = [&](const X509*, bool expired) {
        log(logTrace, strprintf("Found certificate for provider ID %s and office ID %s", provider, office));
        if (expired) log(logTrace, "Certificate is expired.");
    };
    keystore::SearchOutcome outcome = keystore::findIdentity(*loaded.store, criteria, query.storePassword);
    switch (outcome.result) {
    case keystore::SearchResult::NoChain:
        log(logError, "Failure getting certificate chain");
        return VIVAZ_GENERAL_ERROR;
    case keystore::SearchResult::NoCertificate:
        log(logError, "Failure getting private key from certificate chain");
        return VIVAZ_GENERAL_ERROR;
    case keystore::SearchResult::NotFound: {
        const std::string text = strprintf("Could not find valid certificate for provider ID %s and office ID %s",
                                           provider, office);
        if (query.verify) {
            log(logError, text);
            return VIVAZ_ENCRYPT_KEY_ERROR;
        }
        // Verification off: the attempt goes on without an identity.
        log(logWarning, text);
        return 0;
    }
    case keystore::SearchResult::NoPrivateKey:
        log(logError,
            strprintf("Failure extracting the private key from the certificate for provider ID %s and office ID %s",
                      provider, office));
        return VIVAZ_ENCRYPT_KEY_ERROR;
    case keystore::SearchResult::Taken:
        break;
    }

    const std::string serial = keystore::serialNumberHex(outcome.cert.get());
    if (serial.empty())
        log(logWarning, "Cannot get certificate serial number");
    else
        log(logTrace, "Serial number: " + serial);

    // The key lives only in the TLS context once installed: the outcome's reference dies here.
    if (ctx != nullptr) {
        std::string reason;
        if (keystore::installIdentity(ctx, outcome.cert.get(), outcome.key.get(), reason) != 0) {
            log(logError, strprintf("Failure installing the certificate for provider ID %s and office ID %s: %s",
                                    provider, office, reason.c_str()));
            return VIVAZ_ENCRYPT_KEY_ERROR;
        }
    }
    found.cert = std::move(outcome.cert);

    const std::optional<std::string> issuer = keystore::issuerCN(found.cert.get());
    if (!issuer) {
        log(logError, "Could not get certificate issuer");
        return VIVAZ_GENERAL_ERROR;
    }
    // The network's test CA carries "Test" in its name; anything else is production.
    found.environment = contains(*issuer, "Test") ? 1 : 2;
    log(logTrace, found.environment == 1 ? "Certificate environment: Test" : "Certificate environment: Production");
    found.crlUrls = crl::crlDistributionUrls(found.cert.get());
    return 0;
}

unsigned long addNamedCaCertificate(X509_STORE* trust, const std::string& path, const std::string& name, bool verify,
                                    const LogSink& log)
{
    if (path.empty()) {
        log(logError, "No CaKeyStoreFile entry found in configuration file.");
        return VIVAZ_GENERAL_ERROR;
    }
    if (const int err = keystore::JavaKeyStore::fileAccessError(path)) {
        log(logError, strprintf("Error %d accessing Java keystore %s", err, path.c_str()));
        return VIVAZ_GENERAL_ERROR;
    }
    log(logTrace, strprintf("Searching for certificate with subject containing %s", name.c_str()));
    const CKeyStoreCache::Loaded loaded = loadCaStore(path, log);
    if (!loaded.store) return VIVAZ_GENERAL_ERROR;
    const keystore::JavaKeyStore& store = *loaded.store;
    if (trust == nullptr) {
        logTlsError(log);
        log(logError, "Could not open X509 certificate store");
        return VIVAZ_GENERAL_ERROR;
    }

    const std::vector<openssl::X509Ptr> pool = storeCertificates(store);
    std::vector<X509*> poolView;
    poolView.reserve(pool.size());
    for (const openssl::X509Ptr& cert : pool) poolView.push_back(cert.get());

    bool accepted = false;
    for (int i = 0; i < store.numTrustedCerts() && !accepted; ++i) {
        openssl::X509Ptr cert = store.trustedCert(i);
        if (!cert) {
            log(logError, "Failure getting trusted certificate");
            return VIVAZ_GENERAL_ERROR;
        }
        if (!contains(keystore::subjectDN(cert.get()), name)) continue;
        log(logTrace, strprintf("Found CA certificate %s", name.c_str()));
        const bool expired = keystore::isExpired(cert.get());
        if (verify && expired)
            log(logTrace, "Certificate is expired.");
        else
            accepted = true;

        // X509_STORE_add_cert takes its own reference and ignores a certificate it already holds.
        if (!expired && X509_STORE_add_cert(trust, cert.get()) != 1) {
            logTlsError(log);
            log(logError, strprintf("Failure adding CA certificate %s to X509 store", name.c_str()));
            return VIVAZ_GENERAL_ERROR;
        }
        // The issuers go in even for an expired match: another certificate of the same chain may
        // still need them.
        const std::vector<openssl::X509Ptr> chain = keystore::issuerChain(cert.get(), poolView);
        for (size_t k = 1; k < chain.size(); ++k) {
            if (X509_STORE_add_cert(trust, chain[k].get()) != 1) {
                logTlsError(log);
                log(logError, "Failure adding Issuer certificate to X509 store");
                return VIVAZ_GENERAL_ERROR;
            }
        }
    }
    if (!accepted) {
        const std::string text = strprintf("Could not find valid CA certificate with name %s", name.c_str());
        if (verify) {
            log(logError, text);
            return VIVAZ_GENERAL_ERROR;
        }
        log(logWarning, text);
    }
    return 0;
}

unsigned long addCaStoreCertificates(X509_STORE* store, const std::string& path, const LogSink& log)
{
    if (path.empty()) {
        log(logError, strprintf("Cannot access Java keystore %s", path.c_str()));
        return VIVAZ_GENERAL_ERROR;
    }
    const CKeyStoreCache::Loaded loaded = loadCaStore(path, log);
    if (!loaded.store) return VIVAZ_GENERAL_ERROR;
    if (store == nullptr) {
        log(logError, "Could not open the WS-Security certificate store");
        return VIVAZ_GENERAL_ERROR;
    }
    for (int i = 0; i < loaded.store->numTrustedCerts(); ++i) {
        openssl::X509Ptr cert = loaded.store->trustedCert(i);
        if (cert && X509_STORE_add_cert(store, cert.get()) != 1) {
            logTlsError(log);
            log(logError, "Failure adding CA certificate " + keystore::subjectDN(cert.get()) +
                              " to the WS-Security certificate store");
            return VIVAZ_GENERAL_ERROR;
        }
    }
    return 0;
}

} // namespace identity
