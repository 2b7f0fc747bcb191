// driver/keystore/sslidentity.cpp -- installs a key-store identity in a TLS context, checked.
#include "driver/keystore/sslidentity.h"

namespace keystore {

unsigned long installIdentity(SSL_CTX*, X509*, EVP_PKEY*, std::string& reason)
{
    reason = "not implemented";
    return 1013;
}

}  // namespace keystore
