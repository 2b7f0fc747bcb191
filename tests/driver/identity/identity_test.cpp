// tests/driver/identity/identity_test.cpp -- the parts a provider identity is made of: file versions
// that notice a replaced file, the system's trust bundle read once per version, a TLS context set up
// as gSOAP's own client set-up would (insurers see the same client), and the cache that hands out one
// identity per settings and lets a replaced one go.
#include "driver/identity/fileversion.h"
#include "driver/identity/provideridentity.h"
#include "driver/identity/provideridentitycache.h"
#include "driver/identity/systemtrust.h"
#include "driver/soap/binding.h"

#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

namespace {

// A missing or unreadable file reads as an empty string, since the stream just yields no
// characters.
std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const std::string& path, const std::string& bytes)
{
    // The temporary stream truncates the file and is flushed and closed at the end of the
    // statement, before the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets the file's modification time a minute into the past, so a rewrite now is a later one.
void age(const std::string& path)
{
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The access time is kept and only the modification time moves back by 60 s. Without this, a
    // rewrite in the same second as the first write could leave the modification time unchanged.
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - 60, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Passes OpenSSL's own verdict through unchanged; the tests need a callback pointer they can
// compare, not a different decision.
int noVerify(int ok, X509_STORE_CTX*)
{
    return ok;
}

identity::LogSink noLog()
{
    // Discards every message, so builds in these tests log nothing.
    return [](logLevel, const std::string&) {};
}

// --- file versions --------------------------------------------------------------------------------

struct ChangeCase {
    const char* name;
    // Acts on the watched file, given its path and its directory, after the sources have recorded
    // it.
    std::function<void(const std::string& path, const std::string& dir)> change;
    bool changed;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The file starts as ten bytes, "same size!". Each replacement also has ten bytes, so a change has
// to be seen by more than the size: a new file renamed over the path, a rewrite in place, a touch
// to the current time, or removal all count, while reading the file does not.
const ChangeCase kChanges[] = {
    {"untouched", [](const std::string&, const std::string&) {}, false},
    {"read_only", [](const std::string& path, const std::string&) { read(path); }, false},
    {"renamed_over",
     [](const std::string& path, const std::string& dir) {
         write(dir + "/other", "same size!");
         // rename puts a different file at the same path, so the path's contents stay the same
         // length while the file under it is new.
         std::rename((dir + "/other").c_str(), path.c_str());
     },
     true},
    {"rewritten_same_size", [](const std::string& path, const std::string&) { write(path, "SAME SIZE!"); }, true},
    {"touched", [](const std::string& path, const std::string&) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); },
     true},
    {"removed", [](const std::string& path, const std::string&) { std::remove(path.c_str()); }, true},
};

class FileChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FileChange, IsSeenByTheSources)
{
    testcerts::TempDir dir;
    const std::string path = dir.file("watched");
    write(path, "same size!");
    age(path);
    CFileSources sources;
    sources.add(path);
    // current() is true while every added file still matches the version recorded when it was
    // added.
    ASSERT_TRUE(sources.current());
    GetParam().change(path, dir.path());
    // The test expects current() to become false exactly when the case says the file changed.
    EXPECT_EQ(!sources.current(), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(Identity, FileChange, ::testing::ValuesIn(kChanges),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FileVersion, AMissingFileThatAppearsIsAChange)
{
    testcerts::TempDir dir;
    CFileSources sources;
    // The file does not exist when added, and that absence is what gets recorded.
    sources.add(dir.file("later"));
    EXPECT_TRUE(sources.current());
    write(dir.file("later"), "x");
    // Its later creation differs from the recorded absence, so the sources are no longer current.
    EXPECT_FALSE(sources.current());
}

// --- the system's trust bundle ----------------------------------------------------------------------

// The bundle is the one SSL_CERT_FILE names (each test runs in its own process).
class SystemTrust : public ::testing::Test {
protected:
    // The value is overwritten on each SetUp, so every test sees only its own temporary bundle.
    void SetUp() override { ::setenv("SSL_CERT_FILE", dir.file("bundle.pem").c_str(), 1); }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    // Writes the PEM of the first certificates CAs into one bundle. It is built in a side file and
    // renamed over bundle.pem, so the path always gets a new file, even when the new bundle holds
    // fewer certificates.
    void writeBundle(int certificates)
    {
        std::string bundle;
        for (int i = 0; i < certificates; ++i)
            bundle += read(cas[i]->writeCaFile(dir.path(), "ca" + std::to_string(i)));
        write(dir.file("bundle.pem.new"), bundle);
        std::rename(dir.file("bundle.pem.new").c_str(), dir.file("bundle.pem").c_str());
    }

    // Which of the bundle's CA certificates trust gives a trust store.
    std::vector<bool> certificatesGiven(const CSystemTrust& trust)
    {
        openssl::X509StorePtr store(X509_STORE_new());
        // addTo returns 0 when it has added the bundle's certificates to the store.
        EXPECT_EQ(trust.addTo(store.get()), 0);
        std::vector<bool> given;
        for (const testcerts::TestCA* ca : cas) {
            bool found = false;
            STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
            for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
                X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
                // X509_cmp compares whole certificates, so a store entry counts only if it is this
                // CA's certificate; the null check skips entries that hold a CRL instead.
                found = found || (cert != nullptr && X509_cmp(cert, ca->certificate()) == 0);
            }
            given.push_back(found);
        }
        return given;
    }

    testcerts::TempDir dir;
    testcerts::TestCA first{"Bundle CA 1"}, second{"Bundle CA 2"}, third{"Bundle CA 3"};
    // An array of pointers so writeBundle and certificatesGiven can pick the first N CAs by index;
    // it must follow the three members it points to.
    const testcerts::TestCA* cas[3] = {&first, &second, &third};
};

TEST_F(SystemTrust, IsReadOncePerVersionOfTheBundle)
{
    writeBundle(2);
    // Only the first two CAs are in the bundle, so the third must be missing from the store.
    const std::shared_ptr<const CSystemTrust> trust = CSystemTrust::current();
    EXPECT_EQ(certificatesGiven(*trust), (std::vector<bool>{true, true, false}));
    // While the bundle file is unchanged, current() hands back the very same shared object.
    EXPECT_EQ(CSystemTrust::current(), trust) << "the same version is not read again";

    writeBundle(3);
    // The rename in writeBundle made a new file version, so this reads the bundle again into a new
    // object.
    const std::shared_ptr<const CSystemTrust> replaced = CSystemTrust::current();
    EXPECT_NE(replaced, trust);
    EXPECT_EQ(certificatesGiven(*replaced), (std::vector<bool>{true, true, true}));
}

// --- the TLS context -------------------------------------------------------------------------------

class IdentityContext : public ::testing::Test {
protected:
    // Writes the CA file and a provider certificate issued by that CA, then joins the certificate
    // and its key into one PEM. That single file is what both gSOAP's keyfile and the settings'
    // certificateFile take.
    IdentityContext()
    {
        caFile = ca.writeCaFile(dir.path());
        testcerts::CertRequest request;
        request.commonName = "Provider";
        const testcerts::IssuedFiles files = ca.issue(dir.path(), "provider", request);
        providerPem = dir.file("provider.pem");
        write(providerPem, read(files.certFile) + read(files.keyFile));
        settings.destinationId = "ins1";
        settings.peerHost = "127.0.0.1";
        settings.certificateFile = providerPem;
        settings.caFile = caFile;
    }

