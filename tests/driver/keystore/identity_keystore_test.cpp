// tests/driver/keystore/identity_keystore_test.cpp -- key-store identities shared between attempts:
// two providers of one destination each present their own certificate while submitting at once, the
// CA-name defaults follow each provider's environment without writing the configuration, and a
// request without a provider or office number is never sent under another provider's identity.
#include "driver/keystore/javakeystore.h"
#include "driver/soap/binding.h"
#include "driver/vivazsoapserversession.h"

#include "relay/config/config.h"
#include "support/fixture_dir.h"
#include "support/keystore_identity.h"
#include "support/keystore_maker.h"
#include "support/office_session.h"
#include "support/required_tool.h"
#include "support/session_log.h"
#include "support/templog.h"
#include "support/test_certs.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace keystoretest;

constexpr char kStorePassword[] = "Id3ntity-St0re";
// Modification times given to the provider store to make a new version of it (seconds since 1970).
constexpr time_t kStoreTimeBase = 1700000000;
constexpr char kSection[] = "Destination ins1";
// B01 + B02 as the fixture claim carries them, and the two providers of the stores.
constexpr char kFixtureNumbers[] = "1234567890001";
constexpr char kTestProvider[] = "5555555550001";
constexpr char kProductionProvider[] = "6666666660002";

// Two providers, one of the test CA and one of the production CA, each certificate naming its CA's
// CRL (stored beside the stores and not due, so nothing is downloaded); an insurer of the test CA.
std::string buildStores(const std::string& dir)
{
    TestPki pki = makePki();
    CertSpec testSpec = providerSpec("555555555", "0001", "Dr Test Env");
    testSpec.crlUrls = {"http://127.0.0.1:9/crl/CanDentAssocTestCA.crl"};
    TestIdentity testProvider = makeIdentity(testSpec, &pki.testCa);
    CertSpec productionSpec = providerSpec("666666666", "0002", "Dr Production Env");
    productionSpec.crlUrls = {"http://127.0.0.1:9/crl/CanDentAssocCA.crl"};
    TestIdentity productionProvider = makeIdentity(productionSpec, &pki.prodCa);
    CertSpec insurerSpec;
    insurerSpec.subject = {{"CN", "127.0.0.1"}};
    insurerSpec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    TestIdentity insurer = makeIdentity(insurerSpec, &pki.testCa);

    if (!writeCrl(dir + "/CanDentAssocTestCA.crl", pki.testCa, {}) ||
        !writeCrl(dir + "/CanDentAssocCA.crl", pki.prodCa, {}))
        return "cannot write the CRLs";
    if (!writeIdentity(dir, "insurer", insurer) || !writeIdentity(dir, "testca", pki.testCa) ||
        !writeIdentity(dir, "prodca", pki.prodCa) || !writeIdentity(dir, "root", pki.root))
        return "cannot write the identities";
    KeyStoreMaker keys;
    keys.addPrivateKey("test", testProvider, {pki.testCa.cert.get(), pki.root.cert.get()})
        .addPrivateKey("production", productionProvider, {pki.prodCa.cert.get(), pki.root.cert.get()});
    std::string error = keys.writeStore(dir + "/providerkeys", kStorePassword);
    KeyStoreMaker cas;
    cas.addTrustedCert("root", pki.root.cert.get())
        .addTrustedCert("testca", pki.testCa.cert.get())
        .addTrustedCert("prodca", pki.prodCa.cert.get());
    if (error.empty()) error = cas.writeStore(dir + "/cacerts", "changeit");
    if (!error.empty()) return error;
    const std::string testCa = readFileBytes(dir + "/testca.crt.pem");
    const std::string cas3 = testCa + readFileBytes(dir + "/prodca.crt.pem") + readFileBytes(dir + "/root.crt.pem");
    // The insurer sends its CA with its certificate, so providers of either environment can verify it.
    if (!writeFileBytes(dir + "/insurer.chain.pem", readFileBytes(dir + "/insurer.crt.pem") + testCa) ||
        !writeFileBytes(dir + "/clientcas.pem", cas3))
        return "cannot write the PEM files";
    return "";
}

struct Fixture {
    std::string dir;
    std::string error;
};

const Fixture& fixture()
{
    static Fixture f = [] {
        Fixture made;
        if (!keytoolAvailable()) {
            made.error = "keytool is not available";
            return made;
        }
        made.dir = sharedFixtureDir("identity", buildStores, made.error);
        return made;
    }();
    return f;
}

using templog::sharedLog;

std::string fixtureClaim(const std::string& numbers)
{
    std::string claim = fixtures::readCdanet("v4/01_shortest.txt");
    claim.replace(claim.find(kFixtureNumbers), numbers.size(), numbers);
    return claim;
}

