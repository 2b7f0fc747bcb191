// tests/support/keystore_maker.cpp -- test PKI and key stores written by the JDK's keytool.
#include "keystore_maker.h"

#include "required_tool.h"
#include "test_certs.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <dirent.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

// Makes test certificates, CRLs and key stores with OpenSSL, and turns a PKCS#12 file into a JKS
// or JCEKS store by running keytool in a child process. makePki and makeIdentity build the chain
// of identities; KeyStoreMaker collects entries that hold their own references; writeStore calls
// writePkcs12 and then keytool on the file it wrote. sharedFixtureDir lets the separate processes
// of one test program build each fixture set once: a lock file serialises builders, and a finished
// set is renamed into place. The file helpers read and write whole files in binary mode.
extern char** environ;

namespace keystoretest {

namespace {

using openssl::CFreeWith;
using openssl::EvpPkeyPtr;
using openssl::X509Ptr;
using NamePtr = std::unique_ptr<X509_NAME, CFreeWith<X509_NAME, X509_NAME_free>>;
using KeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, CFreeWith<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, CFreeWith<X509_EXTENSION, X509_EXTENSION_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, CFreeWith<PKCS12, PKCS12_free>>;

// Java marks the certificate bags of a PKCS#12 file that are trusted entries with this attribute
// (value: anyExtendedKeyUsage); without it keytool imports no trusted-certificate entry.
constexpr const char kJavaTrustedKeyUsage[] = "2.16.840.1.113894.746875.1.1";
constexpr int kPkcs12Iterations = 2048;

// A context with no config database is enough for values such as "hash" and "keyid:always", which
// need only the subject and issuer certificates set here. Returns false when the value does not
// parse or the extension cannot be added.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// An extension no TLS library knows (private OID 1.3.6.1.4.1.55555.2, an ASN.1 NULL), marked critical.
bool addUnknownCriticalExtension(X509* cert)
{
    static const unsigned char kNull[] = {0x05, 0x00};
    std::unique_ptr<ASN1_OBJECT, CFreeWith<ASN1_OBJECT, ASN1_OBJECT_free>> oid(OBJ_txt2obj("1.3.6.1.4.1.55555.2", 1));
    std::unique_ptr<ASN1_OCTET_STRING, CFreeWith<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>> value(
        ASN1_OCTET_STRING_new());
    if (!oid || !value || ASN1_OCTET_STRING_set(value.get(), kNull, sizeof kNull) != 1) return false;
    ExtPtr ext(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, value.get()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool setRandomSerial(X509* cert)
{
    unsigned char bytes[12];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    // Clearing the top bit keeps the DER integer positive, and setting 0x10 gives a nonzero
    // leading byte, so the serial always encodes as all 12 bytes. For example, a first byte of
    // 0xFF becomes 0x7F and 0x00 becomes 0x10.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x10); // positive, full length
    std::unique_ptr<BIGNUM, CFreeWith<BIGNUM, BN_free>> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

NamePtr buildName(const CertSpec& spec)
{
    NamePtr name(X509_NAME_new());
    if (!name) return nullptr;
    for (const auto& [type, value] : spec.subject) {
        // Length -1 takes the value up to its NUL, and loc -1 with set 0 appends each attribute as
        // a new RDN, so the subject keeps spec.subject's order, duplicate types included. Any type
        // OpenSSL does not know makes the whole name null.
        if (X509_NAME_add_entry_by_txt(name.get(), type.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1)
            return nullptr;
    }
    return name;
}

// Runs argv with its output into outputFile; returns the exit status (-1 when it cannot start).
int runProgram(const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks up argv[0] on PATH. rc is nonzero only when the spawn itself fails, not
    // when the program later exits with an error.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // The wait is retried when a signal interrupts it. A child killed by a signal reports -1, the
    // same as one that never started.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The fixture directories of earlier builds of the same test program.
void removeOlderFixtureDirs(const std::string& dir, const std::string& prefix, const std::string& keep)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> old;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // A name matches when it starts with prefix and is not keep itself, so "." and ".." never
        // match a prefix that begins with "keystore_fixtures.".
        if (name.compare(0, prefix.size(), prefix) == 0 && dir + "/" + name != keep) old.push_back(dir + "/" + name);
    }
    ::closedir(d);
    // FTW_DEPTH removes the contents before their directory, and FTW_PHYS removes symlinks without
    // following them.
    for (const auto& path : old) ::nftw(path.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

} // namespace

openssl::EvpPkeyPtr makeKey(KeyKind kind)
{
    // RSA keys come from the shared cache; EC keys are made fresh each call on P-256.
    if (kind == KeyKind::Rsa) return openssl::EvpPkeyPtr(testcerts::makeRsaKey());
    KeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1) != 1)
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) != 1) return nullptr;
    return openssl::EvpPkeyPtr(key);
}

TestIdentity makeIdentity(const CertSpec& spec, const TestIdentity* issuer, KeyKind kind)
{
    TestIdentity id;
    id.key = makeKey(kind);
    NamePtr name = buildName(spec);
    openssl::X509Ptr cert(X509_new());
    if (!id.key || !name || !cert) return {};
    // When there is no issuer, the certificate is its own issuer: the extension context points at
    // itself, and its own new key signs it.
    X509* issuerCert = issuer ? issuer->cert.get() : cert.get();
    EVP_PKEY* signer = issuer ? issuer->key.get() : id.key.get();
    // Version value 2 means X.509 v3, which extensions require. The days become seconds from now:
    // validFromDays -1 gives notBefore 86400 s in the past.
    bool ok = X509_set_version(cert.get(), 2) == 1 && setRandomSerial(cert.get()) &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.validFromDays * 86400L) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.validToDays * 86400L) &&
              X509_set_subject_name(cert.get(), name.get()) == 1 &&
              X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuerCert) : name.get()) == 1 &&
              X509_set_pubkey(cert.get(), id.key.get()) == 1 &&
              addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // The authority key identifier appears only on issued certificates; a self-signed root carries
    // only its subject key identifier.
    if (ok && issuer) ok = addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    if (ok && spec.ca)
        ok = addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Each certificate gets exactly one key usage: CA signing for CAs, and signature plus key
    // encipherment otherwise.
    if (ok && !spec.ca)
        ok = addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    if (ok && !spec.subjectAltName.empty())
        ok = addExtension(cert.get(), issuerCert, NID_subject_alt_name, spec.subjectAltName);
    if (ok && !spec.crlUrls.empty()) ok = testcerts::addCrlDistributionPoints(cert.get(), {spec.crlUrls});
    if (ok && spec.unknownCriticalExtension) ok = addUnknownCriticalExtension(cert.get());
    // Any step that fails yields an empty identity, so callers test cert (or key) for null rather
    // than a status.
    if (!ok || X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return {};
    id.cert = std::move(cert);
    return id;
}

