// driver/identity/keystorecache.h -- Java key stores read once per file version and shared: the
// provider store and the CA store are read by every key-store identity built, and a store file
// replaced on disk is read again at the next use.
#pragma once

#include "driver/identity/fileversion.h"
#include "driver/keystore/javakeystore.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

// A loaded store is immutable and only read (its entries are parsed afresh by every call), so one
// object serves every thread. Failed loads are not kept: the next use reads the file again and
// reports again.
class CKeyStoreCache {
public:
    // The process's cache, shared by every session.
    static CKeyStoreCache& instance();

    // What load() gives: the store, or why it could not be read.
    struct Loaded {
        std::shared_ptr<const keystore::JavaKeyStore> store; // null on failure
        keystore::LoadError errorKind = keystore::LoadError::None;
        std::string error;    // the reader's text of the failure
        CFileVersion version; // the file as it was read
    };

    // The store at path as JavaKeyStore::loadFile(password, path, verifyKeyedDigest) reads it, from
    // the cache when the file is still the version read before.
    Loaded load(const std::string& path, const std::string& password, bool verifyKeyedDigest);

private:
    using Key = std::tuple<std::string, std::string, bool>;
    struct Entry {
        CFileVersion version;
        std::shared_ptr<const keystore::JavaKeyStore> store;
    };

    // Lock order: a leaf; a store is read outside it.
    std::mutex m_mutex;
    std::map<Key, Entry> m_entries; // guarded by m_mutex; one entry per store file and password
};
