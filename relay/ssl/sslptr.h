// relay/ssl/sslptr.h -- owning pointers for the OpenSSL objects of the relay and the driver: each
// frees its object with the library's own free function, so early returns leak nothing. One alias
// per type; a new OpenSSL type gets its alias here, never a local deleter.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace openssl {

template <class T, void (*Free)(T*)>
struct CFreeWith {
    void operator()(T* p) const { Free(p); }
};

// A stack that owns its certificates: they are freed with it.
inline void freeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
// A stack that only borrows its certificates: they stay with their owners.
inline void freeX509StackShallow(STACK_OF(X509) * stack)
{
    sk_X509_free(stack);
}

using SslCtxPtr = std::unique_ptr<SSL_CTX, CFreeWith<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, CFreeWith<SSL, SSL_free>>;
using X509Ptr = std::unique_ptr<X509, CFreeWith<X509, X509_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, CFreeWith<X509_CRL, X509_CRL_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, CFreeWith<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, CFreeWith<X509_STORE_CTX, X509_STORE_CTX_free>>;
using X509VerifyParamPtr = std::unique_ptr<X509_VERIFY_PARAM, CFreeWith<X509_VERIFY_PARAM, X509_VERIFY_PARAM_free>>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), CFreeWith<STACK_OF(X509), freeX509Stack>>;
using X509StackViewPtr = std::unique_ptr<STACK_OF(X509), CFreeWith<STACK_OF(X509), freeX509StackShallow>>;
using X509SigPtr = std::unique_ptr<X509_SIG, CFreeWith<X509_SIG, X509_SIG_free>>;
using DistPointsPtr = std::unique_ptr<CRL_DIST_POINTS, CFreeWith<CRL_DIST_POINTS, CRL_DIST_POINTS_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, CFreeWith<EVP_PKEY, EVP_PKEY_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, CFreeWith<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, CFreeWith<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
// BIO_free_all: a chain of BIOs goes with its head.
using BioPtr = std::unique_ptr<BIO, CFreeWith<BIO, BIO_free_all>>;

} // namespace openssl
