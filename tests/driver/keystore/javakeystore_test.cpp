// tests/driver/keystore/javakeystore_test.cpp -- the JKS reader against stores written by keytool:
// entries, chains, keys, the integrity digest, key protection, and refused or damaged files.
#include "driver/keystore/certtext.h"
#include "driver/keystore/javakeystore.h"

#include "support/keystore_maker.h"
#include "support/required_tool.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

namespace {

using keystore::JavaKeyStore;
using keystore::LoadError;
using namespace keystoretest;

// Every store in the fixture is written with this password, and the tests decrypt the providerkeys
// entries with it too, since that store gives its keys no password of their own.
constexpr char kStorePassword[] = "storepass1";
// Only the single-entry ownkeypass store protects its key with this.
// KeyWithItsOwnPasswordNeedsThatPassword checks that the store password then no longer opens the
// key.
constexpr char kKeyPassword[] = "keypass22";

// The stores every case reads, made once per build of this program (see sharedFixtureDir).
std::string buildStores(const std::string& dir)
{
    // Both providers are signed by the same test CA. The second is asked for as RSA, so the main
    // store holds keys of two kinds.
    TestPki pki = makePki();
    TestIdentity ec = makeIdentity(providerSpec("123456", "0001"), &pki.testCa);
    TestIdentity rsa = makeIdentity(providerSpec("654321", "0002"), &pki.testCa, KeyKind::Rsa);
    // PEM copies are written beside the stores so that SetUpTestSuite can read the same identities
    // back with readIdentity and compare them with what the reader returns.
    if (!writeIdentity(dir, "root", pki.root) || !writeIdentity(dir, "testca", pki.testCa) ||
        !writeIdentity(dir, "ec", ec) || !writeIdentity(dir, "rsa", rsa))
        return "cannot write the identities";
    // In providerkeys each key entry carries a three-certificate chain (leaf, test CA, root),
    // which ReadsPrivateKeysChainsAndTrustedCertificates asserts, plus the root as a trusted
    // entry.
    KeyStoreMaker both;
    both.addPrivateKey("ec", ec, {pki.testCa.cert.get(), pki.root.cert.get()})
        .addPrivateKey("rsa", rsa, {pki.testCa.cert.get(), pki.root.cert.get()})
        .addTrustedCert("root", pki.root.cert.get());
    // Its chain stops at the test CA, so ReadsFormatVersionOne expects two certificates. The same
    // content is then written in four forms.
    KeyStoreMaker single;
    single.addPrivateKey("only", ec, {pki.testCa.cert.get()});
    // Each write runs only if the one before it succeeded, so the error returned is the first
    // failure.
    std::string error = both.writeStore(dir + "/providerkeys", kStorePassword);
    if (error.empty()) error = single.writeStore(dir + "/ownkeypass", kStorePassword, kKeyPassword);
    // The JCEKS and PKCS#12 copies exist only to be refused by name as NotJks.
    if (error.empty()) error = single.writeStore(dir + "/store.jceks", kStorePassword, "", StoreType::Jceks);
    if (error.empty()) error = single.writePkcs12(dir + "/store.p12", kStorePassword);
    return error;
}

// Shared by every case of the suite. It is allocated in SetUpTestSuite and freed in
// TearDownTestSuite.
struct Stores {
    // A temporary directory for edited copies, so the shared fixture files are never altered.
    testcerts::TempDir dir; // damaged copies
    TestIdentity root;
    TestIdentity testCa;
    TestIdentity ecProvider;
    TestIdentity rsaProvider;
    std::string jks;        // two private keys (EC, RSA) and the root as a trusted entry
    std::string ownKeyPass; // one private key protected with kKeyPassword
    std::string jceks;
    std::string pkcs12;
    std::string error; // why making them failed
};

// Stays null when keytool is missing. SetUp asserts on it before any case can dereference it
// through s().
Stores* g_stores = nullptr;

class JavaKeyStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without keytool nothing is allocated, and each case then stops in SetUp.
        if (!keytoolAvailable()) return;
        g_stores = new Stores;
        Stores& s = *g_stores;
        // When dir comes back empty, every path and identity stays unset, and the cases rely on
        // SetUp's check of error.
        const std::string dir = sharedFixtureDir("reader", buildStores, s.error);
        if (dir.empty()) return;
        s.root = readIdentity(dir, "root");
        s.testCa = readIdentity(dir, "testca");
        s.ecProvider = readIdentity(dir, "ec");
        s.rsaProvider = readIdentity(dir, "rsa");
        s.jks = dir + "/providerkeys";
        s.ownKeyPass = dir + "/ownkeypass";
        s.jceks = dir + "/store.jceks";
        s.pkcs12 = dir + "/store.p12";
    }
    static void TearDownTestSuite()
    {
        delete g_stores;
        g_stores = nullptr;
    }
    // The tool check comes first. The two asserts then stop the case before s() could follow a
    // null pointer or use unset paths.
    void SetUp() override
    {
        REQUIRE_TOOL("keytool");
        ASSERT_NE(g_stores, nullptr);
        ASSERT_EQ(g_stores->error, "");
    }
    // No null check here; this is valid only once SetUp's asserts have passed.
    Stores& s() { return *g_stores; }

    // The store's bytes changed by edit, written as a new file; its path.
    std::string variant(const std::string& name, const std::function<void(std::string&)>& edit)
    {
        // Always starts from the providerkeys bytes, never from an earlier variant, so each damage
        // case changes exactly one thing.
        std::string bytes = readFileBytes(s().jks);
        edit(bytes);
        const std::string path = s().dir.file(name);
        // EXPECT rather than ASSERT because the helper returns a value; a failed write is recorded
        // and the path is still returned.
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }
};

