// driver/identity/systemtrust.h -- the system's default trusted certificates (the locations OpenSSL
// calls its default verify paths), read once per version of the bundle file and shared by every TLS
// context the driver builds.
#pragma once

#include "driver/identity/fileversion.h"
#include "relay/ssl/sslptr.h"

#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

// What SSL_CTX_set_default_verify_paths gives a trust store, parsed once: the certificates and CRLs
// of the default bundle file (SSL_CERT_FILE when set, else OpenSSL's default file), plus lookups of
// the default directory (SSL_CERT_DIR when set, else OpenSSL's default directory), which are read
// lazily, per missing issuer, as OpenSSL always reads them. Immutable once made; shared by
// shared_ptr, so a replaced bundle is freed when the last TLS context built on it has gone.
class CSystemTrust {
public:
    // The trust of the bundle file as it is on disk now: the object made for the same version of the
    // file, or a new one read now. One stat per call; thread-safe.
    static std::shared_ptr<const CSystemTrust> current();

    // Adds the bundle's certificates and CRLs and the default-directory lookups to store (whose
    // objects then hold their own references). 0, or 1 when the store refuses one (it is then
    // unusable: the caller fails its set-up).
    int addTo(X509_STORE* store) const;

private:
    CSystemTrust(std::string bundlePath, CFileVersion version);
    void read();

    std::string m_bundlePath;
    CFileVersion m_version;
    std::vector<openssl::X509Ptr> m_certs;
    std::vector<openssl::X509CrlPtr> m_crls;
};
