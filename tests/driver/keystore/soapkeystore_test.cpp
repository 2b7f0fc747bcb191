// tests/driver/keystore/soapkeystore_test.cpp -- the SOAP session's key-store identity on keytool-made
// stores, built as the identity cache builds it: provider certificate selection and its environment,
// store failures, CA certificates and their chains in the trust store, the serial number's text, and
// a key-store identity used in a real TLS exchange with the test insurer.
#include "driver/keystore/certtext.h"
#include "support/fixture_dir.h"
#include "driver/keystore/javakeystore.h"
#include "driver/soap/binding.h"
#include "driver/vivazsoapserversession.h"

#include "relay/config/config.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/session/clientsession.h"
#include "support/keystore_identity.h"
#include "support/keystore_maker.h"
#include "support/session_log.h"
#include "support/templog.h"
#include "support/test_insurer.h"
#include "support/office_session.h"
#include "support/required_tool.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace keystoretest;

constexpr char kStorePassword[] = "Tq4Rm7Lw2Zx";
constexpr char kCaStorePassword[] = "changeit";
constexpr char kDestination[] = "ins1";
constexpr char kSection[] = "Destination ins1";

// Identities written beside the stores, by stem.
const char* const kStems[] = {"root",    "testca", "prodca",   "capsca", "oldca",  "valid",
                              "expired", "longer", "capitals", "office", "insurer"};

