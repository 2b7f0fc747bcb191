// driver/soapsession/tokencertificatecache.h -- CTokenCertificateCache: the X.509 token certificates
// of signed answers, each parsed and its chain built and verified once, by its DER bytes.
#pragma once

#include "relay/ssl/sslptr.h"
#include "relay/thread/mutex.h"

#include <cstddef>
#include <list>
#include <string>
#include <vector>

// An insurer signs every answer with the same certificate; decoding it and building its chain for
// each answer costs more than checking the signature. The cache keeps the few most recently seen
// certificates with the chain that was verified for them, per trust store (an entry holds a reference
// to its store, so a store's address is never taken for another's). A certificate whose bytes differ
// in any way is a different key: it is parsed and verified afresh.
//
// What can change between two answers is still checked on every one: the validity times of each
// certificate of the chain (against the store's verification time) and, when the store asks for
// it, their revocation against the store's current revocation lists, both reported to the store's
// verification callback as the full verification would. A revocation check verifies each list's
// signature, which costs more than the rest of an answer's check: its outcome is kept with the entry
// and stands while the store gives the very same lists, each still current, under the same flags
// (with the chain fixed, nothing else can change it). Shared by all sessions; thread-safe.
class CTokenCertificateCache {
public:
    explicit CTokenCertificateCache(size_t capacity);
    ~CTokenCertificateCache();
    CTokenCertificateCache(const CTokenCertificateCache&) = delete;
    CTokenCertificateCache& operator=(const CTokenCertificateCache&) = delete;

    // The certificate of the DER token, valid against store now; null when it cannot be parsed or
    // is not valid (nothing is cached then). The caller owns the reference returned. verifyError, when
    // given, gets why a certificate is not valid (X509_V_ERR_CERT_REVOKED, ...), or X509_V_OK.
    openssl::X509Ptr verified(X509_STORE* store, const unsigned char* der, size_t size, int* verifyError = nullptr);

    // The process's cache of answer tokens.
    static CTokenCertificateCache& shared();

private:
    // The revocation lists a chain was last found not revoked against (references of its own, in the
    // order the store gives them), with the verification flags then; no flags: none yet.
    struct Cleared {
        unsigned long flags = 0;
        std::vector<openssl::X509CrlPtr> lists;
    };

    struct Entry {
        X509_STORE* store; // a reference of the entry's own
        std::string der;
        openssl::X509Ptr cert;
        openssl::X509StackPtr chain; // verified, the certificate first
        Cleared cleared;
    };

    // The entry for (store, der) moved to the front, or end().
    std::list<Entry>::iterator find(X509_STORE* store, const std::string& der);
    void insert(Entry entry);
    // Keeps cleared with the entry for (store, der), if it is still there.
    void keepCleared(X509_STORE* store, const std::string& der, Cleared cleared);
    static void release(Entry& entry);
    static Cleared copyOf(const Cleared& cleared);
    // Full verification of cert against store; its chain, or null (and the verification's error),
    // and in cleared the lists it was found not revoked against when they may stand for later answers.
    static openssl::X509StackPtr verifyChain(X509_STORE* store, X509* cert, Cleared& cleared, int& error);
    // The checks made on every answer for a chain verified before, with cleared as kept with the
    // entry. When the revocation check had to run again (rechecked), cleared is what may stand next.
    // error: why it is no longer valid.
    static bool stillValid(X509_STORE* store, X509* cert, STACK_OF(X509) * chain, Cleared& cleared, bool& rechecked,
                           int& error);

    const size_t m_capacity;
    kvt::Mutex m_mutex{"CTokenCertificateCache::m_mutex"};
    std::list<Entry> m_entries; // most recently used first; guarded by m_mutex
};
