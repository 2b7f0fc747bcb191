// tests/support/test_certs.h -- certificates made at run time for TLS tests: a throw-away CA, leaf
// certificates it signs (RSA 2048, SHA-256), PEM files written into a temporary directory.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace testcerts {

// A directory made with mkdtemp under $TMPDIR (or /tmp) and removed with its contents when the
// object dies.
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
};

// What a leaf certificate says about its holder.
struct CertRequest {
    std::string commonName = "localhost";
    std::string organizationalUnit;          // omitted when empty
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    std::string keyPassword;                 // the key file is encrypted (AES-256) when not empty
    long validFromDays = -1;                 // relative to now
    long validToDays = 30;
};

// PEM file names of one issued certificate.
struct IssuedFiles {
    std::string certFile;
    std::string keyFile;
};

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

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
    mutable EVP_PKEY* m_leafKey = nullptr;
};

}  // namespace testcerts