std::string buildStores(const std::string& dir)
{
    TestPki pki = makePki();
    CertSpec caps;
    caps.subject = {{"C", "CA"}, {"CN", "CanDentAssocTESTCA"}};
    caps.ca = true;
    TestIdentity capsCa = makeIdentity(caps, &pki.root);
    CertSpec old = caps;
    old.subject.back().second = "CanDentAssocOldCA";
    old.validFromDays = -60;
    old.validToDays = -1;
    TestIdentity oldCa = makeIdentity(old, &pki.root);

    TestIdentity valid = makeIdentity(providerSpec("555555", "0001", "Dr Valid"), &pki.testCa);
    CertSpec expiredSpec = providerSpec("555555", "0001", "Dr Expired");
    expiredSpec.validFromDays = -60;
    expiredSpec.validToDays = -1;
    TestIdentity expired = makeIdentity(expiredSpec, &pki.testCa);
    TestIdentity longer = makeIdentity(providerSpec("1234", "0002", "Dr Longer"), &pki.prodCa);
    TestIdentity capitals = makeIdentity(providerSpec("777777", "0003", "Dr Capitals"), &capsCa);
    // B01 and B02 of the CDAnet request the exchange test submits.
    // Its CRL is stored in the root directory and not due yet, so no download is tried (the
    // address is a closed port).
    CertSpec officeSpec = providerSpec("123456789", "0001", "Dr Office");
    officeSpec.crlUrls = {"http://127.0.0.1:9/crl/CanDentAssocTestCA.crl"};
    TestIdentity office = makeIdentity(officeSpec, &pki.testCa);
    if (!writeCrl(dir + "/CanDentAssocTestCA.crl", pki.testCa, {})) return "cannot write the CRL";
    CertSpec insurerSpec;
    insurerSpec.subject = {{"CN", "127.0.0.1"}};
    insurerSpec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    TestIdentity insurer = makeIdentity(insurerSpec, &pki.testCa);

    const TestIdentity* all[] = {&pki.root, &pki.testCa, &pki.prodCa, &capsCa, &oldCa,  &valid,
                                 &expired,  &longer,     &capitals,   &office, &insurer};
    for (size_t i = 0; i < std::size(all); ++i)
        if (!writeIdentity(dir, kStems[i], *all[i])) return std::string("cannot write ") + kStems[i];

    // The provider store: each key with its CA and the root, as the network issues them, and the
    // root as a trusted entry. "valid" and "expired" (same provider and office) must lie with
    // "expired" first in store order; keytool orders entries by its hash table, so the two aliases
    // are swapped when the first try puts them the other way.
    std::string error;
    {
        std::vector<std::pair<std::string, TestIdentity*>> keys = {{"valid", &valid},
                                                                   {"expired", &expired},
                                                                   {"longer", &longer},
                                                                   {"capitals", &capitals},
                                                                   {"office", &office}};
        for (int attempt = 0; attempt < 2 && error.empty(); ++attempt) {
            KeyStoreMaker maker;
            for (const auto& [alias, id] : keys) {
                std::string name = alias;
                if (attempt == 1 && alias == "valid") name = "expired";
                if (attempt == 1 && alias == "expired") name = "valid";
                X509* issuer = id == &longer     ? pki.prodCa.cert.get()
                               : id == &capitals ? capsCa.cert.get()
                                                 : pki.testCa.cert.get();
                maker.addPrivateKey(name, *id, {issuer, pki.root.cert.get()});
            }
            maker.addTrustedCert("root", pki.root.cert.get());
            ::unlink((dir + "/providerkeys").c_str());
            error = maker.writeStore(dir + "/providerkeys", kStorePassword);
            if (!error.empty()) break;
            keystore::JavaKeyStore store;
            if (!store.loadFile(kStorePassword, dir + "/providerkeys")) return store.lastError();
            int expiredAt = -1, validAt = -1;
            for (int i = 0; i < store.numPrivateKeys(); ++i) {
                const std::string subject = keystore::subjectDN(store.certChain(i).at(0).get());
                if (subject.find("CN=Dr Expired") != std::string::npos) expiredAt = i;
                if (subject.find("CN=Dr Valid") != std::string::npos) validAt = i;
            }
            if (expiredAt >= 0 && expiredAt < validAt) break;
            if (attempt == 1) error = "keytool never put the expired entry first";
        }
    }
    if (!error.empty()) return error;

    KeyStoreMaker ownKey;
    ownKey.addPrivateKey("valid", valid, {pki.testCa.cert.get(), pki.root.cert.get()});
    error = ownKey.writeStore(dir + "/ownkeypass", kStorePassword, "another-key-password");
    if (error.empty()) error = ownKey.writeStore(dir + "/providerkeys.jceks", kStorePassword, "", StoreType::Jceks);
    if (!error.empty()) return error;
    error = writeUnusableStores(dir);
    if (!error.empty()) return error;

    KeyStoreMaker cas;
    cas.addTrustedCert("root", pki.root.cert.get())
        .addTrustedCert("testca", pki.testCa.cert.get())
        .addTrustedCert("prodca", pki.prodCa.cert.get())
        .addTrustedCert("capsca", capsCa.cert.get())
        .addTrustedCert("oldca", oldCa.cert.get());
    error = cas.writeStore(dir + "/cacerts", kCaStorePassword);
    if (!error.empty()) return error;
    // The insurer asks for client certificates of the test CA.
    std::ofstream clientCas(dir + "/clientcas.pem");
    clientCas << readFileBytes(dir + "/testca.crt.pem") << readFileBytes(dir + "/root.crt.pem");
    return clientCas.good() ? "" : "cannot write clientcas.pem";
}

struct Fixture {
    std::string dir;
    std::string error;
    std::map<std::string, TestIdentity> ids;
};

Fixture& fixture()
{
    static Fixture f = [] {
        Fixture made;
        if (!keytoolAvailable()) {
            made.error = "keytool is not available";
            return made;
        }
        made.dir = sharedFixtureDir("soapsession", buildStores, made.error);
        if (made.dir.empty()) return made;
        for (const char* stem : kStems) made.ids[stem] = readIdentity(made.dir, stem);
        return made;
    }();
    return f;
}

using templog::sharedLog;

X509* certOf(const std::string& stem)
{
    return fixture().ids.at(stem).cert.get();
}

class SoapKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("keytool");
        ASSERT_EQ(fixture().error, "");
        cfg.setValue("Main", "RootDir", fixture().dir);
        cfg.setValue("Main", "KeyStoreFile", "providerkeys");
        cfg.setValue("Main", "KeyStorePassword", kStorePassword);
        cfg.setValue("Main", "CaKeyStoreFile", "cacerts");
    }

    // The shared log, its fresh lines starting now. A program that never asks for it skips the half
    // second a logger takes to stop at exit.
    CLogger* watchLog()
    {
        sharedLog().mark();
        return sharedLog().logger();
    }

    // The identity a session of the destination (session id 3) builds for the request; it logs into
    // log (may be null).
    CProviderIdentity::Built build(const KeyStoreRequest& request, CLogger* log)
    {
        return buildKeyStoreIdentity(cfg, fixture().dir, request, log, 3);
    }

    std::string storePath(const std::string& name) const { return fixture().dir + "/" + name; }

    CConfig cfg;
};

// --- provider certificate selection -------------------------------------------------------------------

struct SelectionCase {
    const char* name;
    const char* provider;
    const char* office;
    int sslVerify;
    unsigned long rc;
    const char* taken; // stem of the certificate installed; "" none
    int environment;
    const char* logged; // a line that must have been written
};

const SelectionCase kSelectionCases[] = {
    {"expired_first_passed_over", "555555", "0001", 1, 0, "valid", 1, "Certificate is expired."},
    {"expired_first_used_without_verification", "555555", "0001", 0, 0, "expired", 1, "Certificate environment: Test"},
    {"whole_numbers_match", "1234", "0002", 1, 0, "longer", 2, "Certificate environment: Production"},
    // A number is a whole value of the subject, never part of one: provider 123 is not 1234.
    {"shorter_provider_number_takes_no_certificate", "123", "0002", 1, 1013, "", 0,
     "Could not find valid certificate for provider ID 123 and office ID 0002"},
    {"shorter_office_number_takes_no_certificate", "1234", "000", 1, 1013, "", 0,
     "Could not find valid certificate for provider ID 1234 and office ID 000"},
    {"issuer_with_TEST_in_capitals_is_production", "777777", "0003", 1, 0, "capitals", 2,
     "Certificate environment: Production"},
    {"office_must_match_too", "555555", "0002", 1, 1013, "", 0,
     "Could not find valid certificate for provider ID 555555 and office ID 0002"},
    {"no_match_without_verification_is_a_warning", "999", "0001", 0, 0, "", 0,
     "Could not find valid certificate for provider ID 999 and office ID 0001"},
};

void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProviderSelection : public SoapKeyStoreTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ProviderSelection, InstallsTheFirstUsableMatch)
{
    const SelectionCase& c = GetParam();
    const CProviderIdentity::Built built = build({c.provider, c.office, c.sslVerify == 1}, watchLog());
    EXPECT_EQ(built.code, c.rc);
    const CProviderIdentity* id = built.identity.get();
    EXPECT_EQ(c.rc == 0, id != nullptr);
    EXPECT_EQ(id != nullptr ? id->environment() : 0, c.environment);
    EXPECT_EQ(sharedLog().countFresh(c.logged), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh(std::string("Searching for certificate with subject containing ") +
                                     kProviderOidPrefix + c.provider + " and " + kOfficeOidPrefix + c.office),
              1);

    if (*c.taken == '\0') {
        if (id != nullptr) {
            EXPECT_EQ(id->certificate(), nullptr);
            EXPECT_EQ(SSL_CTX_get0_certificate(id->tlsContext()), nullptr);
        }
        return;
    }
    ASSERT_NE(id, nullptr);
    ASSERT_NE(id->certificate(), nullptr);
    EXPECT_EQ(X509_cmp(id->certificate(), certOf(c.taken)), 0);
    SSL_CTX* ctx = id->tlsContext();
    ASSERT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
    EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx), certOf(c.taken)), 0);
    EXPECT_EQ(SSL_CTX_check_private_key(ctx), 1);
    EXPECT_EQ(sharedLog().countFresh("Serial number: " + keystore::serialNumberHex(certOf(c.taken))), 1);
    // The key went in decrypted: no later use of the shared context can ask for the store's password.
    EXPECT_EQ(SSL_CTX_get_default_passwd_cb_userdata(ctx), nullptr);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, ProviderSelection, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& i) { return std::string(i.param.name); });

