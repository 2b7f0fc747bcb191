// driver/keystore/identitysearch.cpp -- the key-store identity search.
#include "driver/keystore/identitysearch.h"

#include "driver/keystore/certtext.h"

#include <vector>

namespace keystore {

SearchOutcome findIdentity(const JavaKeyStore& store, const SearchCriteria& criteria, const std::string& keyPassword)
{
    SearchOutcome outcome;
    // Only the first qualifying, unexpired entry in store order is taken; any later ones are never
    // looked at.
    for (int i = 0; i < store.numPrivateKeys(); ++i) {
        std::vector<openssl::X509Ptr> chain = store.certChain(i);
        // An entry whose chain will not parse aborts the whole search instead of being skipped,
        // even when a later entry would qualify.
        if (chain.empty()) {
            outcome.result = SearchResult::NoChain;
            return outcome;
        }
        if (!chain[0]) {
            outcome.result = SearchResult::NoCertificate;
            return outcome;
        }
        // When qualifies is empty, no entry qualifies, and the result is NotFound.
        if (!criteria.qualifies || !criteria.qualifies(chain[0].get())) continue;
        // Without refuseExpired, the expiry is never tested and onQualified is always told false.
        const bool expired = criteria.refuseExpired && isExpired(chain[0].get());
        if (criteria.onQualified) criteria.onQualified(chain[0].get(), expired);
        if (expired) continue;
        outcome.entry = i;
        outcome.cert = std::move(chain[0]);
        for (size_t k = 1; k < chain.size(); ++k) outcome.issuers.push_back(std::move(chain[k]));
        break;
    }
    if (outcome.entry < 0) {
        outcome.result = SearchResult::NotFound;
        return outcome;
    }
    outcome.key = store.privateKey(outcome.entry, keyPassword);
    // When the key cannot be extracted, entry, cert and issuers stay set, so the caller can still
    // log which entry failed.
    outcome.result = outcome.key ? SearchResult::Taken : SearchResult::NoPrivateKey;
    return outcome;
}

} // namespace keystore
