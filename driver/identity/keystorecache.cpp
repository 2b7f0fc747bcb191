// driver/identity/keystorecache.cpp -- key stores read once per file version.
#include "driver/identity/keystorecache.h"

#include <openssl/ssl.h>

namespace {

// Entries of stores no longer in use are dropped beyond this many (one per store file and password
// is the usual count: the provider store and the CA store).
constexpr size_t kMaxEntries = 16;

} // namespace

CKeyStoreCache& CKeyStoreCache::instance()
{
    // OpenSSL first: its clean-up at exit then runs after the cache has freed what it holds.
    static const int sslReady = OPENSSL_init_ssl(0, nullptr);
    (void)sslReady;
    static CKeyStoreCache cache;
    return cache;
}

CKeyStoreCache::Loaded CKeyStoreCache::load(const std::string& path, const std::string& password,
                                            bool verifyKeyedDigest)
{
    Loaded loaded;
    loaded.version = CFileVersion::of(path);
    const Key key{path, password, verifyKeyedDigest};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_entries.find(key);
        if (found != m_entries.end() && found->second.version == loaded.version && loaded.version.exists) {
            loaded.store = found->second.store;
            return loaded;
        }
    }
    auto store = std::make_shared<keystore::JavaKeyStore>();
    if (!store->loadFile(password, path, verifyKeyedDigest)) {
        loaded.errorKind = store->lastErrorKind();
        loaded.error = store->lastError();
        return loaded;
    }
    loaded.store = store;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_entries.size() >= kMaxEntries && m_entries.find(key) == m_entries.end()) m_entries.clear();
    m_entries[key] = Entry{loaded.version, store};
    return loaded;
}