// The subject name of a CA of the stores by its stem.
std::string caName(const std::string& stem)
{
    return stem == "testca" ? "CanDentAssocTestCA" : "CanDentAssocCA";
}

// One destination in key-store mode (no provider starts with 999) with an X.509 token, against an
// insurer that wants a client certificate of either CA and records the token it got.
class KeyStoreIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("keytool");
        ASSERT_EQ(fixture().error, "");
        sharedLog().mark();
        const std::string& dir = fixture().dir;
        cfg.setValue("Main", "RootDir", dir);
        cfg.setValue("Main", "KeyStoreFile", "providerkeys");
        cfg.setValue("Main", "KeyStorePassword", kStorePassword);
        cfg.setValue("Main", "CaKeyStoreFile", "cacerts");
        cfg.setValue("Main", "PayloadType", "CDAnet");
        cfg.setValue("Main", "ReadWriteTimeout", 10);
        cfg.setValue("Main", "ConnectTimeout", 5);
        cfg.setValue(kSection, "CertificateFileProviderPrefixes", "999");
        cfg.setValue(kSection, "ProviderOidPrefix", kProviderOidPrefix);
        cfg.setValue(kSection, "OfficeOidPrefix", kOfficeOidPrefix);
        cfg.setValue(kSection, "MaxRetries", "0");
        cfg.setValue(kSection, "WS-Security", "1");
        cfg.setValue(kSection, "Authentication", "BinarySecurityToken");

        soaptest::InsurerOptions options;
        options.certFile = dir + "/insurer.chain.pem";
        options.keyFile = dir + "/insurer.key.pem";
        options.clientCaFile = dir + "/clientcas.pem";
        options.security.enabled = true;
        options.security.caFile = dir + "/clientcas.pem";
        options.security.certFile = dir + "/insurer.crt.pem";
        options.security.keyFile = dir + "/insurer.key.pem";
        options.security.requireSignature = false; // the key-store key signs nothing
        insurer = std::make_unique<soaptest::TestInsurer>(options);
        ASSERT_TRUE(insurer->start()) << insurer->error();
        cfg.setValue(kSection, "endPoint", insurer->endpoint());
    }

    std::unique_ptr<CVivazSoapServerSession> session(OfficeSession& office, int id)
    {
        auto made = std::make_unique<CVivazSoapServerSession>("ins1", id, sharedLog().logger(), &cfg, kSection);
        made->setClient(&office);
        EXPECT_EQ(made->configure(), 0u);
        EXPECT_EQ(made->generateRequestMsg(), 0u);
        return made;
    }

    CConfig cfg;
    std::unique_ptr<soaptest::TestInsurer> insurer;
};

// Sessions of one destination (as a pool holds several) submit for both providers at once, round
// after round; every request reaches the insurer under its own provider's certificate, in the TLS
// handshake (resumed or not) and in the X.509 token.
TEST_F(KeyStoreIdentity, TwoProvidersOfOneDestinationPresentTheirOwnIdentityConcurrently)
{
    constexpr int kSessions = 8;
    constexpr int kRounds = 4;
    std::vector<std::unique_ptr<OfficeSession>> offices;
    std::vector<std::unique_ptr<CVivazSoapServerSession>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        offices.push_back(
            std::make_unique<OfficeSession>(&cfg, fixtureClaim(i % 2 ? kProductionProvider : kTestProvider)));
        sessions.push_back(session(*offices.back(), 10 + i));
    }
    std::vector<unsigned long> status(kSessions, 0);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < kSessions; ++i)
            threads.emplace_back([&, i] { status[i] |= sessions[i]->sendRequestMsg(); });
        for (std::thread& t : threads) t.join();
    }
    for (int i = 0; i < kSessions; ++i) EXPECT_EQ(status[i], 0u) << "session " << i << "\n" << sharedLog().fresh();

    const std::vector<soaptest::ReceivedRequest> received = insurer->received();
    ASSERT_EQ(received.size(), static_cast<size_t>(kSessions * kRounds));
    int resumed = 0;
    for (const soaptest::ReceivedRequest& got : received) {
        const bool production = got.value.find(kProductionProvider) != std::string::npos;
        const char* expected = production ? "CN=Dr Production Env" : "CN=Dr Test Env";
        EXPECT_NE(got.clientSubject.find(expected), std::string::npos) << got.clientSubject;
        EXPECT_NE(got.tokenSubject.find(expected), std::string::npos) << got.tokenSubject;
        resumed += got.resumedSession ? 1 : 0;
    }
    EXPECT_GT(resumed, 0) << "later rounds resume their provider's session";
}