// A linear search over the private-key entries by alias. It returns -1 when none matches, so the
// tests do not depend on the order in which the store lists entries.
int findAlias(const JavaKeyStore& store, const std::string& alias)
{
    for (int i = 0; i < store.numPrivateKeys(); ++i)
        if (store.privateKeyAlias(i) == alias) return i;
    return -1;
}

TEST_F(JavaKeyStoreTest, ReadsPrivateKeysChainsAndTrustedCertificates)
{
    JavaKeyStore store;
    ASSERT_TRUE(store.loadFile(kStorePassword, s().jks)) << store.lastError();
    EXPECT_EQ(store.lastErrorKind(), LoadError::None);
    // The trusted root is counted apart from the key entries: two keys, one trusted certificate.
    ASSERT_EQ(store.numPrivateKeys(), 2);
    ASSERT_EQ(store.numTrustedCerts(), 1);

    for (const auto& [alias, identity] :
         {std::pair<const char*, const TestIdentity*>{"ec", &s().ecProvider}, {"rsa", &s().rsaProvider}}) {
        SCOPED_TRACE(alias);
        const int i = findAlias(store, alias);
        ASSERT_GE(i, 0);
        auto chain = store.certChain(i);
        // The chain comes back leaf first, then the issuing CA, then the root, in the order
        // addPrivateKey was given.
        ASSERT_EQ(chain.size(), 3u);
        EXPECT_EQ(X509_cmp(chain[0].get(), identity->cert.get()), 0);
        EXPECT_EQ(X509_cmp(chain[1].get(), s().testCa.cert.get()), 0);
        EXPECT_EQ(X509_cmp(chain[2].get(), s().root.cert.get()), 0);
        openssl::EvpPkeyPtr key = store.privateKey(i, kStorePassword);
        ASSERT_TRUE(key);
        // EVP_PKEY_eq checks the decrypted key against the one that was made.
        // X509_check_private_key then ties it to the leaf of the same entry's chain.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), identity->key.get()), 1);
        EXPECT_EQ(X509_check_private_key(chain[0].get(), key.get()), 1);
    }
    // Index 0 is the only trusted entry, so it must be the root under its alias.
    openssl::X509Ptr root = store.trustedCert(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(X509_cmp(root.get(), s().root.cert.get()), 0);
    EXPECT_EQ(store.trustedCertAlias(0), "root");
}

TEST_F(JavaKeyStoreTest, IndexesOutOfRangeGiveNothing)
{
    JavaKeyStore store;
    ASSERT_TRUE(store.loadFile(kStorePassword, s().jks));
    // With two key entries and one trusted entry, 2 and 1 sit just past the end and -1 just before
    // the start. Each must give an empty chain or a null pointer.
    EXPECT_TRUE(store.certChain(2).empty());
    EXPECT_TRUE(store.certChain(-1).empty());
    EXPECT_FALSE(store.privateKey(2, kStorePassword));
    EXPECT_FALSE(store.trustedCert(1));
    EXPECT_FALSE(store.trustedCert(-1));
}

TEST_F(JavaKeyStoreTest, WrongStorePasswordFailsTheDigestUnlessItIsSkipped)
{
    JavaKeyStore store;
    // A wrong password fails the integrity digest, and the failed load leaves no entries behind.
    EXPECT_FALSE(store.loadFile("wrong-password", s().jks));
    EXPECT_EQ(store.lastErrorKind(), LoadError::WrongPassword);
    EXPECT_EQ(store.numPrivateKeys(), 0);

    // The false argument skips the digest, so even an empty password loads the entries. Each key
    // still needs the right password to decrypt, as the next two lines show.
    ASSERT_TRUE(store.loadFile("", s().jks, false)) << store.lastError();
    EXPECT_EQ(store.numPrivateKeys(), 2);
    EXPECT_EQ(store.numTrustedCerts(), 1);
    EXPECT_FALSE(store.privateKey(0, "wrong-password"));
    EXPECT_TRUE(store.privateKey(0, kStorePassword));
}

TEST_F(JavaKeyStoreTest, KeyWithItsOwnPasswordNeedsThatPassword)
{
    JavaKeyStore store;
    // The digest is checked with the store password while the key keeps kKeyPassword, so the load
    // succeeds but the store password cannot decrypt the key.
    ASSERT_TRUE(store.loadFile(kStorePassword, s().ownKeyPass)) << store.lastError();
    ASSERT_EQ(store.numPrivateKeys(), 1);
    EXPECT_FALSE(store.privateKey(0, kStorePassword));
    openssl::EvpPkeyPtr key = store.privateKey(0, kKeyPassword);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), s().ecProvider.key.get()), 1);
}

