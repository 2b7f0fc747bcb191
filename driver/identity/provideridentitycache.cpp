// driver/identity/provideridentitycache.cpp -- the process's provider identities.
#include "driver/identity/provideridentitycache.h"

#include <openssl/ssl.h>

CProviderIdentityCache& CProviderIdentityCache::instance()
{
    // OpenSSL first: its clean-up at exit then runs after the cache has freed what it holds.
    static const int sslReady = OPENSSL_init_ssl(0, nullptr);
    (void)sslReady;
    static CProviderIdentityCache cache;
    return cache;
}

// Finds or makes the slot for key under m_mutex. A hit moves its key to the front of m_recent;
// splice keeps list iterators valid, so Entry::lru stays right.
std::shared_ptr<CProviderIdentityCache::Entry> CProviderIdentityCache::entryFor(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        m_recent.splice(m_recent.begin(), m_recent, found->second->lru);
        return found->second;
    }
    // The least recently used keys are evicted until there is room: with 256 entries, one is
    // dropped before a 257th key goes in. A dropped Entry lives on while an acquire still holds
    // its shared_ptr, but the map no longer finds it.
    while (m_entries.size() >= kMaxEntries && !m_recent.empty()) {
        m_entries.erase(m_recent.back());
        m_recent.pop_back();
    }
    auto entry = std::make_shared<Entry>();
    m_recent.push_front(key);
    entry->lru = m_recent.begin();
    m_entries.emplace(key, entry);
    return entry;
}

// Copies the pointer under m_mutex and calls isCurrent() only after releasing it, because
// isCurrent() stats files and m_mutex is a leaf.
std::shared_ptr<const CProviderIdentity> CProviderIdentityCache::currentOf(Entry& entry)
{
    std::shared_ptr<const CProviderIdentity> identity;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        identity = entry.identity;
    }
    return identity && identity->isCurrent() ? identity : nullptr;
}

CProviderIdentity::Built CProviderIdentityCache::acquire(const CIdentitySettings& settings,
                                                         int (*verifyCallback)(int, X509_STORE_CTX*),
                                                         const identity::LogSink& log)
{
    const std::shared_ptr<Entry> entry = entryFor(settings.cacheKey());
    CProviderIdentity::Built built;
    // The check without buildMutex serves the usual case, an unchanged identity, without waiting
    // on a build.
    if ((built.identity = currentOf(*entry))) return built;

    std::lock_guard<std::mutex> building(entry->buildMutex);
    if ((built.identity = currentOf(*entry))) return built; // another attempt built it meanwhile
    built = CProviderIdentity::build(settings, verifyCallback, log);
    // A failed build leaves entry->identity as it was, so the next acquire checks and builds
    // again.
    if (built.identity) {
        std::lock_guard<std::mutex> lock(m_mutex);
        entry->identity = built.identity;
    }
    return built;
}
