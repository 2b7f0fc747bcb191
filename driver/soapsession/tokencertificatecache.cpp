// driver/soapsession/tokencertificatecache.cpp -- CTokenCertificateCache: verified answer tokens by
// their DER bytes, with the validity times and revocation checked again on every answer.
#include "driver/soapsession/tokencertificatecache.h"

#include <openssl/err.h>

#include <utility>

namespace {

// Insurers a process talks to, each with one signing certificate, and a renewal in between.
const size_t kSharedCapacity = 16;

// Reports error at depth for cert to the store's callback, as the verification does: false when
// the callback does not accept it.
bool reportToCallback(X509_STORE_CTX* ctx, X509* cert, int depth, int error)
{
    // Sets the depth, certificate and error on ctx before the callback runs, so that the callback
    // reads them as it would during a full verification.
    X509_STORE_CTX_set_error_depth(ctx, depth);
    X509_STORE_CTX_set_current_cert(ctx, cert);
    X509_STORE_CTX_set_error(ctx, error);
    X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(ctx);
    // The callback gets ok = 0, as for a failed check. A missing callback counts as a refusal.
    return callback != nullptr && callback(0, ctx) != 0;
}

// Checks each certificate's validity window against the verification time of ctx's parameters,
// offering each failure to the callback. X509_V_FLAG_NO_CHECK_TIME skips the whole check, as the
// full verification does.
bool timesValid(X509_STORE_CTX* ctx, STACK_OF(X509) * chain)
{
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    if ((X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_NO_CHECK_TIME) != 0) return true;
    for (int depth = 0; depth < sk_X509_num(chain); ++depth) {
        X509* cert = sk_X509_value(chain, depth);
        // 0 means within the window. A negative value means before notBefore, so the error is
        // NOT_YET_VALID. A positive value means past notAfter, so the error is HAS_EXPIRED.
        const int when = X509_cmp_timeframe(param, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
        if (when != 0 &&
            !reportToCallback(ctx, cert, depth, when < 0 ? X509_V_ERR_CERT_NOT_YET_VALID : X509_V_ERR_CERT_HAS_EXPIRED))
            return false;
    }
    return true;
}

// The revocation lists the store of ctx gives for the certificates of chain whose revocation flags
// ask to check (the first, or every one with X509_V_FLAG_CRL_CHECK_ALL), looked up as the revocation
// check looks them up; false when one of them is not current at the verification time.
bool currentLists(X509_STORE_CTX* ctx, STACK_OF(X509) * chain, unsigned long flags,
                  std::vector<openssl::X509CrlPtr>& lists)
{
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // With a chain of 3 and CRL_CHECK_ALL, depths 0 to 2 are looked up. Without CRL_CHECK_ALL,
    // only depth 0, the token certificate, is looked up.
    const int last = (flags & X509_V_FLAG_CRL_CHECK_ALL) != 0 ? sk_X509_num(chain) - 1 : 0;
    bool current = true;
    for (int depth = 0; depth <= last; ++depth) {
        // The lookup hands back a new stack that holds its own reference to each list.
        STACK_OF(X509_CRL)* found = X509_STORE_CTX_get1_crls(ctx, X509_get_issuer_name(sk_X509_value(chain, depth)));
        for (int i = 0; found != nullptr && i < sk_X509_CRL_num(found); ++i) {
            X509_CRL* list = sk_X509_CRL_value(found, i);
            lists.emplace_back(list); // takes the reference the lookup gave
            // Every list is still collected after a stale one is found. The result only decides
            // whether the lists may stand.
            current = current &&
                      X509_cmp_timeframe(param, X509_CRL_get0_lastUpdate(list), X509_CRL_get0_nextUpdate(list)) == 0;
        }
        // Frees the stack alone: the lists' references now belong to lists.
        sk_X509_CRL_free(found);
    }
    return current;
}

// Lists are compared by object, in order. A list the store has loaded again is a new object, so it
// counts as changed even when its content is the same.
bool sameLists(const std::vector<openssl::X509CrlPtr>& a, const std::vector<openssl::X509CrlPtr>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].get() != b[i].get()) return false;
    return true;
}

} // namespace

CTokenCertificateCache::CTokenCertificateCache(size_t capacity) : m_capacity(capacity) {}

CTokenCertificateCache::~CTokenCertificateCache()
{
    // Only the store reference needs a release by hand. The certificate, chain and lists free
    // themselves.
    for (Entry& entry : m_entries) release(entry);
}

CTokenCertificateCache& CTokenCertificateCache::shared()
{
    // Built on first use; C++ makes that initialisation thread-safe.
    static CTokenCertificateCache cache(kSharedCapacity);
    return cache;
}

