// driver/identity/identitysettings.cpp -- the cache key of an identity settings.
#include "driver/identity/identitysettings.h"

#include <openssl/evp.h>

namespace {

// Each field with its length in front, so no two different settings serialise alike.
void put(std::string& out, const std::string& field)
{
    // Because of the length prefix, fields "ab","c" serialise as "2:ab1:c" and "a","bc" as
    // "1:a2:bc", which stay distinct.
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

} // namespace

std::string CIdentitySettings::cacheKey() const
{
    std::string text;
    put(text, destinationId);
    put(text, verifyPeer ? "1" : "0");
    put(text, peerHost);
    put(text, certificateFile);
    put(text, keyPassword);
    put(text, caFile);
    put(text, trustFromKeyStores ? "1" : "0");
    put(text, encryptFile);
    put(text, std::to_string(minTlsVersion));
    put(text, std::to_string(maxTlsVersion));
    // Provider fields count only when certificateFile is empty, so settings that differ only there
    // share a key when a certificate file is named.
    if (usesKeyStoreSearch()) {
        put(text, provider.providerNumber);
        put(text, provider.officeNumber);
        put(text, provider.providerOidPrefix);
        put(text, provider.officeOidPrefix);
        put(text, provider.storePath);
        put(text, provider.storePassword);
        put(text, provider.verify ? "1" : "0");
    }
    if (trustFromKeyStores) {
        put(text, caKeyStorePath);
        // The flag goes in front of the name, so an unset name ("0") differs from a set empty one
        // ("1").
        put(text, caCertificateNameSet ? "1" + caCertificateName : "0");
        put(text, rootCaCertificateNameSet ? "1" + rootCaCertificateName : "0");
        put(text, rootDir);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // If the digest fails, the serialised text itself is the key.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return text;
    // The key is the raw SHA-256 bytes (32), not hex text.
    return std::string(reinterpret_cast<const char*>(digest), length);
}
