// driver/identity/provideridentitycache.h -- CProviderIdentityCache: hands out the shared provider
// identity of a destination and provider, built once per version of its files and settings.
#pragma once

#include "driver/identity/identitylog.h"
#include "driver/identity/identitysettings.h"
#include "driver/identity/provideridentity.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// One per process, shared by every session of every pool. acquire() gives the identity for a settings:
// the one built before when every file it came from is unchanged (a few stat calls), else a new one
// built now and put in its place; the replaced one lives on until the last attempt holding it lets
// go. A settings differs (and so gets its own identity) with any setting or password, and, for the
// key-store search, with the provider and office numbers, so no request is ever handed another
// provider's identity. Failed builds are not kept. At most kMaxEntries identities are kept, the
// least recently used dropped first.
class CProviderIdentityCache {
public:
    static constexpr size_t kMaxEntries = 256;

    static CProviderIdentityCache& instance();

    // The current identity for settings, built (and logged through log) when needed. Built::code is 0
    // with an identity, else the failure (already logged).
    CProviderIdentity::Built acquire(const CIdentitySettings& settings, int (*verifyCallback)(int, X509_STORE_CTX*),
                                     const identity::LogSink& log);

private:
    // One settings's slot. Builds for one settings run one at a time (under buildMutex), so a burst of
    // requests after a change builds once; other settings go on meanwhile.
    struct Entry {
        std::mutex buildMutex;                             // taken before m_mutex, never while m_mutex is held
        std::shared_ptr<const CProviderIdentity> identity; // guarded by the cache's m_mutex
        std::list<std::string>::iterator lru;              // guarded by the cache's m_mutex
    };

    std::shared_ptr<Entry> entryFor(const std::string& key);
    std::shared_ptr<const CProviderIdentity> currentOf(Entry& entry);

    // Lock order: an Entry's buildMutex before m_mutex; m_mutex is a leaf (no build, stat or log
    // under it).
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<Entry>> m_entries; // guarded by m_mutex
    std::list<std::string> m_recent; // keys, most recently used first; guarded by m_mutex
};
