// tests/driver/crl/crlsession_test.cpp -- the revocation decision a SOAP session takes before every
// key-store attempt (configureSoap, on the shared provider identity from a keytool-made store) against
// a CRL served on 127.0.0.1: revoked provider refused, refresh timing, address fallbacks, the
// stored-file rules, the trust rule; and the verification callback leaving a CRL the insurer's chain
// lacks for after the handshake. (The callback's other decisions are tested in real handshakes:
// tls_test.cpp.)
#include "driver/soapsession/soaprevocation.h"

#include "driver/attemptdeadline.h"

#include "crl_test_pki.h"
#include "driver/soap/binding.h"
#include "driver/soap/soapcontext.h"
#include "driver/vivazsoapserversession.h"
#include "relay/config/config.h"
#include "relay/ssl/sslptr.h"
#include "relay/string_utils/clock.h"
#include "support/fixture_dir.h"
#include "support/http_file_server.h"
#include "support/keystore_maker.h"
#include "support/office_session.h"
#include "support/program_objects.h"
#include "support/required_tool.h"
#include "support/session_log.h"
#include "support/templog.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const char kCrlPath[] = "/pki/issuing.crl";
const char kBackupPath[] = "/backup/issuing.crl";

// Day 1 00:00 and day 8 00:00 of one week: the validity of the CRLs these tests serve.
const time_t kDay1 = 1796428800; // 2026-12-05 00:00:00 UTC
const time_t kDay8 = kDay1 + 7 * 86400;
const time_t kMiddle = kDay1 + 3 * 86400 + 12 * 3600;
// The handshake checks the CRLs in the trust store on the real clock: the lists a test shows there
// stay valid for years.
const time_t kYearsAhead = kDay1 + 3650L * 86400;

using templog::sharedLog;

std::string crlOf(const testcerts::TestCA& ca, std::vector<const X509*> revoked = {}, time_t last = kDay1,
                  time_t next = kDay8)
{
    testcerts::CrlSpec spec;
    spec.lastUpdate = last;
    spec.nextUpdate = next;
    spec.revoked = std::move(revoked);
    return ca.makeCrlDer(spec);
}

// --- the revocation decision before a key-store attempt ------------------------------------------------

namespace ks = keystoretest;

constexpr char kStorePassword[] = "Rv5Cl8Qz3Tp";
constexpr char kSection[] = "Destination ins1";

// The network's PKI for key stores, valid long before the week the clock is pinned to (every
// certificate's validity is read on the pinned clock).
struct StorePki {
    ks::TestIdentity root;
    ks::TestIdentity testCa;
    ks::TestIdentity otherCa; // same name as the test CA, another key, trusted by nobody
    ks::TestIdentity insurer; // the insurer's TLS certificate for 127.0.0.1, of the test CA
    testcerts::TempDir dir;   // insurer.chain.pem (with the test CA) and insurer.key.pem
};

ks::TestIdentity caIdentity(const std::string& name, const ks::TestIdentity* issuer)
{
    ks::CertSpec spec;
    spec.subject = {{"CN", name}};
    spec.ca = true;
    spec.validFromDays = -3650;
    spec.validToDays = 3650;
    return ks::makeIdentity(spec, issuer);
}

const StorePki& storePki()
{
    return programobjects::one<StorePki>([] {
        auto made = std::make_unique<StorePki>();
        made->root = caIdentity("CanDentAssocROOTCA", nullptr);
        made->testCa = caIdentity("CanDentAssocTestCA", &made->root);
        made->otherCa = caIdentity("CanDentAssocTestCA", nullptr);
        ks::CertSpec insurer;
        insurer.subject = {{"CN", "127.0.0.1"}};
        insurer.subjectAltName = "IP:127.0.0.1,DNS:localhost";
        insurer.validFromDays = -3650;
        made->insurer = ks::makeIdentity(insurer, &made->testCa);
        ks::writeIdentity(made->dir.path(), "insurer", made->insurer);
        ks::writeIdentity(made->dir.path(), "testca", made->testCa);
        ks::writeFileBytes(made->dir.file("insurer.chain.pem"),
                           ks::readFileBytes(made->dir.file("insurer.crt.pem")) +
                               ks::readFileBytes(made->dir.file("testca.crt.pem")));
        return made;
    });
}