CertSpec providerSpec(const std::string& providerNumber, const std::string& officeNumber, const std::string& commonName)
{
    CertSpec spec;
    // Each OU is a prefix followed by a number, e.g. kProviderOidPrefix + "123" gives the OU
    // "2.16.840.1.113883.3.20.1.123".
    spec.subject = {{"CN", commonName},
                    {"O", "Test Dental Office, Inc."},
                    {"OU", std::string(kProviderOidPrefix) + providerNumber},
                    {"OU", std::string(kOfficeOidPrefix) + officeNumber},
                    {"1.3.6.1.4.1.55555.1", "provider"}};
    return spec;
}

TestPki makePki(long validFromDays)
{
    TestPki pki;
    CertSpec root;
    root.subject = {{"C", "CA"}, {"O", "Canadian Dental Association"}, {"CN", "CanDentAssocROOTCA"}};
    root.validFromDays = validFromDays;
    root.validToDays = 3650;
    root.ca = true;
    pki.root = makeIdentity(root, nullptr);
    // The two CAs copy the root's spec, including ca and validity, and change only its last
    // subject attribute, the CN. Both are signed by the root.
    CertSpec testCa = root;
    testCa.subject.back().second = "CanDentAssocTestCA";
    pki.testCa = makeIdentity(testCa, &pki.root);
    CertSpec prodCa = root;
    prodCa.subject.back().second = "CanDentAssocCA";
    pki.prodCa = makeIdentity(prodCa, &pki.root);
    return pki;
}

