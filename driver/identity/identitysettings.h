// driver/identity/identitysettings.h -- everything a provider identity is built from that is not a file's
// content: the destination's settings and the request's provider and office numbers. Two attempts
// with equal settings (and unchanged files) share one identity.
#pragma once

#include "driver/identity/keystoreidentity.h"

#include <openssl/ssl.h>

#include <string>

// The lowest protocol towards an insurer when its destination sets no minimum.
constexpr int kDefaultMinTlsVersion = TLS1_2_VERSION;

struct CIdentitySettings {
    std::string destinationId;

    // --- TLS towards the insurer ---
    bool verifyPeer = true;          // the destination's sslVerify is not "0"
    std::string peerHost;            // the endpoint's host, which the insurer's certificate must name
    std::string certificateFile;     // PEM: the provider's chain and key; "" selects the key-store search
    std::string keyPassword;         // CertificateKeyPassword, for certificateFile's key
    std::string caFile;              // PEM CA file for TLS and for the answers' tokens; "" none
    bool trustFromKeyStores = false; // the destination names no CA file: CA certificates of the CA store
    std::string encryptFile;         // the insurer's encryption certificate (PEM) when encryption is on
    // Protocol bounds (OpenSSL's TLS1_1_VERSION ...); 0: kDefaultMinTlsVersion at the least and the
    // newest at most.
    // A minimum below TLS 1.2 also lowers the security level to 0, which such old versions need.
    int minTlsVersion = 0;
    int maxTlsVersion = 0;

    // --- the key stores (filled only when the identity comes from them) ---
    identity::ProviderQuery provider; // the key-store search, when certificateFile is empty
    std::string caKeyStorePath;       // [Main] CaKeyStoreFile (or the provider store), joined to the root directory
    // The CA names of the destination's section chain; empty with *Set false: the default by the
    // provider certificate's environment ("CanDentAssocTestCA" in Test, else "CanDentAssocCA"; the
    // root "CanDentAssocROOTCA").
    std::string caCertificateName;
    bool caCertificateNameSet = false;
    std::string rootCaCertificateName;
    bool rootCaCertificateNameSet = false;
    std::string rootDir; // where stored CRLs live

    // Whether the provider certificate comes from the provider key store.
    bool usesKeyStoreSearch() const { return certificateFile.empty(); }

    // A digest of every field that selects the identity (passwords included, never kept in the
    // clear): the cache key. The provider and office numbers count only for the key-store search.
    std::string cacheKey() const;
};