std::string storeCrl(const ks::TestIdentity& ca, const std::vector<X509*>& revoked = {}, time_t last = kDay1,
                     time_t next = kDay8)
{
    return ks::crlDer(ca, revoked, last, next);
}

// A session of the destination (session id 5) in key-store mode for the fixture claim's provider,
// whose certificate names the CRL addresses the test gives; its CRLs are stored in the root directory.
// The destination is an insurer on 127.0.0.1 whose certificate comes from the provider's CA: where a
// test shows CRL checking, the CRL it serves lists the insurer's certificate too.
class SessionCrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("keytool");
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(storePki().insurer.cert);
        soaptest::InsurerOptions options;
        options.certFile = storePki().dir.file("insurer.chain.pem");
        options.keyFile = storePki().dir.file("insurer.key.pem");
        insurer = std::make_unique<soaptest::TestInsurer>(options);
        ASSERT_TRUE(insurer->start()) << insurer->error();
        sharedLog().mark();
        cfg.setValue("Main", "RootDir", root.path());
        // Absolute: the store stays where it is when a test moves the root directory.
        cfg.setValue("Main", "KeyStoreFile", root.file("providerkeys"));
        cfg.setValue("Main", "KeyStorePassword", kStorePassword);
        cfg.setValue("Main", "PayloadType", "CDAnet");
        cfg.setValue("Main", "ReadWriteTimeout", kTimeout);
        cfg.setValue(kSection, "CertificateFileProviderPrefixes", "999");
        cfg.setValue(kSection, "ProviderOidPrefix", ks::kProviderOidPrefix);
        cfg.setValue(kSection, "OfficeOidPrefix", ks::kOfficeOidPrefix);
        cfg.setValue(kSection, "endPoint", insurer->endpoint());
        cfg.setValue(kSection, "MaxRetries", "0");
    }

    // The provider's certificate (B01 and B02 of the fixture claim) with the given CRL addresses, in
    // the provider store with its CA and the root as trusted entries.
    void useProvider(const std::vector<std::string>& urls)
    {
        ks::CertSpec spec = ks::providerSpec("123456789", "0001", "Dr Office");
        spec.crlUrls = urls;
        spec.validFromDays = -3650;
        provider = ks::makeIdentity(spec, &storePki().testCa);
        ASSERT_TRUE(provider.cert);
        ks::KeyStoreMaker keys;
        keys.addPrivateKey("provider", provider, {storePki().testCa.cert.get(), storePki().root.cert.get()})
            .addTrustedCert("root", storePki().root.cert.get())
            .addTrustedCert("testca", storePki().testCa.cert.get());
        ASSERT_EQ(keys.writeStore(root.file("providerkeys"), kStorePassword), "");
        session = std::make_unique<CVivazSoapServerSession>("ins1", 5, sharedLog().logger(), &cfg, kSection);
        session->setClient(&office);
        ASSERT_EQ(session->configure(), 0u);
        ASSERT_EQ(session->generateRequestMsg(), 0u);
    }
    // The set-up of one attempt, which takes the revocation decision: 0, or 1001 (no submission).
    unsigned long attempt() { return session->configureSoap(); }
    // A CRL stored for an address moves the root directory.
    void moveRoot(const std::string& rootDir) { cfg.setValue("Main", "RootDir", rootDir); }

    X509* providerCert() const { return provider.cert.get(); }
    static X509* insurerCert() { return storePki().insurer.cert.get(); }
    // A submission of the request (an attempt of its own): whether the handshake refused the
    // insurer's certificate as revoked, as it does once the identity checks CRLs with its CA's list
    // in the trust store, and nothing reached the insurer.
    bool insurerRefusedAsRevoked()
    {
        const int before = logged(kRevokedInsurer);
        const size_t requests = insurer->requestCount();
        return session->sendRequestMsg() != 0 && logged(kRevokedInsurer) == before + 1 &&
               insurer->requestCount() == requests;
    }
    // A submission of the request: whether it reached the insurer and was answered.
    bool submitted()
    {
        const size_t requests = insurer->requestCount();
        return session->sendRequestMsg() == 0 && insurer->requestCount() == requests + 1;
    }
    std::string stored() const { return root.file("issuing.crl"); }
    int logged(const std::string& line) { return sharedLog().countFresh(line); }

    static constexpr int kTimeout = 10;
    static constexpr char kRevokedInsurer[] =
        "[5] SSL verify error or warning with certificate at depth 0: certificate revoked";

    testcerts::TempDir root;
    httptest::HttpFileServer server;
    CConfig cfg;
    OfficeSession office{&cfg, fixtures::readCdanet("v4/01_shortest.txt")};
    ks::TestIdentity provider;
    std::unique_ptr<soaptest::TestInsurer> insurer;
    std::unique_ptr<CVivazSoapServerSession> session;
};