openssl::X509Ptr CTokenCertificateCache::verified(X509_STORE* store, const unsigned char* der, size_t size,
                                                  int* verifyError)
{
    int error = X509_V_OK;
    // Binds why to the caller's int, or to a local one, so the rest writes to one place.
    int& why = verifyError != nullptr ? *verifyError : error;
    why = X509_V_OK;
    if (store == nullptr || der == nullptr || size == 0) return nullptr;
    std::string bytes(reinterpret_cast<const char*>(der), size);
    openssl::X509Ptr cert;
    openssl::X509StackPtr chain;
    Cleared cleared;
    {
        // Under the lock, takes references of its own to the certificate and chain, and a copy of
        // cleared. The checks then run outside the lock while another thread may evict the entry.
        kvt::MutexLock lock(m_mutex);
        auto it = find(store, bytes);
        if (it != m_entries.end()) {
            X509_up_ref(it->cert.get());
            cert.reset(it->cert.get());
            chain.reset(X509_chain_up_ref(it->chain.get()));
            cleared = copyOf(it->cleared);
        }
    }
    if (cert) {
        bool rechecked = false;
        // A null chain here means X509_chain_up_ref failed.
        if (!chain || !stillValid(store, cert.get(), chain.get(), cleared, rechecked, why)) return nullptr;
        // Stores the new outcome only when the revocation check ran again. keepCleared does
        // nothing if the entry was evicted meanwhile.
        if (rechecked) keepCleared(store, bytes, std::move(cleared));
        return cert;
    }

    const unsigned char* at = der;
    // d2i_X509 moves at past the bytes it parsed.
    cert.reset(d2i_X509(nullptr, &at, static_cast<long>(size)));
    // Trailing bytes would make two different tokens one key.
    if (!cert || at != der + size) {
        ERR_clear_error();
        return nullptr;
    }
    // Runs outside the lock, so two threads may verify the same bytes. insert keeps one entry.
    chain = verifyChain(store, cert.get(), cleared, why);
    if (!chain) return nullptr;
    // The entry gets its own references to the certificate and store; the caller keeps cert.
    X509_up_ref(cert.get());
    X509_STORE_up_ref(store);
    insert(Entry{store, std::move(bytes), openssl::X509Ptr(cert.get()), std::move(chain), std::move(cleared)});
    return cert;
}

std::list<CTokenCertificateCache::Entry>::iterator CTokenCertificateCache::find(X509_STORE* store,
                                                                                const std::string& der)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->store != store || it->der != der) continue;
        // Moves the node to the front without copying it, so the list stays ordered by last use.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return m_entries.begin();
    }
    return m_entries.end();
}

void CTokenCertificateCache::insert(Entry entry)
{
    kvt::MutexLock lock(m_mutex);
    // Another session may have verified the same token meanwhile: keep one entry.
    if (find(entry.store, entry.der) != m_entries.end()) {
        // Drops the duplicate's store reference; its certificate and chain free themselves.
        release(entry);
        return;
    }
    m_entries.push_front(std::move(entry));
    // Evicts from the back, the least recently used. With capacity 16, the 17th entry drops the
    // oldest.
    while (m_entries.size() > m_capacity) {
        release(m_entries.back());
        m_entries.pop_back();
    }
}

void CTokenCertificateCache::keepCleared(X509_STORE* store, const std::string& der, Cleared cleared)
{
    kvt::MutexLock lock(m_mutex);
    auto it = find(store, der);
    if (it != m_entries.end()) it->cleared = std::move(cleared);
}

void CTokenCertificateCache::release(Entry& entry)
{
    if (entry.store != nullptr) X509_STORE_free(entry.store);
    // Nulling the store makes a second release do nothing.
    entry.store = nullptr;
}

CTokenCertificateCache::Cleared CTokenCertificateCache::copyOf(const Cleared& cleared)
{
    Cleared copy;
    copy.flags = cleared.flags;
    for (const openssl::X509CrlPtr& list : cleared.lists) {
        // Each list gets a new reference, so the copy and the entry each own theirs.
        X509_CRL_up_ref(list.get());
        copy.lists.emplace_back(list.get());
    }
    return copy;
}

openssl::X509StackPtr CTokenCertificateCache::verifyChain(X509_STORE* store, X509* cert, Cleared& cleared, int& error)
{
    openssl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    openssl::X509StackPtr chain;
    // A fresh context for each verification; no untrusted certificates are passed.
    if (ctx && X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) == 1) {
        if (X509_verify_cert(ctx.get()) == 1)
            chain.reset(X509_STORE_CTX_get1_chain(ctx.get()));
        else
            error = X509_STORE_CTX_get_error(ctx.get());
    }
    // Without a context there are no flags, so no lists are kept.
    const unsigned long flags = ctx ? X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(ctx.get())) : 0;
    if (chain && (flags & X509_V_FLAG_CRL_CHECK) != 0) {
        Cleared found{flags, {}};
        // cleared changes only when every list found is current. Otherwise it stays empty, and the
        // next answer runs the revocation check.
        if (currentLists(ctx.get(), chain.get(), flags, found.lists)) cleared = std::move(found);
    }
    // Keeps errors from this verification out of the thread's queue for later calls.
    ERR_clear_error();
    return chain;
}

bool CTokenCertificateCache::stillValid(X509_STORE* store, X509* cert, STACK_OF(X509) * chain, Cleared& cleared,
                                        bool& rechecked, int& error)
{
    rechecked = false;
    openssl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    // A context that cannot be set up makes the answer invalid, with error left at X509_V_OK.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) != 1) return false;
    bool valid = timesValid(ctx.get(), chain);
    if (valid) {
        const unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(ctx.get()));
        Cleared now{flags, {}};
        // Without CRL_CHECK, current is false. The store's revocation function then runs on every
        // answer, and cleared is emptied.
        const bool current = (flags & X509_V_FLAG_CRL_CHECK) != 0 && currentLists(ctx.get(), chain, flags, now.lists);
        if (!current || flags != cleared.flags || !sameLists(now.lists, cleared.lists)) {
            // The revocation check reads the chain from the context, which then owns this copy.
            X509_STORE_CTX_set0_verified_chain(ctx.get(), X509_chain_up_ref(chain));
            X509_STORE_CTX_check_revocation_fn checkRevocation = X509_STORE_CTX_get_check_revocation(ctx.get());
            // A store without a revocation function passes.
            valid = checkRevocation == nullptr || checkRevocation(ctx.get()) == 1;
            rechecked = true;
            // An empty Cleared has flags 0, which never matches a store that checks revocation, so
            // the next answer checks again.
            cleared = valid && current ? std::move(now) : Cleared{};
        }
    }
    // The error was set either by reportToCallback or by the revocation check.
    if (!valid) error = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return valid;
}
