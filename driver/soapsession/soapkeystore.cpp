// driver/soapsession/soapkeystore.cpp -- CSoapKeyStore: the key-store search of a SOAP session.
#include "driver/soapsession/soapkeystore.h"

#include "relay/config/config.h"
#include "relay/string_utils/string_utils.h"

#include <utility>

namespace {

// The section that holds every setting read here: KeyStoreFile, KeyStorePassword and
// CaKeyStoreFile.
constexpr const char kMainSection[] = "Main";

} // namespace

// Only references are kept, so the configuration and the root directory are read at each query,
// never copied.
CSoapKeyStore::CSoapKeyStore(const CConfig& cfg, const std::string& rootDir) : m_cfg(cfg), m_rootDir(rootDir) {}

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
    // Path and password are read when the query is made, so a query built later sees the current
    // settings.
    query.storePath = keyStorePath();
    query.storePassword = m_cfg.getValueStr(kMainSection, "KeyStorePassword");
    // True unless setVerify was called with false.
    query.verify = m_verify;
    return query;
}

std::string CSoapKeyStore::caKeyStorePath() const
{
    std::string path = setFilePath(m_cfg.getValueStr(kMainSection, "CaKeyStoreFile"), m_rootDir);
    // An empty CaKeyStoreFile falls back to the provider key store's path.
    return path.empty() ? keyStorePath() : path;
}