std::string crlDer(const TestIdentity& issuer, const std::vector<X509*>& revoked, time_t lastUpdate, time_t nextUpdate)
{
    using CrlPtr = openssl::X509CrlPtr;
    using TimePtr = std::unique_ptr<ASN1_TIME, CFreeWith<ASN1_TIME, ASN1_TIME_free>>;
    CrlPtr crl(X509_CRL_new());
    TimePtr last(ASN1_TIME_set(nullptr, lastUpdate));
    // nextUpdate 0 leaves next null, and the CRL then carries no nextUpdate field; any other value
    // that fails to convert fails the call.
    TimePtr next(nextUpdate != 0 ? ASN1_TIME_set(nullptr, nextUpdate) : nullptr);
    if (!crl || !last || (nextUpdate != 0 && !next) || !issuer.cert || !issuer.key) return "";
    // Version value 1 means a v2 CRL.
    bool ok = X509_CRL_set_version(crl.get(), 1) == 1 &&
              X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.cert.get())) == 1 &&
              X509_CRL_set1_lastUpdate(crl.get(), last.get()) == 1 &&
              (!next || X509_CRL_set1_nextUpdate(crl.get(), next.get()) == 1);
    for (X509* cert : revoked) {
        // Each entry is dated lastUpdate. X509_CRL_add0_revoked takes the entry only when it
        // succeeds, so a failed entry is freed here. After the first failure no more entries are
        // made, and freeing a null entry does nothing.
        X509_REVOKED* entry = ok ? X509_REVOKED_new() : nullptr;
        ok = entry && X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(cert)) == 1 &&
             X509_REVOKED_set_revocationDate(entry, last.get()) == 1 && X509_CRL_add0_revoked(crl.get(), entry) == 1;
        if (!ok) X509_REVOKED_free(entry);
    }
    // Revoked entries are sorted before signing, so the signature covers the order in which the
    // CRL is encoded.
    if (!ok || X509_CRL_sort(crl.get()) != 1 || X509_CRL_sign(crl.get(), issuer.key.get(), EVP_sha256()) <= 0)
        return "";
    unsigned char* out = nullptr;
    const int length = i2d_X509_CRL(crl.get(), &out);
    std::string der;
    if (length > 0) der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    return der;
}

bool writeCrl(const std::string& path, const TestIdentity& issuer, const std::vector<X509*>& revoked,
              long lastUpdateDays, long nextUpdateDays)
{
    const time_t now = std::time(nullptr);
    // Both times are offsets from now; with the defaults, lastUpdate is one day ago and nextUpdate
    // is 30 days ahead.
    const std::string der = crlDer(issuer, revoked, now + lastUpdateDays * 86400L, now + nextUpdateDays * 86400L);
    return !der.empty() && writeFileBytes(path, der);
}

KeyStoreMaker& KeyStoreMaker::addPrivateKey(const std::string& alias, const TestIdentity& identity,
                                            const std::vector<X509*>& issuers)
{
    KeyEntry e;
    e.alias = alias;
    // The entry takes its own reference to the key, so it stays valid after identity is destroyed.
    // A null key or a failed up_ref leaves e.key null, and writePkcs12 then fails.
    if (identity.key && EVP_PKEY_up_ref(identity.key.get()) == 1) e.key.reset(identity.key.get());
    std::vector<X509*> chain{identity.cert.get()};
    chain.insert(chain.end(), issuers.begin(), issuers.end());
    // Null certificates are skipped, so an identity with no certificate gives an empty chain,
    // which writePkcs12 rejects.
    for (X509* c : chain)
        if (c && X509_up_ref(c) == 1) e.chain.emplace_back(c);
    m_keys.push_back(std::move(e));
    return *this;
}

KeyStoreMaker& KeyStoreMaker::addTrustedCert(const std::string& alias, X509* cert)
{
    TrustedEntry e;
    e.alias = alias;
    if (cert && X509_up_ref(cert) == 1) e.cert.reset(cert);
    m_trusted.push_back(std::move(e));
    return *this;
}

