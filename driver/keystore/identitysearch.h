// driver/keystore/identitysearch.h -- the one search for a TLS identity in a provider key store, used
// by the REST listener (its server certificate) and by the SOAP side (the provider's certificate):
// walk the private-key entries in store order, take the first whose certificate qualifies and, when
// expired certificates are refused, is not expired, and extract its key.
#pragma once

#include "driver/keystore/javakeystore.h"
#include "relay/ssl/sslptr.h"

#include <functional>
#include <string>
#include <vector>

namespace keystore {

// How a search ended.
enum class SearchResult {
    Taken,         // entry, cert and key are set
    NoChain,       // an entry's certificate chain could not be read (the search stopped there)
    NoCertificate, // an entry's chain had no first certificate (the search stopped there)
    NotFound,      // no entry qualified (or only expired ones, when those are refused)
    NoPrivateKey,  // the taken entry's key could not be extracted with the password
};

struct SearchOutcome {
    SearchResult result = SearchResult::NotFound;
    int entry = -1;                        // the taken entry, in store order
    openssl::X509Ptr cert;                 // its own certificate
    openssl::EvpPkeyPtr key;               // its private key
    std::vector<openssl::X509Ptr> issuers; // the rest of its chain as stored, nearest issuer first
};

struct SearchCriteria {
    // Whether an entry's own certificate is the one wanted.
    std::function<bool(const X509* cert)> qualifies;
    // Expired certificates are passed over (the search goes on to the next entry).
    bool refuseExpired = true;
    // Told of every qualifying entry before its expiry is checked (expired: it will be passed over),
    // for the caller's log lines. May be empty.
    std::function<void(const X509* cert, bool expired)> onQualified;
};

// The search over store with keyPassword for the taken entry's key.
SearchOutcome findIdentity(const JavaKeyStore& store, const SearchCriteria& criteria, const std::string& keyPassword);

} // namespace keystore
