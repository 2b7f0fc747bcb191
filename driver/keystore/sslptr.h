// driver/keystore/sslptr.h -- owning pointers for the OpenSSL objects the key-store code hands out:
// each frees its object with the library's own free function, so early returns leak nothing.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace keystore {

template <class T, void (*Free)(T*)>
struct CFreeWith {
    void operator()(T* p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, CFreeWith<X509, X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, CFreeWith<EVP_PKEY, EVP_PKEY_free>>;

}  // namespace keystore