std::string KeyStoreMaker::writePkcs12(const std::string& path, const std::string& password) const
{
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    auto cleanup = [&]() {
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        sk_PKCS7_pop_free(safes, PKCS7_free);
    };
    const char* pass = password.c_str();
    bool ok = true;
    unsigned char keyId = 0;
    // Each issuer goes in once, and not at all when it is a trusted entry: Java keeps one entry per
    // certificate and would drop the trusted one for a plain copy.
    std::vector<X509*> added;
    // Trusted certificates are seeded into added so an issuer equal to one of them is not written
    // a second time as a plain bag.
    for (const TrustedEntry& e : m_trusted) added.push_back(e.cert.get());
    for (const KeyEntry& e : m_keys) {
        if (!ok) break;
        if (!e.key || e.chain.empty()) {
            ok = false;
            break;
        }
        // Local key ids run 1, 2, 3, … in the order of the add calls and are one byte long. They
        // pair each key bag with its certificate bag.
        ++keyId;
        // The key and its certificate share a local key id; the issuers are plain certificate bags
        // from which Java builds the entry's chain.
        PKCS12_SAFEBAG* certBag = PKCS12_add_cert(&bags, e.chain[0].get());
        // The key goes in as a shrouded bag encrypted with AES-256-CBC under the password, using
        // kPkcs12Iterations.
        PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&bags, e.key.get(), 0, kPkcs12Iterations, NID_aes_256_cbc, pass);
        ok = certBag && keyBag && PKCS12_add_localkeyid(certBag, &keyId, 1) == 1 &&
             PKCS12_add_localkeyid(keyBag, &keyId, 1) == 1 &&
             PKCS12_add_friendlyname_asc(certBag, e.alias.c_str(), -1) == 1 &&
             PKCS12_add_friendlyname_asc(keyBag, e.alias.c_str(), -1) == 1;
        for (size_t i = 1; ok && i < e.chain.size(); ++i) {
            // Certificates are compared by content with X509_cmp, so two separate objects for the
            // same certificate count as one.
            if (std::find_if(added.begin(), added.end(), [&](X509* c) { return X509_cmp(c, e.chain[i].get()) == 0; }) !=
                added.end())
                continue;
            added.push_back(e.chain[i].get());
            ok = PKCS12_add_cert(&bags, e.chain[i].get()) != nullptr;
        }
    }
    for (const TrustedEntry& e : m_trusted) {
        if (!ok) break;
        PKCS12_SAFEBAG* bag = e.cert ? PKCS12_add_cert(&bags, e.cert.get()) : nullptr;
        // The attribute's value is the anyExtendedKeyUsage object; a failure here, or a trusted
        // entry with a null certificate, fails the whole file.
        std::unique_ptr<ASN1_OBJECT, CFreeWith<ASN1_OBJECT, ASN1_OBJECT_free>> anyUsage(OBJ_txt2obj("2.5.29.37.0", 1));
        ok = bag && anyUsage && PKCS12_add_friendlyname_asc(bag, e.alias.c_str(), -1) == 1 &&
             PKCS12_add1_attr_by_txt(bag, kJavaTrustedKeyUsage, V_ASN1_OBJECT,
                                     reinterpret_cast<const unsigned char*>(anyUsage.get()), -1) == 1;
    }
    // An empty maker has no bags at all, and that also counts as a failure.
    if (!ok || !bags) {
        cleanup();
        return "cannot build the PKCS#12 bags";
    }
    // The safe itself is not encrypted (nid -1); only the key bags inside it are.
    if (PKCS12_add_safe(&safes, bags, -1, 0, nullptr) != 1) {
        cleanup();
        return "cannot build the PKCS#12 safe";
    }
    Pkcs12Ptr p12(PKCS12_add_safes(safes, 0));
    cleanup();
    // A null salt with length 0 lets OpenSSL choose a random salt. The MAC uses SHA-256 with the
    // same password and iteration count as the keys.
    if (!p12 || PKCS12_set_mac(p12.get(), pass, -1, nullptr, 0, kPkcs12Iterations, EVP_sha256()) != 1)
        return "cannot finish the PKCS#12 file";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "cannot create " + path;
    const bool written = i2d_PKCS12_fp(f, p12.get()) == 1;
    if (std::fclose(f) != 0 || !written) return "cannot write " + path;
    return "";
}

std::string KeyStoreMaker::writeStore(const std::string& path, const std::string& storePassword,
                                      const std::string& keyPassword, StoreType type) const
{
    // keytool keeps the source's key password for every key it imports (and refuses to put a key
    // password on trusted entries), so the PKCS#12 file is protected with the key password.
    const std::string p12 = path + ".src.p12";
    // For example, storePassword "s" and keyPassword "" give the PKCS#12 file the password "s",
    // and keytool then keeps "s" on the imported keys.
    const std::string transfer = keyPassword.empty() ? storePassword : keyPassword;
    std::string err = writePkcs12(p12, transfer);
    if (!err.empty()) return err;
    const std::string output = path + ".keytool.txt";
    const std::vector<std::string> args = {"keytool",
                                           "-importkeystore",
                                           "-noprompt",
                                           "-srckeystore",
                                           p12,
                                           "-srcstoretype",
                                           "PKCS12",
                                           "-srcstorepass",
                                           transfer,
                                           "-destkeystore",
                                           path,
                                           "-deststoretype",
                                           type == StoreType::Jks ? "JKS" : "JCEKS",
                                           "-deststorepass",
                                           storePassword};
    const int status = runProgram(args, output);
    std::string log = readFileBytes(output);
    ::unlink(p12.c_str());
    ::unlink(output.c_str());
    // The temporary PKCS#12 file and the keytool output are deleted whatever the result. Output
    // containing "not imported" counts as failure even with exit status 0, and the log becomes
    // part of the message.
    if (status != 0 || log.find("not imported") != std::string::npos)
        return "keytool failed (" + std::to_string(status) + "): " + log;
    return "";
}

