// tests/support/keystore_maker.h -- key stores for tests: a PKI named like the dental network's
// (root "CanDentAssocROOTCA", CAs "CanDentAssocTestCA" and "CanDentAssocCA"), provider certificates
// whose subject carries the provider and office OIDs, and genuine JKS (or JCEKS) files written by the
// JDK's keytool from a PKCS#12 file that OpenSSL makes.
#pragma once

#include "relay/ssl/sslptr.h"

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace keystoretest {

// The OID prefixes the driver looks for in certificate subjects by default.
constexpr const char kProviderOidPrefix[] = "2.16.840.1.113883.3.20.1.";
constexpr const char kOfficeOidPrefix[] = "2.16.840.1.113883.3.20.2.";

enum class KeyKind {
    Ec,  // P-256: fast to make, the default
    Rsa, // 2048 bits: slow to make, so taken from the shared key cache (testcerts::makeRsaKey)
};

// What a test certificate says.
struct CertSpec {
    // Subject attributes in certificate order: type (a short name OpenSSL knows, "CN", "OU", ..., or a
    // dotted OID) and UTF-8 value.
    std::vector<std::pair<std::string, std::string>> subject;
    long validFromDays = -1; // relative to the real clock
    long validToDays = 365;
    bool ca = false;
    std::vector<std::string> crlUrls;      // one CRL distribution point with these URIs in order; none when empty
    std::string subjectAltName;            // e.g. "IP:127.0.0.1,DNS:localhost"; none when empty
    bool unknownCriticalExtension = false; // an extension of a private OID, marked critical
};

// A certificate with its private key.
struct TestIdentity {
    openssl::X509Ptr cert;
    openssl::EvpPkeyPtr key;
};

openssl::EvpPkeyPtr makeKey(KeyKind kind = KeyKind::Ec);

// A certificate for spec and a new key of kind, signed by issuer (null: self-signed). Null cert on
// failure.
TestIdentity makeIdentity(const CertSpec& spec, const TestIdentity* issuer, KeyKind kind = KeyKind::Ec);

// A provider certificate's spec: CN commonName, O with a comma in it, the provider and office OIDs
// (prefix + number) as OU values, then an attribute of a private OID (1.3.6.1.4.1.55555.1).
CertSpec providerSpec(const std::string& providerNumber, const std::string& officeNumber,
                      const std::string& commonName = "Dr Test Provider");

// Root "CanDentAssocROOTCA", and "CanDentAssocTestCA" and "CanDentAssocCA" issued by it, each valid
// from validFromDays (relative to the real clock) until ten years from now: a test that pins the
// daemon's clock to a past day needs CAs valid since before that day.
struct TestPki {
    TestIdentity root;
    TestIdentity testCa;
    TestIdentity prodCa;
};
TestPki makePki(long validFromDays = -1);

// A DER CRL signed by issuer listing the serial numbers of revoked, with the given update times
// (nextUpdate 0: the CRL names none). Empty on failure.
std::string crlDer(const TestIdentity& issuer, const std::vector<X509*>& revoked, time_t lastUpdate, time_t nextUpdate);

// Writes a DER CRL signed by issuer listing the serial numbers of revoked, last updated
// lastUpdateDays and next due nextUpdateDays from now (real clock). False on failure.
bool writeCrl(const std::string& path, const TestIdentity& issuer, const std::vector<X509*>& revoked,
              long lastUpdateDays = -1, long nextUpdateDays = 30);

// The store formats keytool can write.
enum class StoreType { Jks, Jceks };

// Collects entries, then writes them as one key store. Certificates and keys are held by reference
// counts of their own.
class KeyStoreMaker {
public:
    // A private-key entry: the identity's key, chain = its certificate then the certificates above it.
    KeyStoreMaker& addPrivateKey(const std::string& alias, const TestIdentity& identity,
                                 const std::vector<X509*>& issuers);
    KeyStoreMaker& addTrustedCert(const std::string& alias, X509* cert);

    // Writes the entries into a PKCS#12 file at path (OpenSSL, AES/SHA-256 protection), trusted
    // certificates marked as such for Java. "" or the reason of the failure.
    std::string writePkcs12(const std::string& path, const std::string& password) const;
    // Writes the key store at path with keytool: the entries go through a PKCS#12 file beside it,
    // imported with -importkeystore. keyPassword protects the private keys (empty: storePassword).
    // Store order is keytool's (its hash table's), not the order of the add calls. "" or the reason.
    std::string writeStore(const std::string& path, const std::string& storePassword,
                           const std::string& keyPassword = "", StoreType type = StoreType::Jks) const;

private:
    struct KeyEntry {
        std::string alias;
        openssl::EvpPkeyPtr key;
        std::vector<openssl::X509Ptr> chain;
    };
    struct TrustedEntry {
        std::string alias;
        openssl::X509Ptr cert;
    };
    std::vector<KeyEntry> m_keys;
    std::vector<TrustedEntry> m_trusted;
};

// Identities as PEM files <dir>/<stem>.crt.pem and <dir>/<stem>.key.pem (key unencrypted); false /
// a null certificate on failure.
bool writeIdentity(const std::string& dir, const std::string& stem, const TestIdentity& identity);
TestIdentity readIdentity(const std::string& dir, const std::string& stem);

// keytool starts a JVM (most of a second), and every test case runs in a process of its own, so a
// test program makes its key stores once and its processes share them: the directory of fixture
// set setName, made by build(dir) on first use (build returns "" or the reason it failed). Sets live
// beside the test program, in a directory named after its modification time, so a rebuilt program
// makes them afresh; concurrent processes wait on a lock, and a set appears whole or not at all.
// Returns the directory, or "" with the reason in error.
std::string sharedFixtureDir(const std::string& setName,
                             const std::function<std::string(const std::string& dir)>& build, std::string& error);

// True when keytool is on PATH. A test that needs it says REQUIRE_TOOL("keytool") (required_tool.h).
bool keytoolAvailable();

// Whether store holds a certificate equal to cert.
bool storeHolds(X509_STORE* store, X509* cert);

// Reads a whole file ("" when it cannot) and writes bytes to a file (false on failure).
std::string readFileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, const std::string& bytes);

// Files a provider store dir/providerkeys can turn into, beside it: providerkeys.empty (emptied),
// providerkeys.cut (cut short in its first entry) and providerkeys.txt (replaced by text). "" or
// what failed.
std::string writeUnusableStores(const std::string& dir);

} // namespace keystoretest
