// driver/soapsession/soapkeystore.h -- CSoapKeyStore: where a SOAP session's key-store identity comes
// from (the provider key store and the CA key store of [Main]) and how the provider's certificate is
// searched for in it.
#pragma once

#include "driver/identity/keystoreidentity.h"

#include <string>

class CConfig;

// The key-store side of a SOAP session's identity settings: the search for the provider's
// certificate and the CA key store's path, as configured. The identity itself is built from them by
// CProviderIdentity (through the process's cache), never on a TLS context of the session: that
// context is shared by every attempt that presents the identity. Reads [Main] of cfg, which must
// outlive it. Owned by the session; used on its thread.
class CSoapKeyStore {
public:
    // The key stores' names are joined to rootDir, read at each use (it must outlive this).
    CSoapKeyStore(const CConfig& cfg, const std::string& rootDir);
    // The OID prefixes of the provider and office numbers in certificate subjects (each ends in '.'
    // unless empty).
    void setOidPrefixes(std::string providerOidPrefix, std::string officeOidPrefix);
    // Whether the destination verifies the insurer: expired certificates are then passed over and a
    // certificate not found is an error.
    void setVerify(bool verify) { m_verify = verify; }

    // The key-store search for the provider and office numbers, as configured.
    identity::ProviderQuery providerQuery(const std::string& providerNumber, const std::string& officeNumber) const;
    // The CA key store's path: CaKeyStoreFile, or the provider store when that setting is empty; ""
    // when neither is set.
    std::string caKeyStorePath() const;

private:
    std::string keyStorePath() const;

    const CConfig& m_cfg;
    const std::string& m_rootDir;
    std::string m_providerOidPrefix;
    std::string m_officeOidPrefix;
    bool m_verify = true;
};