struct CaNameCase {
    const char* name;
    const char* caName;           // CaCertificateName of the destination; null: not set
    const char* verify;           // sslVerify of the destination (off: no CRL of the provider's CA is needed)
    const char* testTrusts;       // the CA the test provider's trust store holds
    const char* productionTrusts; // the CA the production provider's trust store holds
};

void PrintTo(const CaNameCase& c, std::ostream* os)
{
    *os << c.name;
}

const CaNameCase kCaNames[] = {
    {"defaults_by_environment", nullptr, "1", "testca", "prodca"},
    {"destination_setting_wins", "CanDentAssocCA", "0", "prodca", "prodca"},
};

class CaNames : public KeyStoreIdentity, public ::testing::WithParamInterface<CaNameCase> {};

// Sessions of the two environments set up at once, again and again (each time building the
// identities anew): each trust store holds the CA its own environment asks for, and the shared
// configuration is never written.
TEST_P(CaNames, FollowEachSessionsEnvironmentWithoutConfigurationWrites)
{
    const CaNameCase& c = GetParam();
    if (c.caName) cfg.setValue(kSection, "CaCertificateName", c.caName);
    cfg.setValue(kSection, "sslVerify", c.verify);
    OfficeSession testOffice(&cfg, fixtureClaim(kTestProvider));
    OfficeSession productionOffice(&cfg, fixtureClaim(kProductionProvider));
    auto testSession = session(testOffice, 21);
    auto productionSession = session(productionOffice, 22);
    // What a session's identity build logs as it puts the CA certificate of a name into the trust
    // store, and of the other name.
    auto added = [](int id, const char* stem) {
        return sharedLog().countFresh("[" + std::to_string(id) + "] Found CA certificate " + caName(stem));
    };
    auto otherOf = [](const char* stem) { return std::string(stem) == "testca" ? "prodca" : "testca"; };
    // The store is the test's own copy: other test programs running at once share the fixture's.
    testcerts::TempDir own;
    const std::string store = own.file("providerkeys");
    ASSERT_TRUE(writeFileBytes(store, readFileBytes(fixture().dir + "/providerkeys")));
    cfg.setValue("Main", "KeyStoreFile", store);
    for (int round = 0; round < 20; ++round) {
        // A new version of the store on disk: both sessions build their identities again, at once.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {kStoreTimeBase + round, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, store.c_str(), times, 0), 0);
        sharedLog().mark();
        unsigned long testRc = 99, productionRc = 99;
        std::thread other([&] { productionRc = productionSession->configureSoap(); });
        testRc = testSession->configureSoap();
        other.join();
        ASSERT_EQ(testRc, 0u) << sharedLog().fresh();
        ASSERT_EQ(productionRc, 0u) << sharedLog().fresh();
        EXPECT_EQ(sharedLog().countFresh("[21] Certificate environment: Test"), 1) << sharedLog().fresh();
        EXPECT_EQ(sharedLog().countFresh("[22] Certificate environment: Production"), 1) << sharedLog().fresh();
        EXPECT_EQ(added(21, c.testTrusts), 1) << sharedLog().fresh();
        EXPECT_EQ(added(21, otherOf(c.testTrusts)), 0) << sharedLog().fresh();
        EXPECT_EQ(added(22, c.productionTrusts), 1) << sharedLog().fresh();
        EXPECT_EQ(added(22, otherOf(c.productionTrusts)), 0) << sharedLog().fresh();
    }
    EXPECT_EQ(cfg.entryExists("global", "CACertificateName"), 0);
    EXPECT_EQ(cfg.entryExists("global", "RootCACertificateName"), 0);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, CaNames, ::testing::ValuesIn(kCaNames),
                         [](const auto& i) { return std::string(i.param.name); });

struct MissingNumberCase {
    const char* name;
    const char* numbers; // B01 (9) + B02 (4) of the claim
    const char* verify;  // sslVerify of the destination
    const char* logged;
};

void PrintTo(const MissingNumberCase& c, std::ostream* os)
{
    *os << c.name;
}

const MissingNumberCase kMissingNumbers[] = {
    {"no_provider", "         0001", "1", "no provider number in the request"},
    {"no_office", "555555555    ", "1", "no office number in the request"},
    {"no_provider_verification_off", "         0001", "0", "no provider number in the request"},
};

class MissingNumber : public KeyStoreIdentity, public ::testing::WithParamInterface<MissingNumberCase> {};

