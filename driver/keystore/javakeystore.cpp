// driver/keystore/javakeystore.cpp -- reader of Java KeyStore (JKS) files: the store layout, its
// keyed SHA-1 integrity digest and the JKS private-key protection (a SHA-1 key stream over the
// password), giving PKCS#8 keys that OpenSSL parses directly from DER.
#include "driver/keystore/javakeystore.h"

#include "relay/fileio/fileutil.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <system_error>

namespace keystore {

namespace {

constexpr uint32_t kJksMagic = 0xFEEDFEEDu;
constexpr uint32_t kJceksMagic = 0xCECECECEu;
constexpr uint32_t kPrivateKeyTag = 1;
constexpr uint32_t kTrustedCertTag = 2;
constexpr size_t kDigestLength = SHA_DIGEST_LENGTH; // 20
// The keyed digest mixes this fixed text between the password and the store's bytes.
constexpr const char kDigestWhitener[] = "Mighty Aphrodite";
// Object identifier of the JKS private-key protection algorithm.
constexpr const char kKeyProtectorOid[] = "1.3.6.1.4.1.42.2.17.1.1";
// A key store holds a few keys and certificates; anything far larger is not one of ours.
constexpr off_t kMaxStoreSize = off_t{16} * 1024 * 1024;

// Big-endian reader over the store's bytes; every read fails once the bytes run out.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    size_t position() const { return m_pos; }
    size_t remaining() const { return m_bytes.size() - m_pos; }

    bool u16(uint32_t& v) { return number(2, v); }
    bool u32(uint32_t& v) { return number(4, v); }
    bool skip(size_t n)
    {
        if (n > remaining()) return false;
        m_pos += n;
        return true;
    }
    bool bytes(size_t n, std::vector<uint8_t>& out)
    {
        if (n > remaining()) return false;
        out.assign(m_bytes.begin() + m_pos, m_bytes.begin() + m_pos + n);
        m_pos += n;
        return true;
    }
    // Java's writeUTF: a 16-bit length, then modified UTF-8 (kept as it is).
    bool utf(std::string& out)
    {
        uint32_t n = 0;
        if (!u16(n) || n > remaining()) return false;
        out.assign(reinterpret_cast<const char*>(m_bytes.data()) + m_pos, n);
        m_pos += n;
        return true;
    }
    // A 32-bit length, then that many bytes.
    bool block(std::vector<uint8_t>& out)
    {
        uint32_t n = 0;
        return u32(n) && bytes(n, out);
    }

private:
    bool number(size_t width, uint32_t& v)
    {
        if (width > remaining()) return false;
        v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | m_bytes[m_pos + i];
        m_pos += width;
        return true;
    }

    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
};

// Java hashes a password as its UTF-16 code units, big-endian. UTF-8 input is decoded; a byte
// that is not part of valid UTF-8 stands for itself (Latin-1).
std::vector<uint8_t> passwordBytes(const std::string& password)
{
    std::vector<uint8_t> out;
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u & 0xFF));
    };
    const auto* s = reinterpret_cast<const unsigned char*>(password.data());
    const size_t n = password.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t cp = 0;
        bool valid = len > 0 && i + len <= n;
        if (valid) {
            cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
            for (size_t k = 1; k < len && valid; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) valid = false;
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
        }
        if (!valid) {
            unit(c);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += len;
    }
    return out;
}