    testcerts::TempDir dir;
    testcerts::TestCA ca{"Identity Test CA"};
    std::string caFile;
    std::string providerPem;
    CIdentitySettings settings;
};

// What an insurer sees of the client must not change with the shared context: options and
// verification as gSOAP's own client set-up gives them, the system's and the
// destination's CA certificates in the trust store, the provider's certificate installed.
TEST_F(IdentityContext, IsSetUpAsGsoapsOwnClientSetUp)
{
    // Reference context: gSOAP's own client set-up run with the same files and callback, to
    // compare the built identity's context against.
    struct soap* reference = soap_new1(SOAP_C_UTFSTRING);
    reference->fsslverify = noVerify;
    reference->ssl_flags = SOAP_SSL_CLIENT | SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION;
    reference->keyfile = providerPem.c_str();
    reference->password = "";
    reference->cafile = caFile.c_str();
    // fsslauth builds reference->ctx from the fields set above; the test stops here if that set-up
    // fails.
    ASSERT_EQ(reference->fsslauth(reference), SOAP_OK);
    SSL_CTX* expected = reference->ctx;

    // build returns either an identity or, in tlsFault, the text of why the TLS set-up failed.
    const CProviderIdentity::Built built = CProviderIdentity::build(settings, noVerify, noLog());
    ASSERT_TRUE(built.identity) << built.tlsFault;
    SSL_CTX* ctx = built.identity->tlsContext();
    EXPECT_EQ(SSL_CTX_get_options(ctx), SSL_CTX_get_options(expected));
    // Protocol versions and security level are the daemon's own floor, not gSOAP's TLS 1.0: TLS 1.2
    // or newer at OpenSSL's default level unless the destination allows older.
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), 0) << "up to the newest OpenSSL speaks";
    // A context made with OpenSSL's defaults gives the default security level to compare against.
    SSL_CTX* plain = SSL_CTX_new(TLS_client_method());
    EXPECT_EQ(SSL_CTX_get_security_level(ctx), SSL_CTX_get_security_level(plain));
    SSL_CTX_free(plain);
    // Idle buffers are released (memory only; nothing changes on the wire).
    EXPECT_EQ(SSL_CTX_get_mode(ctx), SSL_CTX_get_mode(expected) | SSL_MODE_RELEASE_BUFFERS);
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_CTX_get_verify_mode(expected));
    EXPECT_EQ(SSL_CTX_get_verify_depth(ctx), SSL_CTX_get_verify_depth(expected));
    EXPECT_EQ(SSL_CTX_get_verify_callback(ctx), SSL_CTX_get_verify_callback(expected));
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(ctx), SSL_CTX_get_session_cache_mode(expected));
    // Only the number of trust store entries is compared, not their contents, for the reference
    // and built contexts.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx))),
              sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(expected))));
    EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx), SSL_CTX_get0_certificate(expected)), 0);
    // Returns 1 only when the installed private key belongs to the installed certificate.
    EXPECT_EQ(SSL_CTX_check_private_key(ctx), 1);
    EXPECT_EQ(SSL_CTX_get_default_passwd_cb_userdata(ctx), nullptr) << "no pointer to the password is kept";
    // soap_end before soap_free releases what the reference engine allocated during set-up.
    soap_end(reference);
    soap_free(reference);
}

