// driver/identity/certcache.cpp -- certificates' extensions decoded before the certificates are shared.
#include "driver/identity/certcache.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace identity {

void settleExtensions(X509* cert)
{
    // Purpose -1 checks nothing: the call only makes OpenSSL decode and keep the extensions.
    if (cert != nullptr) X509_check_purpose(cert, -1, 0);
}

void settleExtensions(X509_STORE* store)
{
    if (store == nullptr) return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        settleExtensions(X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)));
    ERR_clear_error();
}

} // namespace identity
