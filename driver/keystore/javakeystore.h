// driver/keystore/javakeystore.h -- reader of Java KeyStore (JKS) files: the provider's private keys
// with their certificate chains and the trusted CA certificates, handed out as OpenSSL objects.
#pragma once

#include "relay/ssl/sslptr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keystore {

// Why the last loadFile() failed. The text of every kind but WrongPassword completes the sentence
// "Java keystore <path> ..." ("is empty", "is cut short in entry 2"), or, for a file that cannot be
// opened or read, "Java keystore ... <path>".
enum class LoadError {
    None,          // loaded
    Unreadable,    // no regular file ("is a directory", "is not a regular file") or one that cannot be
                   // opened or read ("cannot be read (error <n>: <the system's text>)")
    NotJks,        // another store format: JCEKS or PKCS#12, or no key store at all ("is not a Java key
                   // store ..."), or a file too large to be one
    BadVersion,    // JKS magic with a version other than 1 or 2
    Malformed,     // empty, cut short ("is cut short ..."), or an entry of an unknown type
    WrongPassword, // the keyed integrity digest does not match: wrong password or altered file
};

// One key store read whole into memory by loadFile(). Private keys stay encrypted in memory until
// privateKey() asks for one; its decrypted bytes are wiped before it returns. Each object is used
// by one thread; every call hands out objects the caller owns. Entries keep the order of the file.
class JavaKeyStore {
public:
    JavaKeyStore() = default;
    JavaKeyStore(const JavaKeyStore&) = delete;
    JavaKeyStore& operator=(const JavaKeyStore&) = delete;

    // Reads the store at path, replacing whatever was loaded before; a path that is no regular file
    // is refused without blocking (a FIFO, a device) or reading. With verifyKeyedDigest the
    // store's integrity digest must match storePassword; without it the password is not used (the
    // CA store is read that way, with an empty password). False on any failure: no entries then,
    // and lastError()/lastErrorKind() say why.
    bool loadFile(const std::string& storePassword, const std::string& path, bool verifyKeyedDigest = true);
    // The same from bytes already in memory (what loadFile() does after reading the file).
    bool loadBytes(const std::string& storePassword, const std::vector<uint8_t>& bytes, bool verifyKeyedDigest = true);

    // Text of the last failure, empty after a successful load.
    const std::string& lastError() const { return m_lastError; }
    LoadError lastErrorKind() const { return m_lastErrorKind; }

    // The system error number of a failed existence test of path (stat), 0 when it exists. Callers
    // tell "Error %d accessing Java keystore %s" from a wrong password with it.
    static int fileAccessError(const std::string& path);

    // The line that tells the operator why a load of path that failed with kind and text failed:
    // "Error <n> accessing Java keystore <path>" when path cannot be reached, "Incorrect password for
    // Java keystore <path>" when the integrity digest does not match, "Java keystore cannot be read
    // (error <n>: <the system's text>) <path>" when it cannot be opened or read (the reason first, as
    // a long path may reach the end of a log line), else "Java keystore <path> <text>" ("is empty",
    // "is cut short ...", "is not a Java key store ...", "is a directory").
    static std::string failureLine(const std::string& path, LoadError kind, const std::string& text);

    int numPrivateKeys() const { return static_cast<int>(m_keys.size()); }
    int numTrustedCerts() const { return static_cast<int>(m_trusted.size()); }

    // The certificate chain of private-key entry i, index 0 the entry's own certificate; empty when
    // i is out of range or a certificate of the chain does not parse.
    std::vector<openssl::X509Ptr> certChain(int i) const;
    // The private key of entry i decrypted with keyPassword; null when i is out of range, the
    // password is wrong (the protection's check digest fails) or the key does not parse.
    openssl::EvpPkeyPtr privateKey(int i, const std::string& keyPassword) const;
    // The certificate of trusted entry i; null when i is out of range or it does not parse.
    openssl::X509Ptr trustedCert(int i) const;

    // Aliases as the store holds them (for logs and tests); empty when i is out of range.
    std::string privateKeyAlias(int i) const;
    std::string trustedCertAlias(int i) const;

private:
    struct KeyEntry {
        std::string alias;
        std::vector<uint8_t> protectedKey;       // DER EncryptedPrivateKeyInfo
        std::vector<std::vector<uint8_t>> chain; // DER certificates, own certificate first
    };
    struct TrustedEntry {
        std::string alias;
        std::vector<uint8_t> cert; // DER certificate
    };

    bool fail(LoadError kind, const std::string& text);

    std::vector<KeyEntry> m_keys;
    std::vector<TrustedEntry> m_trusted;
    std::string m_lastError;
    LoadError m_lastErrorKind = LoadError::None;
};

} // namespace keystore