TEST_F(JavaKeyStoreTest, OtherStoreFormatsAreRefusedByName)
{
    JavaKeyStore store;
    // The refusal names the format it recognised in lastError, not only the NotJks kind.
    EXPECT_FALSE(store.loadFile(kStorePassword, s().jceks));
    EXPECT_EQ(store.lastErrorKind(), LoadError::NotJks);
    EXPECT_NE(store.lastError().find("JCEKS"), std::string::npos) << store.lastError();

    EXPECT_FALSE(store.loadFile(kStorePassword, s().pkcs12));
    EXPECT_EQ(store.lastErrorKind(), LoadError::NotJks);
    EXPECT_NE(store.lastError().find("PKCS#12"), std::string::npos) << store.lastError();
}

TEST_F(JavaKeyStoreTest, MissingFileIsUnreadableWithTheSystemError)
{
    const std::string path = s().dir.file("no-such-store");
    JavaKeyStore store;
    EXPECT_FALSE(store.loadFile(kStorePassword, path));
    EXPECT_EQ(store.lastErrorKind(), LoadError::Unreadable);
    // fileAccessError reports the errno of reaching the path: ENOENT for the missing file, 0 for
    // the readable store.
    EXPECT_EQ(JavaKeyStore::fileAccessError(path), ENOENT);
    EXPECT_EQ(JavaKeyStore::fileAccessError(s().jks), 0);
}