// SHA-1 over the concatenation of parts, into out (20 bytes). False when the library refuses.
struct Part {
    const void* data;
    size_t length;
};
bool sha1(std::initializer_list<Part> parts, unsigned char* out)
{
    openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return false;
    for (const Part& part : parts)
        if (EVP_DigestUpdate(ctx.get(), part.data, part.length) != 1) return false;
    return EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

// Wipes a buffer of secret bytes when it goes out of scope, on every path.
struct Wiped {
    std::vector<uint8_t>& bytes;
    ~Wiped()
    {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

bool keyedDigestMatches(const std::string& storePassword, const std::vector<uint8_t>& bytes, size_t signedLength)
{
    std::vector<uint8_t> pw = passwordBytes(storePassword);
    Wiped wipePw{pw};
    unsigned char digest[kDigestLength];
    if (!sha1({{pw.data(), pw.size()}, {kDigestWhitener, sizeof kDigestWhitener - 1}, {bytes.data(), signedLength}},
              digest))
        return false;
    return CRYPTO_memcmp(digest, bytes.data() + signedLength, kDigestLength) == 0;
}

// Undoes the JKS key protection. protectedData = salt (20) | key XOR stream | SHA-1(password | key).
// The stream is SHA-1(password | previous block), seeded with the salt. Returns false when the
// check digest fails (wrong password) or the data is too short.
bool recoverKey(const std::string& password, const unsigned char* data, size_t length, std::vector<uint8_t>& plain)
{
    if (length < 2 * kDigestLength) return false;
    const size_t keyLength = length - 2 * kDigestLength;
    const unsigned char* encrypted = data + kDigestLength;
    const unsigned char* check = data + kDigestLength + keyLength;

    std::vector<uint8_t> pw = passwordBytes(password);
    Wiped wipePw{pw};
    plain.resize(keyLength);
    unsigned char block[kDigestLength];
    std::memcpy(block, data, kDigestLength);
    bool streamed = true;
    for (size_t done = 0; done < keyLength && streamed; done += kDigestLength) {
        streamed = sha1({{pw.data(), pw.size()}, {block, kDigestLength}}, block);
        const size_t n = std::min(kDigestLength, keyLength - done);
        for (size_t k = 0; k < n; ++k) plain[done + k] = encrypted[done + k] ^ block[k];
    }
    OPENSSL_cleanse(block, sizeof block);
    if (!streamed) return false;

    unsigned char digest[kDigestLength];
    if (!sha1({{pw.data(), pw.size()}, {plain.data(), plain.size()}}, digest)) return false;
    return CRYPTO_memcmp(digest, check, kDigestLength) == 0;
}

openssl::X509Ptr parseCert(const std::vector<uint8_t>& der)
{
    const unsigned char* p = der.data();
    openssl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert && p != der.data() + der.size()) cert.reset(); // trailing bytes: not one certificate
    return cert;
}

// The text of a store that cannot be opened or read: failureLine puts it before the path, which may
// be long enough to push the system's reason off the end of a log line.
const char* const kReadFailure = "cannot be read";

std::string readFailure(int err)
{
    return std::string(kReadFailure) + " (error " + std::to_string(err) + ": " +
           std::error_code(err, std::generic_category()).message() + ")";
}

} // namespace

// Opened without blocking, so that a FIFO or a device never holds the caller, and checked to be a
// regular file before a byte is read.
bool JavaKeyStore::loadFile(const std::string& storePassword, const std::string& path, bool verifyKeyedDigest)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(LoadError::Unreadable, readFailure(errno));
    const DescriptorCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(LoadError::Unreadable, readFailure(errno));
    if (S_ISDIR(st.st_mode)) return fail(LoadError::Unreadable, "is a directory");
    if (!S_ISREG(st.st_mode)) return fail(LoadError::Unreadable, "is not a regular file");
    if (st.st_size > kMaxStoreSize) return fail(LoadError::NotJks, "is too large for a key store");
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(LoadError::Unreadable, readFailure(errno));
        if (n == 0) break; // shortened while being read: the parse below finds it truncated
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return loadBytes(storePassword, bytes, verifyKeyedDigest);
}

bool JavaKeyStore::loadBytes(const std::string& storePassword, const std::vector<uint8_t>& bytes,
                             bool verifyKeyedDigest)
{
    m_keys.clear();
    m_trusted.clear();
    Reader r(bytes);
    uint32_t magic = 0, version = 0, count = 0;
    if (bytes.empty()) return fail(LoadError::Malformed, "is empty");
    if (!r.u32(magic)) {
        if (bytes[0] == 0x30) return fail(LoadError::NotJks, "is not a Java key store: it is a PKCS#12 key store");
        return fail(LoadError::Malformed, "is cut short: no whole header");
    }
    if (magic == kJceksMagic) return fail(LoadError::NotJks, "is not a Java key store: it is a JCEKS key store");
    if (magic != kJksMagic) {
        if (bytes[0] == 0x30) return fail(LoadError::NotJks, "is not a Java key store: it is a PKCS#12 key store");
        return fail(LoadError::NotJks, "is not a Java key store (unknown magic number)");
    }
    if (!r.u32(version) || !r.u32(count)) return fail(LoadError::Malformed, "is cut short: no whole header");
    if (version != 1 && version != 2)
        return fail(LoadError::BadVersion, "has unsupported JKS version " + std::to_string(version));

    std::vector<KeyEntry> keys;
    std::vector<TrustedEntry> trusted;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string cut = "is cut short in entry " + std::to_string(i + 1);
        uint32_t tag = 0;
        std::string alias;
        if (!r.u32(tag) || !r.utf(alias) || !r.skip(8)) // 8: creation date in ms
            return fail(LoadError::Malformed, cut);
        if (tag == kPrivateKeyTag) {
            KeyEntry e;
            e.alias = alias;
            uint32_t certs = 0;
            if (!r.block(e.protectedKey) || !r.u32(certs)) return fail(LoadError::Malformed, cut);
            if (certs > r.remaining()) return fail(LoadError::Malformed, cut);
            for (uint32_t c = 0; c < certs; ++c) {
                std::string type;
                std::vector<uint8_t> der;
                if ((version == 2 && !r.utf(type)) || !r.block(der)) return fail(LoadError::Malformed, cut);
                e.chain.push_back(std::move(der));
            }
            keys.push_back(std::move(e));
        } else if (tag == kTrustedCertTag) {
            TrustedEntry e;
            e.alias = alias;
            std::string type;
            if ((version == 2 && !r.utf(type)) || !r.block(e.cert)) return fail(LoadError::Malformed, cut);
            trusted.push_back(std::move(e));
        } else {
            return fail(LoadError::Malformed,
                        "has unknown entry type " + std::to_string(tag) + " in entry " + std::to_string(i + 1));
        }
    }

    if (verifyKeyedDigest) {
        if (r.remaining() < kDigestLength) return fail(LoadError::Malformed, "is cut short: no integrity digest");
        if (!keyedDigestMatches(storePassword, bytes, r.position()))
            return fail(LoadError::WrongPassword,
                        "key store integrity digest does not match: wrong password or altered store");
    }

    m_keys = std::move(keys);
    m_trusted = std::move(trusted);
    m_lastErrorKind = LoadError::None;
    m_lastError.clear();
    return true;
}