// A provider certificate that does not come from the key store (certificate-file mode without a CA
// file: the CA certificates still come from the CA store) has no known environment: no CRL use.
TEST_F(SessionCrl, UnknownEnvironmentUsesNoCrl)
{
    server.serve(kCrlPath, storeCrl(storePki().testCa));
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    ASSERT_TRUE(ks::writeIdentity(root.path(), "provider", provider));
    ASSERT_TRUE(ks::writeFileBytes(root.file("provider.pem"), ks::readFileBytes(root.file("provider.crt.pem")) +
                                                                  ks::readFileBytes(root.file("provider.key.pem"))));
    cfg.setValue(kSection, "CertificateFileProviderPrefixes", "123");
    cfg.setValue(kSection, "CertificateFile", root.file("provider.pem"));
    cfg.setValue(kSection, "CaCertificateName", "CanDentAssocTestCA");
    cfg.setValue("Main", "CaKeyStoreFile", root.file("providerkeys"));
    EXPECT_EQ(attempt(), 0u) << sharedLog().fresh();
    EXPECT_EQ(server.hits(kCrlPath), 0);
    EXPECT_EQ(logged("[5] Unknown environment (test or prod), will not use CRL"), 1);
    EXPECT_TRUE(submitted()) << sharedLog().fresh();
    EXPECT_EQ(server.hits(kCrlPath), 0);
}

TEST_F(SessionCrl, GoodProviderDownloadsStoresAndSwitchesCrlCheckingOn)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    const std::string der = storeCrl(storePki().testCa, {insurerCert()}, kDay1, kYearsAhead);
    server.serve(kCrlPath, der);
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    EXPECT_EQ(attempt(), 0u) << sharedLog().fresh();
    EXPECT_EQ(server.hits(kCrlPath), 1);
    EXPECT_EQ(crltest::readFile(stored()), der);
    EXPECT_TRUE(insurerRefusedAsRevoked()) << sharedLog().fresh();
    EXPECT_EQ(logged("[5] Successfully retrieved CRL file " + stored()), 1);
    // The next attempt reads the stored copy only.
    EXPECT_EQ(attempt(), 0u);
    EXPECT_EQ(server.hits(kCrlPath), 1);
}

TEST_F(SessionCrl, RevokedProviderIsRefused)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    server.serve(kCrlPath, storeCrl(storePki().testCa, {providerCert()}));
    EXPECT_EQ(attempt(), 1001u);
    EXPECT_EQ(logged("[5] Found certificate in CRL, submission will not be attempted"), 1);
    // The next attempt is refused from the stored copy.
    EXPECT_EQ(attempt(), 1001u);
    EXPECT_EQ(logged("[5] Found certificate in CRL, submission will not be attempted"), 2);
    EXPECT_EQ(server.hits(kCrlPath), 1);
}

