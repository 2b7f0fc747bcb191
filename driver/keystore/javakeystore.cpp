// driver/keystore/javakeystore.cpp -- reader of Java KeyStore (JKS) files.
#include "driver/keystore/javakeystore.h"

namespace keystore {

bool JavaKeyStore::loadFile(const std::string&, const std::string&, bool)
{
    return fail(LoadError::Unreadable, "not implemented");
}

bool JavaKeyStore::loadBytes(const std::string&, const std::vector<uint8_t>&, bool)
{
    return fail(LoadError::Malformed, "not implemented");
}

int JavaKeyStore::fileAccessError(const std::string&) { return 0; }

std::vector<X509Ptr> JavaKeyStore::certChain(int) const { return {}; }
EvpPkeyPtr JavaKeyStore::privateKey(int, const std::string&) const { return nullptr; }
X509Ptr JavaKeyStore::trustedCert(int) const { return nullptr; }
std::string JavaKeyStore::privateKeyAlias(int) const { return {}; }
std::string JavaKeyStore::trustedCertAlias(int) const { return {}; }

bool JavaKeyStore::fail(LoadError kind, const std::string& text)
{
    m_keys.clear();
    m_trusted.clear();
    m_lastErrorKind = kind;
    m_lastError = text;
    return false;
}

}  // namespace keystore