// --- provider store failures ----------------------------------------------------------------------------

struct StoreFailureCase {
    const char* name;
    const char* storeFile; // KeyStoreFile
    const char* password;  // KeyStorePassword
    unsigned long rc;
    const char* logged;     // "%s" stands for the store's path
    const char* alsoLogged; // "" none
};

const StoreFailureCase kStoreFailureCases[] = {
    {"missing_store", "no-such-store", kStorePassword, 1013, "Error 2 accessing Java keystore %s", ""},
    {"wrong_password", "providerkeys", "not-the-password", 1013, "Incorrect password for Java keystore %s", ""},
    {"no_store_configured", "", kStorePassword, 1001, "No KeyStoreFile entry found in configuration file.", ""},
    {"jceks_store", "providerkeys.jceks", kStorePassword, 1013, "Java keystore %s is not a Java key store",
     "JCEKS key store"},
    {"empty_store", "providerkeys.empty", kStorePassword, 1013, "Java keystore %s is empty", ""},
    {"store_cut_short", "providerkeys.cut", kStorePassword, 1013, "Java keystore %s is cut short in entry 1", ""},
    {"text_file_for_a_store", "providerkeys.txt", kStorePassword, 1013,
     "Java keystore %s is not a Java key store (unknown magic number)", ""},
    {"key_with_another_password", "ownkeypass", kStorePassword, 1013,
     "Failure extracting the private key from the certificate for provider ID 555555 and office ID 0001", ""},
};