struct ListedCase {
    const char* name;
    bool listsProvider; // the stored CRL lists the provider (else another certificate of its CA)
    unsigned long result;
};

const ListedCase kListedCases[] = {
    {"provider_listed", true, 1001},
    {"other_serial_listed", false, 0},
};

class SessionCrlListing : public SessionCrl, public ::testing::WithParamInterface<ListedCase> {};

// The stored CRL, not due, is searched for the provider's serial number without any download.
TEST_P(SessionCrlListing, LooksTheSerialUp)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    ks::TestIdentity other = ks::makeIdentity(ks::providerSpec("999999", "0001"), &storePki().testCa);
    ASSERT_TRUE(crltest::writeFile(stored(), storeCrl(storePki().testCa,
                                                      {GetParam().listsProvider ? providerCert() : other.cert.get()})));
    EXPECT_EQ(attempt(), GetParam().result);
    EXPECT_EQ(server.hits(kCrlPath), 0);
    EXPECT_EQ(logged("[5] Found certificate in CRL, submission will not be attempted"),
              GetParam().listsProvider ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Crl, SessionCrlListing, ::testing::ValuesIn(kListedCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A missing stored CRL that cannot be had is no CRL at all: the submission is refused.
TEST_F(SessionCrl, MissingCrlIsNoList)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    server.answerStatus(kCrlPath, 404);
    EXPECT_EQ(attempt(), 1001u);
    EXPECT_EQ(logged("[5] Could not load the CRL file " + stored()), 1);
    EXPECT_EQ(logged("[5] Found certificate in CRL, submission will not be attempted"), 0);
}

struct RefreshCase {
    const char* name;
    time_t now;
    int downloads;
};

const RefreshCase kRefreshCases[] = {
    {"before_the_middle", kMiddle - 1, 0},
    {"at_the_middle", kMiddle, 1},
    {"after_next_update", kDay8 + 60, 1},
};

class SessionCrlRefresh : public SessionCrl, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(SessionCrlRefresh, FetchesAgainFromTheMiddleOfValidity)
{
    relayclock::ScopedNow now(GetParam().now);
    server.serve(kCrlPath, storeCrl(storePki().testCa));
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    ASSERT_TRUE(crltest::writeFile(stored(), storeCrl(storePki().testCa)));
    EXPECT_EQ(attempt(), 0u) << sharedLog().fresh();
    EXPECT_EQ(server.hits(kCrlPath), GetParam().downloads);
}

INSTANTIATE_TEST_SUITE_P(Crl, SessionCrlRefresh, ::testing::ValuesIn(kRefreshCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SessionCrl, CrlWithoutNextUpdateIsFetchedEveryTime)
{
    relayclock::ScopedNow now(kDay1 + 60);
    server.serve(kCrlPath, storeCrl(storePki().testCa, {}, kDay1, 0));
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    EXPECT_EQ(attempt(), 0u) << sharedLog().fresh();
    EXPECT_EQ(attempt(), 0u);
    EXPECT_EQ(server.hits(kCrlPath), 2);
    EXPECT_EQ(sharedLog().countFresh("Unable to extract next update time from CRL"), 1);
}

TEST_F(SessionCrl, SecondAddressIsTriedWhenTheFirstGivesNothing)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    server.answerStatus(kCrlPath, 404);
    server.serve(kBackupPath, storeCrl(storePki().testCa, {insurerCert()}, kDay1, kYearsAhead));
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath), server.url(kBackupPath)}));
    EXPECT_EQ(attempt(), 0u) << sharedLog().fresh();
    EXPECT_EQ(server.hits(kCrlPath), 1);
    EXPECT_EQ(server.hits(kBackupPath), 1);
    EXPECT_TRUE(insurerRefusedAsRevoked()) << sharedLog().fresh();
}