struct RefusedCase {
    const char* name;
    std::function<void(CIdentitySettings&, const std::string& dir)> spoil;
    // The expected tlsFault text, compared exactly.
    const char* fault; // as gSOAP's own set-up words it
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case spoils one file after the fixture has set up valid ones: a CA file without
// certificates, a certificate file with no certificate at all, and a certificate file with a
// certificate but no key, the CA file reused for that last case.
const RefusedCase kRefused[] = {
    {"ca_file_without_certificates",
     [](CIdentitySettings& s, const std::string& dir) {
         write(dir + "/empty.pem", "no certificate here\n");
         s.caFile = dir + "/empty.pem";
     },
     "Can't read CA PEM file"},
    {"certificate_file_without_certificate",
     [](CIdentitySettings& s, const std::string& dir) {
         write(dir + "/nothing.pem", "\n");
         s.certificateFile = dir + "/nothing.pem";
     },
     "Can't find or read certificate in private key PEM file"},
    {"certificate_without_key", [](CIdentitySettings& s, const std::string&) { s.certificateFile = s.caFile; },
     "Can't read private key PEM file"},
};

// Combines the fixture with the case table, so spoil changes the fixture's settings and files
// before build runs.
class RefusedFile : public IdentityContext, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFile, FailsTheBuildWithGsoapsText)
{
    GetParam().spoil(settings, dir.path());
    const CProviderIdentity::Built built = CProviderIdentity::build(settings, noVerify, noLog());
    EXPECT_FALSE(built.identity);
    // All three refusals give the same code; only the text tells them apart.
    EXPECT_EQ(built.code, 1001u);
    EXPECT_EQ(built.tlsFault, GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(Identity, RefusedFile, ::testing::ValuesIn(kRefused),
                         [](const auto& i) { return std::string(i.param.name); });

// --- the cache ---------------------------------------------------------------------------------------

TEST_F(IdentityContext, CacheSharesAnIdentityUntilAFileChangesAndLetsTheOldOneGo)
{
    // The cache is one instance for the process, so identities acquired here can also be reached
    // by later tests in the same process.
    CProviderIdentityCache& cache = CProviderIdentityCache::instance();
    std::shared_ptr<const CProviderIdentity> first = cache.acquire(settings, noVerify, noLog()).identity;
    ASSERT_TRUE(first);
    // Acquiring again with equal settings and unchanged files returns the same shared identity.
    EXPECT_EQ(cache.acquire(settings, noVerify, noLog()).identity, first);

    CIdentitySettings otherPassword = settings;
    otherPassword.keyPassword = "another";
    // The key password is part of what keys the cache, so different settings never get the same
    // identity back.
    EXPECT_NE(cache.acquire(otherPassword, noVerify, noLog()).identity, first) << "a setting makes another identity";

    const std::weak_ptr<const CProviderIdentity> old = first;
    // The copy renamed over providerPem has the same bytes but is a new file, which counts as a
    // changed version.
    write(providerPem + ".new", read(providerPem));
    std::rename((providerPem + ".new").c_str(), providerPem.c_str());
    const std::shared_ptr<const CProviderIdentity> second = cache.acquire(settings, noVerify, noLog()).identity;
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // The cache has replaced the old identity, but first, held like a connection attempt in
    // progress, still keeps it alive.
    EXPECT_FALSE(old.expired()) << "an attempt still holds the old identity";
    first.reset();
    // After the last outside holder lets go, the weak pointer expires, so the cache itself no
    // longer holds the replaced identity.
    EXPECT_TRUE(old.expired()) << "freed once no attempt uses it";
}

TEST(IdentitySpec, KeyStoreSearchesOfOtherProvidersAreOtherIdentities)
{
    CIdentitySettings a;
    a.provider.providerNumber = "123456789";
    a.provider.officeNumber = "0001";
    CIdentitySettings b = a;
    b.provider.providerNumber = "123456780";
    CIdentitySettings c = a;
    c.provider.officeNumber = "0002";
    // Without a certificate file, the provider and office numbers both enter the cache key, so a
    // change to either one gives another identity.
    EXPECT_NE(a.cacheKey(), b.cacheKey());
    EXPECT_NE(a.cacheKey(), c.cacheKey());
    // With a certificate file the provider's identity is the file's, whatever the request says.
    a.certificateFile = b.certificateFile = "provider.pem";
    // Once both settings name the same certificate file, the different provider number no longer
    // changes the key.
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
}

// A destination that allows an older TLS version must never share a context with one that does not.
TEST(IdentitySpec, OtherProtocolBoundsAreOtherIdentities)
{
    CIdentitySettings a;
    a.certificateFile = "provider.pem";
    CIdentitySettings b = a;
    b.minTlsVersion = TLS1_1_VERSION;
    CIdentitySettings c = a;
    c.maxTlsVersion = TLS1_2_VERSION;
    // Lowering the minimum and capping the maximum each give a key distinct from the default and
    // from each other.
    EXPECT_NE(a.cacheKey(), b.cacheKey());
    EXPECT_NE(a.cacheKey(), c.cacheKey());
    EXPECT_NE(b.cacheKey(), c.cacheKey());
}

} // namespace