bool writeIdentity(const std::string& dir, const std::string& stem, const TestIdentity& identity)
{
    if (!identity.cert || !identity.key) return false;
    FILE* f = std::fopen((dir + "/" + stem + ".crt.pem").c_str(), "w");
    if (!f) return false;
    bool ok = PEM_write_X509(f, identity.cert.get()) == 1;
    ok = std::fclose(f) == 0 && ok;
    // The key file is opened only when the certificate was written and closed cleanly; otherwise
    // the call returns false with no key file.
    f = ok ? std::fopen((dir + "/" + stem + ".key.pem").c_str(), "w") : nullptr;
    if (!f) return false;
    ok = PEM_write_PrivateKey(f, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

TestIdentity readIdentity(const std::string& dir, const std::string& stem)
{
    TestIdentity id;
    FILE* f = std::fopen((dir + "/" + stem + ".crt.pem").c_str(), "r");
    if (!f) return id;
    id.cert.reset(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    f = std::fopen((dir + "/" + stem + ".key.pem").c_str(), "r");
    if (!f) return {};
    id.key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!id.key) return {};
    return id;
}

std::string sharedFixtureDir(const std::string& setName,
                             const std::function<std::string(const std::string& dir)>& build, std::string& error)
{
    error.clear();
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    struct stat st;
    if (n <= 0) {
        error = "cannot find the test program";
        return "";
    }
    exe[n] = '\0';
    if (::stat(exe, &st) != 0) {
        error = "cannot stat the test program";
        return "";
    }
    const std::string exePath(exe);
    const std::string exeDir = exePath.substr(0, exePath.rfind('/'));
    const std::string prefix = "keystore_fixtures." + exePath.substr(exePath.rfind('/') + 1) + ".";
    // The directory is named after the program's modification time, so a rebuilt program gets a
    // new directory and never reuses sets from an older build.
    const std::string base = exeDir + "/" + prefix + std::to_string(st.st_mtime);
    // Only the process whose mkdir creates base removes the older builds' directories; a process
    // that finds base already there just uses it.
    if (::mkdir(base.c_str(), 0700) == 0) {
        removeOlderFixtureDirs(exeDir, prefix, base);
    } else if (errno != EEXIST) {
        error = "cannot create " + base;
        return "";
    }
    // The lock file sits inside base, so every process of the same build locks the same file;
    // LOCK_EX blocks until any builder holding it finishes.
    const int lock = ::open((base + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        error = "cannot lock " + base;
        return "";
    }
    const std::string dir = base + "/" + setName;
    // A set is built only when its final directory does not exist. With the lock held, a second
    // process finds the set that the first one renamed into place.
    if (::stat(dir.c_str(), &st) != 0) {
        // A set whose build failed or was interrupted leaves only its temporary directory behind.
        const std::string tmp = dir + ".partial";
        ::nftw(tmp.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
        if (::mkdir(tmp.c_str(), 0700) != 0) {
            error = "cannot create " + tmp;
        } else {
            error = build(tmp);
            // The set is built under the ".partial" name and renamed only once build returns "".
            // Other processes therefore see either no set or a complete one, and a failed build is
            // deleted.
            if (error.empty() && ::rename(tmp.c_str(), dir.c_str()) != 0) error = "cannot rename " + tmp;
            if (!error.empty()) ::nftw(tmp.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return error.empty() ? dir : "";
}

bool keytoolAvailable()
{
    return requiredtool::onPath("keytool");
}

std::string writeUnusableStores(const std::string& dir)
{
    // This needs dir/providerkeys to exist already: the ".cut" copy holds its first 40 bytes. The
    // ".txt" file is a small INI-style text that names the store.
    if (!writeFileBytes(dir + "/providerkeys.empty", "") ||
        !writeFileBytes(dir + "/providerkeys.cut", readFileBytes(dir + "/providerkeys").substr(0, 40)) ||
        !writeFileBytes(dir + "/providerkeys.txt", "[Main]\nKeyStoreFile=providerkeys\n"))
        return "cannot write the unusable provider stores";
    return "";
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The result comes from the stream's state after flush, so an open failure also shows up here
    // as false.
    return static_cast<bool>(out.flush());
}

bool storeHolds(X509_STORE* store, X509* cert)
{
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        // Entries that are not certificates, such as CRLs, give null and are skipped; a match is
        // by content, not by pointer.
        X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (held && X509_cmp(held, cert) == 0) return true;
    }
    return false;
}

} // namespace keystoretest
