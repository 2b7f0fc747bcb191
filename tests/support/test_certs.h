// tests/support/test_certs.h -- certificates made at run time for TLS tests: a throw-away CA, leaf
// certificates it signs (RSA 2048, SHA-256), PEM files written into a temporary directory.
#pragma once

#include "relay/ssl/sslptr.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testcerts {

// A directory made with mkdtemp under $TMPDIR (or /tmp) and removed with its contents when the
// object dies in the process that made it. A forked child's copy leaves it to the parent, which
// still uses it: a child that ends with exit() destroys the static objects it inherited. Whatever
// writes into the directory (a log) must have stopped before the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string m_path;
    pid_t m_maker;
};

// What a leaf certificate says about its holder.
struct CertRequest {
    std::string commonName = "localhost";
    std::string organizationalUnit; // omitted when empty
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    std::string keyPassword; // the key file is encrypted (AES-256) when not empty
    long validFromDays = -1; // relative to now
    long validToDays = 30;
};

// PEM file names of one issued certificate.
struct IssuedFiles {
    std::string certFile;
    std::string keyFile;
};

using X509Ptr = openssl::X509Ptr;

// A leaf certificate made in memory (revocation tests).
struct CertSpec {
    std::vector<std::pair<std::string, std::string>> subject = {{"CN", "localhost"}}; // (field, value) in order
    // CRL distribution points in order, each the general names of its full name in order: URIs,
    // or DNS names when written "dns:<name>". None: no extension.
    std::vector<std::vector<std::string>> crlPoints;
    long validFromDays = -1; // relative to now
    long validToDays = 30;
};

// A revocation list signed by the CA that makes it.
struct CrlSpec {
    std::vector<const X509*> revoked; // certificates whose serial numbers it lists
    time_t lastUpdate = 0;
    time_t nextUpdate = 0;
    bool withNextUpdate = true;
};

// A new RSA 2048 key (null on failure); the caller frees it. Generating one costs tens of ms (far
// more under sanitizers) and test processes need the same few keys again and again, so the nth key
// a process asks for is the nth key of a cache that every test process of the build shares: made by
// the first process that needs it, read by the others. The keys of one process are all different.
EVP_PKEY* makeRsaKey();

// Adds the CRL distribution points extension to cert: one point per entry of points, each with a
// full name of the given names (URIs, or DNS names written "dns:<name>"), in order. False on failure.
bool addCrlDistributionPoints(X509* cert, const std::vector<std::vector<std::string>>& points);

// A self-signed CA that signs leaf certificates. Key generation is the slow part (tens of ms,
// far more under sanitizers), so all leaves of one CA share one key, made at the first issue;
// two leaves with different keys come from two CAs.
class TestCA {
public:
    explicit TestCA(const std::string& commonName = "Relay Test CA");
    ~TestCA();
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    // Writes the CA certificate as <dir>/<stem>.pem; returns the file name ("" on failure).
    std::string writeCaFile(const std::string& dir, const std::string& stem = "ca") const;
    // Makes a certificate for request (with this CA's leaf key) signed by this CA, writes <dir>/<stem>.crt.pem
    // and <dir>/<stem>.key.pem. Empty names on failure.
    IssuedFiles issue(const std::string& dir, const std::string& stem, const CertRequest& request) const;

    // An intermediate CA named commonName with an EC P-256 key (quick to make), signed by issuer;
    // issuer may die first.
    TestCA(const std::string& commonName, const TestCA& issuer);
    // The CA's own certificate (borrowed).
    X509* certificate() const { return m_cert; }
    // A certificate for spec signed by this CA; null on failure. All of them share one EC P-256
    // key (not the key of issue()'s leaves), made at the first call.
    X509Ptr makeCertificate(const CertSpec& spec) const;
    // A DER-encoded CRL for spec signed by this CA (SHA-256); empty on failure.
    std::string makeCrlDer(const CrlSpec& spec) const;

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
    mutable EVP_PKEY* m_leafKey = nullptr;
    mutable EVP_PKEY* m_specLeafKey = nullptr; // of makeCertificate()
};

} // namespace testcerts