// A bare OID prefix is contained in every provider's subject: without the number no identity is
// chosen, whatever the verification setting, and nothing reaches the insurer.
TEST_P(MissingNumber, SelectsNoIdentityAndSendsNothing)
{
    const MissingNumberCase& c = GetParam();
    cfg.setValue(kSection, "sslVerify", c.verify);
    OfficeSession office(&cfg, fixtureClaim(c.numbers));
    auto made = session(office, 31);
    EXPECT_EQ(made->sendRequestMsg(), 1001u);
    EXPECT_EQ(insurer->requestCount(), 0u);
    EXPECT_EQ(sharedLog().countFresh(c.logged), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("Found certificate for provider ID"), 0);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, MissingNumber, ::testing::ValuesIn(kMissingNumbers),
                         [](const auto& i) { return std::string(i.param.name); });

// A key store that is no regular file: the session names it as such, never blocks on it (a FIFO
// without a writer) nor blames the password, and nothing reaches the insurer.
struct StoreNotAFileCase {
    const char* name;
    const char* key; // [Main] KeyStoreFile or CaKeyStoreFile
    bool fifo;       // a FIFO; else a directory
    const char* reason;
};

void PrintTo(const StoreNotAFileCase& c, std::ostream* os)
{
    *os << c.name;
}

const StoreNotAFileCase kStoresNotAFile[] = {
    {"provider_store_directory", "KeyStoreFile", false, "is a directory"},
    {"provider_store_fifo", "KeyStoreFile", true, "is not a regular file"},
    {"ca_store_directory", "CaKeyStoreFile", false, "is a directory"},
    {"ca_store_fifo", "CaKeyStoreFile", true, "is not a regular file"},
};

class StoreNotAFile : public KeyStoreIdentity, public ::testing::WithParamInterface<StoreNotAFileCase> {};

TEST_P(StoreNotAFile, IsNamedAndNothingIsSent)
{
    const StoreNotAFileCase& c = GetParam();
    testcerts::TempDir odd;
    const std::string path = odd.file("store");
    ASSERT_EQ(c.fifo ? ::mkfifo(path.c_str(), 0600) : ::mkdir(path.c_str(), 0700), 0);
    cfg.setValue("Main", c.key, path);
    OfficeSession office(&cfg, fixtureClaim(kTestProvider));
    auto made = session(office, 32);
    EXPECT_NE(made->sendRequestMsg(), 0u);
    EXPECT_EQ(insurer->requestCount(), 0u);
    EXPECT_EQ(sharedLog().countFresh("Java keystore " + path + " " + c.reason), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("Incorrect password"), 0);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, StoreNotAFile, ::testing::ValuesIn(kStoresNotAFile),
                         [](const auto& i) { return std::string(i.param.name); });

struct UnknownProviderCase {
    const char* name;
    const char* verify; // sslVerify of the destination
    unsigned long result;
    const char* logged;
};

void PrintTo(const UnknownProviderCase& c, std::ostream* os)
{
    *os << c.name;
}

const UnknownProviderCase kUnknownProviders[] = {
    {"verification_on_is_an_error", "1", 1013,
     "[32] Could not find valid certificate for provider ID 777777777 and office ID 0001"},
    {"verification_off_is_a_warning", "0", 0,
     "[32] Could not find valid certificate for provider ID 777777777 and office ID 0001"},
};

class UnknownProvider : public KeyStoreIdentity, public ::testing::WithParamInterface<UnknownProviderCase> {};

// The destination's sslVerify decides what a provider missing from the key store means.
TEST_P(UnknownProvider, FollowsTheDestinationsVerification)
{
    const UnknownProviderCase& c = GetParam();
    cfg.setValue(kSection, "sslVerify", c.verify);
    OfficeSession office(&cfg, fixtureClaim("7777777770001"));
    auto made = session(office, 32);
    sharedLog().mark();
    EXPECT_EQ(made->configureSoap(), c.result);
    EXPECT_EQ(sharedLog().countFresh(c.logged), 1) << sharedLog().fresh();
}

INSTANTIATE_TEST_SUITE_P(KeyStore, UnknownProvider, ::testing::ValuesIn(kUnknownProviders),
                         [](const auto& i) { return std::string(i.param.name); });

// An empty number (a message without the field) leaves only the OID prefix, which every provider's
// subject contains: the identity's build refuses it rather than take the store's first entry.
TEST_F(KeyStoreIdentity, LoaderRefusesAnEmptyNumber)
{
    const std::pair<const char*, const char*> numbers[] = {{"", "0001"}, {"555555555", ""}};
    for (const auto& [provider, office] : numbers) {
        const CProviderIdentity::Built built = buildKeyStoreIdentity(cfg, fixture().dir, {provider, office},
                                                                     sharedLog().logger(), 41);
        EXPECT_EQ(built.code, 1001u) << provider << "/" << office;
        EXPECT_EQ(built.identity, nullptr);
    }
}

} // namespace