int JavaKeyStore::fileAccessError(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

std::string JavaKeyStore::failureLine(const std::string& path, LoadError kind, const std::string& text)
{
    if (const int err = fileAccessError(path))
        return "Error " + std::to_string(err) + " accessing Java keystore " + path;
    if (kind == LoadError::WrongPassword) return "Incorrect password for Java keystore " + path;
    if (kind == LoadError::Unreadable && text.rfind(kReadFailure, 0) == 0) return "Java keystore " + text + " " + path;
    return "Java keystore " + path + " " + text;
}

std::vector<openssl::X509Ptr> JavaKeyStore::certChain(int i) const
{
    std::vector<openssl::X509Ptr> chain;
    if (i < 0 || i >= numPrivateKeys()) return chain;
    for (const auto& der : m_keys[static_cast<size_t>(i)].chain) {
        openssl::X509Ptr cert = parseCert(der);
        if (!cert) return {};
        chain.push_back(std::move(cert));
    }
    return chain;
}

openssl::EvpPkeyPtr JavaKeyStore::privateKey(int i, const std::string& keyPassword) const
{
    if (i < 0 || i >= numPrivateKeys()) return nullptr;
    const std::vector<uint8_t>& der = m_keys[static_cast<size_t>(i)].protectedKey;
    const unsigned char* p = der.data();
    openssl::X509SigPtr info(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!info) return nullptr;
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* data = nullptr;
    X509_SIG_get0(info.get(), &alg, &data);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    char oidText[64];
    if (!oid || OBJ_obj2txt(oidText, sizeof oidText, oid, 1) <= 0 || std::strcmp(oidText, kKeyProtectorOid) != 0)
        return nullptr;

    std::vector<uint8_t> plain;
    Wiped wipePlain{plain};
    if (!recoverKey(keyPassword, ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data)), plain))
        return nullptr;
    const unsigned char* q = plain.data();
    openssl::Pkcs8Ptr pkcs8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, static_cast<long>(plain.size())));
    if (!pkcs8) return nullptr;
    return openssl::EvpPkeyPtr(EVP_PKCS82PKEY(pkcs8.get()));
}

openssl::X509Ptr JavaKeyStore::trustedCert(int i) const
{
    if (i < 0 || i >= numTrustedCerts()) return nullptr;
    return parseCert(m_trusted[static_cast<size_t>(i)].cert);
}

std::string JavaKeyStore::privateKeyAlias(int i) const
{
    return i >= 0 && i < numPrivateKeys() ? m_keys[static_cast<size_t>(i)].alias : std::string();
}

std::string JavaKeyStore::trustedCertAlias(int i) const
{
    return i >= 0 && i < numTrustedCerts() ? m_trusted[static_cast<size_t>(i)].alias : std::string();
}

bool JavaKeyStore::fail(LoadError kind, const std::string& text)
{
    m_keys.clear();
    m_trusted.clear();
    m_lastErrorKind = kind;
    m_lastError = text;
    return false;
}

} // namespace keystore