// A store that is there but cannot be opened (a socket: opening one fails with ENXIO). The path may be
// long enough to reach the end of a log line, so the system's reason comes before it.
TEST_F(JavaKeyStoreTest, StoreThatCannotBeOpenedGivesTheSystemReasonBeforeThePath)
{
    // Binding a Unix socket creates a filesystem entry that exists but cannot be opened as a file.
    const testcerts::TempDir dir;
    const std::string path = dir.file("store-socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, so a longer temporary path could not be bound at all.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    // The copy writes no terminator; the zero-initialised address supplies it.
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    ASSERT_EQ(bound, 0) << std::strerror(errno);

    JavaKeyStore store;
    EXPECT_FALSE(store.loadFile(kStorePassword, path));
    EXPECT_EQ(store.lastErrorKind(), LoadError::Unreadable);
    // The error number and the system text stand in parentheses ahead of the path.
    EXPECT_EQ(JavaKeyStore::failureLine(path, store.lastErrorKind(), store.lastError()),
              "Java keystore cannot be read (error 6: No such device or address) " + path);
}

// Stores that are no regular file: refused at once, with a reason that is not a password. A FIFO
// with no writer would block an ordinary open for ever.
struct NotAFileCase {
    const char* name;
    // Returns the path it created, or an empty string on failure, so the caller can report errno.
    std::function<std::string(const std::string&)> make; // makes the store beside stem; its path
    const char* line;                                    // failureLine after "Java keystore <path> "
};

void PrintTo(const NotAFileCase& c, std::ostream* os)
{
    *os << c.name;
}

// The character-device case ignores the path it is given and uses /dev/null. The last case puts a
// symbolic link at the store path, so the reader must judge the link's target.
const NotAFileCase kNotAFileCases[] = {
    {"directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? path : ""; },
     "is a directory"},
    {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0 ? path : ""; },
     "is not a regular file"},
    {"character_device", [](const std::string&) { return std::string("/dev/null"); }, "is not a regular file"},
    {"symbolic_link_to_a_fifo",
     [](const std::string& path) {
         // The FIFO lies beside the link under a suffixed name; only the link takes the store
         // path.
         const std::string fifo = path + ".fifo";
         return ::mkfifo(fifo.c_str(), 0600) == 0 && ::symlink(fifo.c_str(), path.c_str()) == 0 ? path : "";
     },
     "is not a regular file"},
};

