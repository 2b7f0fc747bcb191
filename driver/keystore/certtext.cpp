// driver/keystore/certtext.cpp -- certificate text forms, validity, PEM export and issuer chains.
#include "driver/keystore/certtext.h"

namespace keystore {

std::string subjectDN(const X509*) { return {}; }
std::optional<std::string> issuerCN(const X509*) { return std::nullopt; }
std::string serialNumberHex(const X509*) { return {}; }
bool isExpired(const X509*) { return true; }
std::string toPem(const X509*) { return {}; }
std::vector<X509Ptr> issuerChain(X509*, const std::vector<X509*>&) { return {}; }

}  // namespace keystore