TEST_F(SessionCrl, FileErrorOnTheFirstAddressStopsTheCheck)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    server.serve(kCrlPath, storeCrl(storePki().testCa));
    server.serve(kBackupPath, storeCrl(storePki().testCa));
    moveRoot(root.file("missing-dir"));
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath), server.url(kBackupPath)}));
    EXPECT_EQ(attempt(), 1001u);
    // The file step failed (no such directory), not the download.
    EXPECT_EQ(logged("[5] Cannot create temporary CRL file " + root.file("missing-dir/issuing.crl")), 1)
        << sharedLog().fresh();
    EXPECT_EQ(server.hits(kBackupPath), 0);
}

// Nothing can be had: the submission is refused.
TEST_F(SessionCrl, NoCrlAnywhereRefusesTheSubmission)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    server.answerStatus(kCrlPath, 500);
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    EXPECT_EQ(attempt(), 1001u);
    EXPECT_EQ(logged("[5] Could not load the CRL file " + stored()), 1);
    EXPECT_EQ(server.hits(kCrlPath), 1);
    EXPECT_FALSE(submitted());
    EXPECT_EQ(insurer->requestCount(), 0u);
}

TEST_F(SessionCrl, CertificateWithoutDistributionPointIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(useProvider({}));
    EXPECT_EQ(attempt(), 1001u);
    EXPECT_EQ(sharedLog().countFresh("Could not load the CRL file"), 1);
    EXPECT_FALSE(submitted());
    EXPECT_EQ(insurer->requestCount(), 0u);
}

struct UntrustedCase {
    const char* name;
    std::string (*crl)(X509* provider);
};

const UntrustedCase kUntrustedCases[] = {
    {"root_crl", [](X509* p) { return storeCrl(storePki().root, {p}); }},
    {"same_name_other_key", [](X509* p) { return storeCrl(storePki().otherCa, {p}); }},
    {"altered_signature",
     [](X509* p) {
         std::string der = storeCrl(storePki().testCa, {p});
         der.back() = static_cast<char>(der.back() ^ 0x01);
         return der;
     }},
};

class SessionUntrustedCrl : public SessionCrl, public ::testing::WithParamInterface<UntrustedCase> {};

// A stored CRL that is not the issuer's signed list is downloaded again; a served one is not used,
// whatever it lists: without a trusted list the submission is refused, never for what it lists.
TEST_P(SessionUntrustedCrl, IsNeverUsed)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url(kCrlPath)}));
    const std::string bad = GetParam().crl(providerCert());
    ASSERT_TRUE(crltest::writeFile(stored(), bad));
    server.serve(kCrlPath, storeCrl(storePki().testCa, {insurerCert()}, kDay1, kYearsAhead));
    EXPECT_EQ(attempt(), 0u) << sharedLog().fresh();
    EXPECT_EQ(server.hits(kCrlPath), 1);
    EXPECT_TRUE(insurerRefusedAsRevoked()) << sharedLog().fresh();

    server.serve(kCrlPath, bad);
    ASSERT_TRUE(crltest::writeFile(stored(), bad));
    EXPECT_EQ(attempt(), 1001u);
    EXPECT_EQ(logged("[5] Found certificate in CRL, submission will not be attempted"), 0);
}

INSTANTIATE_TEST_SUITE_P(Crl, SessionUntrustedCrl, ::testing::ValuesIn(kUntrustedCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SessionCrl, AddressCannotNameAnotherFile)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    server.serve("/pki/vivaz.cfg", storeCrl(storePki().testCa));
    ASSERT_TRUE(crltest::writeFile(root.file("vivaz.cfg"), "[Main]\n"));
    ASSERT_NO_FATAL_FAILURE(useProvider({server.url("/pki/vivaz.cfg")}));
    EXPECT_EQ(attempt(), 0u) << sharedLog().fresh();
    EXPECT_EQ(crltest::readFile(root.file("vivaz.cfg")), "[Main]\n");
    EXPECT_EQ(server.hits("/pki/vivaz.cfg"), 1);
}