class NotAFile : public JavaKeyStoreTest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAFile, IsRefusedWithoutBlockingOrBlamingThePassword)
{
    // Each case gets a file named after it, so cases never meet an entry another case left in the
    // shared directory.
    const std::string path = GetParam().make(s().dir.file(std::string("store-") + GetParam().name));
    ASSERT_FALSE(path.empty()) << std::strerror(errno);
    JavaKeyStore store;
    EXPECT_FALSE(store.loadFile(kStorePassword, path));
    EXPECT_EQ(store.lastErrorKind(), LoadError::Unreadable);
    // lastError holds only the reason. failureLine adds "Java keystore" and the path in front of
    // it.
    EXPECT_EQ(store.lastError(), GetParam().line);
    EXPECT_EQ(JavaKeyStore::failureLine(path, store.lastErrorKind(), store.lastError()),
              "Java keystore " + path + " " + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, NotAFile, ::testing::ValuesIn(kNotAFileCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(JavaKeyStoreTest, FailureLineTellsAMissingFileFromAPassword)
{
    const std::string missing = s().dir.file("no-such-store");
    JavaKeyStore store;
    EXPECT_FALSE(store.loadFile(kStorePassword, missing));
    // A missing file yields the errno (2, ENOENT) and never blames the password, unlike the
    // wrong-password line below.
    EXPECT_EQ(JavaKeyStore::failureLine(missing, store.lastErrorKind(), store.lastError()),
              "Error 2 accessing Java keystore " + missing);
    EXPECT_FALSE(store.loadFile("wrong-password", s().jks));
    EXPECT_EQ(JavaKeyStore::failureLine(s().jks, store.lastErrorKind(), store.lastError()),
              "Incorrect password for Java keystore " + s().jks);
}

// The operator's line for a file that is no usable store: what is wrong with it, and the password
// only when the integrity digest does not match.
struct FailureLineCase {
    const char* name;
    // A pointer to a member of Stores lets the table name a store before g_stores exists. It is
    // resolved through s() when the case runs.
    std::string Stores::*source;            // the store the file is made from
    std::function<void(std::string&)> edit; // applied to its bytes
    const char* password;
    // Exactly one "%s" is expected; the case replaces its first occurrence.
    const char* line; // "%s" stands for the file's path
};

void PrintTo(const FailureLineCase& c, std::ostream* os)
{
    *os << c.name;
}

// A no-op edit for cases that use a store's bytes unchanged.
void keep(std::string&) {}

// Offsets follow the big-endian header read in ReadsFormatVersionOne: bytes 4 to 7 are the version
// and byte 7 its low byte. Six bytes end inside the version, forty bytes fall inside entry 1, and
// the last bytes are the digest. An altered digest cannot be told from a wrong password.
const FailureLineCase kFailureLineCases[] = {
    {"empty_file", &Stores::jks, [](std::string& b) { b.clear(); }, kStorePassword, "Java keystore %s is empty"},
    {"header_cut", &Stores::jks, [](std::string& b) { b.resize(6); }, kStorePassword,
     "Java keystore %s is cut short: no whole header"},
    {"cut_in_first_entry", &Stores::jks, [](std::string& b) { b.resize(40); }, kStorePassword,
     "Java keystore %s is cut short in entry 1"},
    {"digest_cut", &Stores::jks, [](std::string& b) { b.resize(b.size() - 5); }, kStorePassword,
     "Java keystore %s is cut short: no integrity digest"},
    {"text_file", &Stores::jks, [](std::string& b) { b = "KeyStorePassword=storepass1\n"; }, kStorePassword,
     "Java keystore %s is not a Java key store (unknown magic number)"},
    {"jceks_store", &Stores::jceks, keep, kStorePassword,
     "Java keystore %s is not a Java key store: it is a JCEKS key store"},
    {"pkcs12_store", &Stores::pkcs12, keep, kStorePassword,
     "Java keystore %s is not a Java key store: it is a PKCS#12 key store"},
    {"version_3", &Stores::jks, [](std::string& b) { b[7] = 3; }, kStorePassword,
     "Java keystore %s has unsupported JKS version 3"},
    {"wrong_password", &Stores::jks, keep, "wrong-password", "Incorrect password for Java keystore %s"},
    {"digest_altered", &Stores::jks, [](std::string& b) { b[b.size() - 1] ^= 0x01; }, kStorePassword,
     "Incorrect password for Java keystore %s"},
};

class FailureLine : public JavaKeyStoreTest, public ::testing::WithParamInterface<FailureLineCase> {};

TEST_P(FailureLine, SaysWhatIsWrongWithTheFile)
{
    const FailureLineCase& c = GetParam();
    std::string bytes = readFileBytes(s().*c.source);
    ASSERT_FALSE(bytes.empty());
    c.edit(bytes);
    const std::string path = s().dir.file(std::string("line-") + c.name);
    ASSERT_TRUE(writeFileBytes(path, bytes));
    JavaKeyStore store;
    // Every case must fail to load, so failureLine is always built from a real error.
    ASSERT_FALSE(store.loadFile(c.password, path));
    std::string line = c.line;
    line.replace(line.find("%s"), 2, path);
    EXPECT_EQ(JavaKeyStore::failureLine(path, store.lastErrorKind(), store.lastError()), line);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, FailureLine, ::testing::ValuesIn(kFailureLineCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(JavaKeyStoreTest, AFailedLoadForgetsTheEntriesOfTheLastOne)
{
    JavaKeyStore store;
    ASSERT_TRUE(store.loadFile(kStorePassword, s().jks));
    // A failed load after a good one empties the store, so keys of the earlier file are never
    // served under the later one.
    EXPECT_FALSE(store.loadFile("wrong-password", s().jks));
    EXPECT_EQ(store.numPrivateKeys(), 0);
    EXPECT_EQ(store.numTrustedCerts(), 0);
    EXPECT_FALSE(store.privateKey(0, kStorePassword));
}

// Damaged copies of the store: where the damage is, whether the digest check catches it, and what
// a reader that skips the digest gets.
struct DamageCase {
    const char* name;
    std::function<void(std::string&)> edit;
    LoadError withDigest;
    LoadError withoutDigest;
};

// Bytes 8 to 11 hold the entry count and bytes 12 to 15 the first entry's tag (1 for a private
// key). Setting byte 8 to 0x7F asks for far more entries than exist, and tag 9 is unknown. Sixty
// bytes from the end lands past the 20-byte SHA-1 digest, inside the last certificate.
const DamageCase kDamageCases[] = {
    {"empty_file", [](std::string& b) { b.clear(); }, LoadError::Malformed, LoadError::Malformed},
    {"header_cut", [](std::string& b) { b.resize(6); }, LoadError::Malformed, LoadError::Malformed},
    {"cut_in_first_entry", [](std::string& b) { b.resize(40); }, LoadError::Malformed, LoadError::Malformed},
    {"cut_in_last_certificate", [](std::string& b) { b.resize(b.size() - 60); }, LoadError::Malformed,
     LoadError::Malformed},
    {"digest_cut", [](std::string& b) { b.resize(b.size() - 5); }, LoadError::Malformed, LoadError::None},
    {"digest_altered", [](std::string& b) { b[b.size() - 1] ^= 0x01; }, LoadError::WrongPassword, LoadError::None},
    {"body_altered", [](std::string& b) { b[b.size() - 200] ^= 0x01; }, LoadError::WrongPassword, LoadError::None},
    {"version_3", [](std::string& b) { b[7] = 3; }, LoadError::BadVersion, LoadError::BadVersion},
    {"entry_count_too_large", [](std::string& b) { b[8] = 0x7F; }, LoadError::Malformed, LoadError::Malformed},
    {"unknown_entry_tag", [](std::string& b) { b[15] = 9; }, LoadError::Malformed, LoadError::Malformed},
    {"foreign_magic", [](std::string& b) { b[0] = 'X'; }, LoadError::NotJks, LoadError::NotJks},
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class JavaKeyStoreDamage : public JavaKeyStoreTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(JavaKeyStoreDamage, IsReportedAndNeverCrashes)
{
    const DamageCase& c = GetParam();
    const std::string path = variant(c.name, c.edit);
    JavaKeyStore store;
    // loadFile must return true exactly when the expected kind is None.
    EXPECT_EQ(store.loadFile(kStorePassword, path), c.withDigest == LoadError::None);
    EXPECT_EQ(store.lastErrorKind(), c.withDigest) << store.lastError();
    // The same object is reloaded with the digest skipped. Only damage to the digest or to the
    // digest-covered body stops mattering then.
    EXPECT_EQ(store.loadFile("", path, false), c.withoutDigest == LoadError::None);
    EXPECT_EQ(store.lastErrorKind(), c.withoutDigest) << store.lastError();
    // Whatever loads must still hand out only sound objects or nothing.
    for (int i = 0; i < store.numPrivateKeys(); ++i) {
        store.certChain(i);
        store.privateKey(i, kStorePassword);
    }
    for (int i = 0; i < store.numTrustedCerts(); ++i) store.trustedCert(i);
}

INSTANTIATE_TEST_SUITE_P(Damaged, JavaKeyStoreDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A certificate damaged inside a store read without its digest: that entry's chain is refused as a
// whole (never a chain with a hole).
TEST_F(JavaKeyStoreTest, DamagedCertificateEmptiesItsChain)
{
    JavaKeyStore store;
    ASSERT_TRUE(store.loadFile(kStorePassword, s().jks));
    auto chain = store.certChain(0);
    ASSERT_FALSE(chain.empty());
    unsigned char* der = nullptr;
    const int len = i2d_X509(chain[0].get(), &der);
    ASSERT_GT(len, 0);
    // The leaf's exact DER is taken so that its bytes can be found inside the store file.
    const std::string own(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);

    const std::string path = variant("cert_damaged", [&](std::string& b) {
        const size_t at = b.find(own);
        ASSERT_NE(at, std::string::npos);
        // The byte after the SEQUENCE tag is flipped, which breaks the DER length of the first
        // copy find locates (entry 0's leaf).
        b[at + 1] ^= 0x7F; // the outer length of the certificate's DER
    });
    // The digest no longer matches after the edit, so the store is read without it.
    ASSERT_TRUE(store.loadFile("", path, false)) << store.lastError();
    EXPECT_TRUE(store.certChain(0).empty());
    // Entry 1's chain shares only the CA and root certificates, which are untouched, so it must
    // still be complete.
    EXPECT_FALSE(store.certChain(1).empty());
}

// The same store in format version 1 (no certificate type names), which old keytools wrote: built
// from the version 2 store of one key entry, with its digest recomputed.
TEST_F(JavaKeyStoreTest, ReadsFormatVersionOne)
{
    // Version 2 entry layout: tag, alias (u16 length), an 8-byte date, key (u32 length),
    // certificate count, then per certificate a type name (u16 length) and DER (u32 length).
    // Version 1 drops the type names.
    const std::string v2 = readFileBytes(s().ownKeyPass);
    auto u32 = [&](size_t at) {
        return (uint32_t(uint8_t(v2[at])) << 24) | (uint32_t(uint8_t(v2[at + 1])) << 16) |
               (uint32_t(uint8_t(v2[at + 2])) << 8) | uint32_t(uint8_t(v2[at + 3]));
    };
    auto u16 = [&](size_t at) { return (uint32_t(uint8_t(v2[at])) << 8) | uint32_t(uint8_t(v2[at + 1])); };
    // The arithmetic below is valid only for a version 2 store holding one private-key entry.
    ASSERT_EQ(u32(4), 2u);
    ASSERT_EQ(u32(8), 1u);
    ASSERT_EQ(u32(12), 1u); // a private-key entry
    size_t at = 16;
    // For the alias "only" this skips 2 + 4 + 8 = 14 bytes, moving at from 16 to 30.
    at += 2 + u16(at) + 8; // alias, date
    at += 4 + u32(at);     // protected key
    std::string v1 = v2.substr(0, at);
    // Byte 7 is the version's low byte; everything up to the chain is copied as it is.
    v1[7] = 1;
    const uint32_t certs = u32(at);
    // The certificate count is copied unchanged.
    v1 += v2.substr(at, 4);
    at += 4;
    for (uint32_t c = 0; c < certs; ++c) {
        // The type name is skipped without being copied.
        at += 2 + u16(at); // type name, absent in version 1
        // The length includes its own 4-byte prefix, so the copy keeps the DER with its length.
        const size_t len = 4 + u32(at);
        v1 += v2.substr(at, len);
        at += len;
    }
    std::string keyed;
    // The digest input is each password character widened to two bytes with a zero high byte, then
    // the fixed phrase, then the version 1 body. The SHA-1 result is appended as the trailer.
    for (char ch : std::string(kStorePassword)) keyed += std::string(1, '\0') + ch;
    keyed += "Mighty Aphrodite" + v1;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
    v1.append(reinterpret_cast<const char*>(digest), sizeof digest);
    const std::string path = s().dir.file("version1");
    ASSERT_TRUE(writeFileBytes(path, v1));

    JavaKeyStore store;
    // Loaded with the digest check on, so the recomputed trailer must match what the reader
    // computes.
    ASSERT_TRUE(store.loadFile(kStorePassword, path)) << store.lastError();
    ASSERT_EQ(store.numPrivateKeys(), 1);
    // The single store's chain is leaf plus test CA.
    EXPECT_EQ(store.certChain(0).size(), 2u);
    // The key bytes were copied untouched, so kKeyPassword still decrypts the key.
    EXPECT_TRUE(store.privateKey(0, kKeyPassword));
}

} // namespace