void PrintTo(const StoreFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProviderStoreFailure : public SoapKeyStoreTest, public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(ProviderStoreFailure, IsReportedWithItsCode)
{
    const StoreFailureCase& c = GetParam();
    cfg.setValue("Main", "KeyStoreFile", c.storeFile);
    cfg.setValue("Main", "KeyStorePassword", c.password);
    const CProviderIdentity::Built built = build({"555555", "0001"}, watchLog());
    EXPECT_EQ(built.code, c.rc);
    std::string logged = c.logged;
    const size_t at = logged.find("%s");
    if (at != std::string::npos) logged.replace(at, 2, storePath(c.storeFile));
    EXPECT_EQ(sharedLog().countFresh(logged), 1) << sharedLog().fresh();
    if (*c.alsoLogged) {
        EXPECT_GE(sharedLog().countFresh(c.alsoLogged), 1) << sharedLog().fresh();
    }
    // The password is blamed only where it is the reason.
    if (logged.find("Incorrect password") == std::string::npos) {
        EXPECT_EQ(sharedLog().countFresh("Incorrect password"), 0) << sharedLog().fresh();
    }
    // Nothing is handed out: no attempt presents a half-built identity.
    EXPECT_EQ(built.identity, nullptr);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, ProviderStoreFailure, ::testing::ValuesIn(kStoreFailureCases),
                         [](const auto& i) { return std::string(i.param.name); });

// --- CA certificates ------------------------------------------------------------------------------------

struct CaCase {
    const char* name;
    const char* caStoreFile; // CaKeyStoreFile
    const char* caName;
    int sslVerify;
    unsigned long rc;
    std::vector<const char*> trusted;    // stems the trust store must hold afterwards
    std::vector<const char*> notTrusted; // stems it must not hold
    const char* logged;                  // "%s" stands for the CA store's path
};

const CaCase kCaCases[] = {
    {"root", "cacerts", "CanDentAssocROOTCA", 1, 0, {"root"}, {"testca"}, "Found CA certificate CanDentAssocROOTCA"},
    {"ca_with_its_issuer",
     "cacerts",
     "CanDentAssocTestCA",
     1,
     0,
     {"testca", "root"},
     {"prodca", "capsca"},
     "Found CA certificate CanDentAssocTestCA"},
    {"expired_ca_refused_but_its_issuer_added",
     "cacerts",
     "CanDentAssocOldCA",
     1,
     1001,
     {"root"},
     {"oldca"},
     "Could not find valid CA certificate with name CanDentAssocOldCA"},
    {"expired_ca_accepted_unadded_without_verification",
     "cacerts",
     "CanDentAssocOldCA",
     0,
     0,
     {"root"},
     {"oldca"},
     "Found CA certificate CanDentAssocOldCA"},
    {"unknown_name",
     "cacerts",
     "NoSuchCA",
     1,
     1001,
     {},
     {"root"},
     "Could not find valid CA certificate with name NoSuchCA"},
    {"unknown_name_without_verification",
     "cacerts",
     "NoSuchCA",
     0,
     0,
     {},
     {"root"},
     "Could not find valid CA certificate with name NoSuchCA"},
    {"empty_setting_reads_the_provider_store",
     "",
     "CanDentAssocROOTCA",
     1,
     0,
     {"root"},
     {},
     "Found CA certificate CanDentAssocROOTCA"},
    {"missing_store",
     "no-such-cacerts",
     "CanDentAssocROOTCA",
     1,
     1001,
     {},
     {"root"},
     "Error 2 accessing Java keystore %s"},
    {"store_of_another_format",
     "providerkeys.jceks",
     "CanDentAssocROOTCA",
     1,
     1001,
     {},
     {"root"},
     "Cannot access Java keystore %s"},
};

void PrintTo(const CaCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaCertificates : public SoapKeyStoreTest, public ::testing::WithParamInterface<CaCase> {};

TEST_P(CaCertificates, GoIntoTheTrustStoreWithTheirChain)
{
    const CaCase& c = GetParam();
    cfg.setValue("Main", "CaKeyStoreFile", c.caStoreFile);
    // The step the identity's build takes for each CA name, on a trust store of its own.
    openssl::X509StorePtr store(X509_STORE_new());
    X509_STORE* trust = store.get();
    const CSoapSessionLog lines = sessionlog::forSession(watchLog(), 3);
    EXPECT_EQ(identity::addNamedCaCertificate(trust, CSoapKeyStore(cfg, fixture().dir).caKeyStorePath(), c.caName,
                                              c.sslVerify == 1, lines.line),
              c.rc);
    for (const char* stem : c.trusted) EXPECT_TRUE(storeHolds(trust, certOf(stem))) << stem;
    for (const char* stem : c.notTrusted) EXPECT_FALSE(storeHolds(trust, certOf(stem))) << stem;
    std::string logged = c.logged;
    const size_t at = logged.find("%s");
    if (at != std::string::npos) logged.replace(at, 2, storePath(c.caStoreFile));
    EXPECT_EQ(sharedLog().countFresh(logged), 1) << sharedLog().fresh();
}

INSTANTIATE_TEST_SUITE_P(KeyStore, CaCertificates, ::testing::ValuesIn(kCaCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The trust store is the TLS context's: when the TLS library could not make the context, the step
// has no store; the library's reason (still queued) is logged before the failure, the queue is left
// empty, and no CA certificate is taken.
TEST_F(SoapKeyStoreTest, MissingTrustStoreLogsTheTlsLibrarysReason)
{
    cfg.setValue("Main", "CaKeyStoreFile", "cacerts");
    ERR_clear_error();
    const openssl::SslCtxPtr ctx(SSL_CTX_new(nullptr));
    ASSERT_FALSE(ctx);
    char reason[256];
    ERR_error_string_n(ERR_peek_error(), reason, sizeof reason);
    ASSERT_NE(ERR_peek_error(), 0u);
    const CSoapSessionLog lines = sessionlog::forSession(watchLog(), 3);
    EXPECT_EQ(identity::addNamedCaCertificate(nullptr, CSoapKeyStore(cfg, fixture().dir).caKeyStorePath(),
                                              "CanDentAssocROOTCA", true, lines.line),
              1001u);
    EXPECT_EQ(sharedLog().countFresh(std::string("[3] ") + reason), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("[3] Could not open X509 certificate store"), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("Found CA certificate"), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// The provider's certificate verifies against the identity's trust store, which holds the two CA
// certificates of the provider's environment (the default names) from the CA key store.
TEST_F(SoapKeyStoreTest, RootAndCaLoadsCompleteTheProvidersChain)
{
    const CProviderIdentity::Built built = build({"555555", "0001", true, true}, nullptr);
    ASSERT_NE(built.identity, nullptr) << built.code;
    EXPECT_EQ(built.identity->caCertificateName(), "CanDentAssocTestCA");
    openssl::X509StoreCtxPtr verify(X509_STORE_CTX_new());
    ASSERT_TRUE(verify);
    ASSERT_EQ(X509_STORE_CTX_init(verify.get(), SSL_CTX_get_cert_store(built.identity->tlsContext()), certOf("valid"),
                                  nullptr),
              1);
    EXPECT_EQ(X509_verify_cert(verify.get()), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(verify.get()));
}

// The store that checks the X.509 tokens of signed answers trusts the CA key store's certificates.
TEST_F(SoapKeyStoreTest, WsSecurityStoreReceivesTheCaCertificates)
{
    const CProviderIdentity::Built built = build({"555555", "0001", true, true}, nullptr);
    ASSERT_NE(built.identity, nullptr) << built.code;
    X509_STORE* store = built.identity->tokenStore();
    ASSERT_NE(store, nullptr);
    for (const char* stem : {"root", "testca", "prodca"}) EXPECT_TRUE(storeHolds(store, certOf(stem))) << stem;
}

// --- text helpers -----------------------------------------------------------------------------------

// The serial number the identity's build logs.
TEST_F(SoapKeyStoreTest, SerialNumberIsUpperCaseHex)
{
    X509* cert = certOf("valid");
    std::unique_ptr<BIGNUM, openssl::CFreeWith<BIGNUM, BN_free>> bn(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    ASSERT_TRUE(bn);
    char* hex = BN_bn2hex(bn.get());
    ASSERT_TRUE(hex);
    EXPECT_EQ(keystore::serialNumberHex(cert), hex);
    OPENSSL_free(hex);
    EXPECT_EQ(keystore::serialNumberHex(nullptr), "");
}

// --- a real exchange in key-store mode ---------------------------------------------------------------

// The provider's key-store identity is what the insurer sees in the TLS handshake, and the insurer's
// certificate is trusted through the CA key store alone.
TEST_F(SoapKeyStoreTest, KeyStoreIdentityAuthenticatesToTheInsurer)
{
    const std::string& dir = fixture().dir;
    soaptest::InsurerOptions options;
    options.certFile = dir + "/insurer.crt.pem";
    options.keyFile = dir + "/insurer.key.pem";
    options.clientCaFile = dir + "/clientcas.pem";
    soaptest::TestInsurer insurer(options, {});
    ASSERT_TRUE(insurer.start()) << insurer.error();

    cfg.setValue("Main", "PayloadType", "CDAnet");
    cfg.setValue("Main", "ReadWriteTimeout", 5);
    cfg.setValue("Main", "ConnectTimeout", 5);
    cfg.setValue(kSection, "endPoint", insurer.endpoint());
    cfg.setValue(kSection, "CertificateFileProviderPrefixes", "999");
    cfg.setValue(kSection, "ProviderOidPrefix", kProviderOidPrefix);
    cfg.setValue(kSection, "OfficeOidPrefix", kOfficeOidPrefix);
    OfficeSession office(&cfg, fixtures::readCdanet("v4/01_shortest.txt"));
    CVivazSoapServerSession session(kDestination, 3, watchLog(), &cfg, kSection);
    session.setClient(&office);
    ASSERT_EQ(session.configure(), 0u);
    ASSERT_EQ(session.generateRequestMsg(), 0u);

    EXPECT_EQ(session.sendRequestMsg(), 0u) << sharedLog().fresh();
    const std::vector<soaptest::ReceivedRequest> received = insurer.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].clientSubject.find("Dr Office"), std::string::npos) << received[0].clientSubject;
    EXPECT_EQ(sharedLog().countFresh("[3] Certificate environment: Test"), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("Found CA certificate CanDentAssocTestCA"), 1) << sharedLog().fresh();
}

} // namespace
