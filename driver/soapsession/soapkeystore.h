// driver/soapsession/soapkeystore.h -- CSoapKeyStore: the key-store steps of a SOAP session on a TLS
// context of its own (the provider's identity and the CA certificates of the key stores of [Main]).
#pragma once

#include "driver/identity/keystoreidentity.h"
#include "driver/soapsession/soapsessionlog.h"

#include <openssl/x509.h>

#include <string>

struct soap;
class CConfig;

// The key-store loaders of a SOAP session, through the same code the shared provider identity is
// built with: they install in a gSOAP context's TLS context and keep what the provider's certificate
// says (the certificate itself, its environment and CRL addresses) for the session to take. Reads
// [Main] of cfg, which must outlive it. Owned by the session; used on its thread.
class CSoapKeyStore {
public:
    // The key stores' names are joined to rootDir, read at each use (it must outlive this).
    CSoapKeyStore(const CConfig& cfg, const std::string& rootDir, CSoapSessionLog log);
    // The OID prefixes of the provider and office numbers in certificate subjects (each ends in '.'
    // unless empty).
    void setOidPrefixes(std::string providerOidPrefix, std::string officeOidPrefix);
    // Whether the destination verifies the insurer: expired certificates are then refused and a
    // certificate not found is an error.
    void setVerify(bool verify) { m_verify = verify; }

    // Finds the provider's certificate in [Main] KeyStoreFile by the provider and office numbers,
    // installs certificate and key in context's TLS context (password callback ssl_password, with
    // keyPassword() as its data) and keeps the certificate found (provider()). An empty provider or
    // office number selects no certificate (1001). 0, 1001 or 1013.
    unsigned long loadCertKeyFromCertStore(struct soap* context, const std::string& providerNumber,
                                           const std::string& officeNumber);
    // Adds the named trusted certificate of [Main] CaKeyStoreFile and its issuer chain to the TLS
    // trust store of context. 0 or 1001.
    unsigned long loadCaCertFromCertStore(struct soap* context, const std::string& name);
    // Gives the WS-Security plug-in's certificate store of context the CA certificates of the key
    // store, so that the X.509 tokens of signed answers are checked against them. 0 or 1001.
    unsigned long shareCaCertsWithWsse(struct soap* context);
    // The certificate's serial number as OpenSSL writes an integer in hexadecimal; empty on failure.
    std::string getCertSerialNumber(X509* certificate);
    // The last component of a URL path by the rules of POSIX basename.
    static std::string getCrlBaseFileName(const std::string& path);

    // The key-store search for the provider and office numbers, as configured.
    identity::ProviderQuery providerQuery(const std::string& providerNumber, const std::string& officeNumber) const;
    // The CA key store's path: CaKeyStoreFile, or the provider store when that setting is empty; ""
    // when neither is set.
    std::string caKeyStorePath() const;

    // What the last loadCertKeyFromCertStore found (cert null when it installed none); the session
    // takes the certificate over.
    identity::ProviderCertificate& provider() { return m_provider; }
    // The key password the last load gave the TLS context: the store's.
    const std::string& keyPassword() const { return m_keyPassword; }

private:
    std::string keyStorePath() const;
    // The identity code's lines, through m_log.
    identity::LogSink lineSink() const;

    const CConfig& m_cfg;
    CSoapSessionLog m_log;
    const std::string& m_rootDir;
    std::string m_providerOidPrefix;
    std::string m_officeOidPrefix;
    bool m_verify = true;
    identity::ProviderCertificate m_provider;
    // The TLS context's password callback reads it in place: it lives as long as the session.
    std::string m_keyPassword;
};