// --- the verification callback --------------------------------------------------------------------

CSoapRevocation* gVerifying = nullptr; // the revocation a verification below runs for (one thread)

int verifyThroughSession(int ok, X509_STORE_CTX* ctx)
{
    return gVerifying->verifyPeer(ok, ctx, true);
}

using StoreCtxPtr = openssl::X509StoreCtxPtr;

// The session's revocation state on a gSOAP context with a TLS client context whose trust store holds
// both CA certificates of the network, as a key-store identity's does; CRLs are stored in a
// directory of the test and downloaded from 127.0.0.1.
class VerifyCallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        sharedLog().mark();
        context = CSoapContext(SOAP_C_UTFSTRING);
        ASSERT_TRUE(context);
        ASSERT_EQ(soap_ssl_client_context(context.get(), SOAP_SSL_DEFAULT, nullptr, nullptr, nullptr, nullptr, nullptr),
                  SOAP_OK);
        ASSERT_TRUE(context->ctx);
        crlDir = root.path();
        revocation = std::make_unique<CSoapRevocation>(context.get(), sessionlog::forSession(sharedLog().logger(), 5),
                                                       CSoapCrlSource{crlDir, kTimeout, kTimeout, kNoSizeLimit,
                                                                      kNoProxy, kNoPort, attempt});
        X509_STORE* store = trustStore();
        ASSERT_EQ(X509_STORE_add_cert(store, crltest::rootCa().certificate()), 1);
        ASSERT_EQ(X509_STORE_add_cert(store, crltest::testCa().certificate()), 1);
    }

    X509_STORE* trustStore() { return SSL_CTX_get_cert_store(context->ctx); }
    // An insurer certificate of the test CA naming the test's CRL address.
    testcerts::X509Ptr insurerCert()
    {
        testcerts::CertSpec spec;
        spec.subject = {{"CN", "insurer.example"}};
        spec.crlPoints = {{server.url(kCrlPath)}};
        return crltest::testCa().makeCertificate(spec);
    }


    // A real chain verification of cert with CRL checking, the session's callback deciding.
    bool verifyWithCrlCheck(X509* cert)
    {
        X509_STORE_set_flags(trustStore(), X509_V_FLAG_CRL_CHECK);
        StoreCtxPtr ctx(X509_STORE_CTX_new());
        EXPECT_EQ(X509_STORE_CTX_init(ctx.get(), trustStore(), cert, nullptr), 1);
        X509_STORE_CTX_set_verify_cb(ctx.get(), verifyThroughSession);
        gVerifying = revocation.get();
        const bool ok = X509_verify_cert(ctx.get()) == 1;
        gVerifying = nullptr;
        return ok;
    }

    static constexpr int kTimeout = 10;
    static constexpr int kNoPort = 0;
    static constexpr std::int64_t kNoSizeLimit = 0;
    const std::string kNoProxy;
    CAttemptDeadline attempt; // none under way: downloads are bounded by their time-outs alone

    testcerts::TempDir root;
    httptest::HttpFileServer server;
    std::string crlDir; // where the revocation state stores its CRLs
    CSoapContext context;
    std::unique_ptr<CSoapRevocation> revocation; // works on context
};

// With CRL checking on and no CRL of the insurer's CA in the store, the callback lets the certificate
// through without a download: the check follows after the handshake (checkInsurerCrl), where it may
// wait. (That check's verdicts, listed or not to be had, are tested through the daemon.)
TEST_F(VerifyCallback, MissingCrlIsLeftForAfterTheHandshake)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    revocation->useProvider(1);
    testcerts::X509Ptr insurer = insurerCert();
    server.serve(kCrlPath, crlOf(crltest::testCa(), {insurer.get()}));
    EXPECT_TRUE(verifyWithCrlCheck(insurer.get()));
    EXPECT_EQ(server.hits(kCrlPath), 0);
}

} // namespace
