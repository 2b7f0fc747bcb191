// tests/driver/crl/crlkeystore_test.cpp -- revocation in a whole key-store submission: the provider's
// identity from a keytool-made store, its CRL served on 127.0.0.1 from the certificate's distribution
// point, and the test insurer that must never be reached by a revoked provider.
#include "driver/soap/binding.h"
#include "support/fixture_dir.h"
#include "driver/vivazsoapserversession.h"

#include "relay/config/config.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/session/clientsession.h"
#include "relay/string_utils/clock.h"
#include "support/http_file_server.h"
#include "support/keystore_maker.h"
#include "support/templog.h"
#include "support/test_certs.h"
#include "support/test_insurer.h"
#include "support/office_session.h"
#include "support/required_tool.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using namespace keystoretest;

constexpr char kStorePassword[] = "Pv8Kc3Nw6Hs";
constexpr char kSection[] = "Destination ins1";
constexpr char kCrlPath[] = "/pki/CanDentAssocTestCA.crl";

// A DER CRL of ca listing the serial numbers of revoked, valid from an hour ago for a week.
std::string crlOf(const TestIdentity& ca, const std::vector<X509*>& revoked)
{
    return crlDer(ca, revoked, relayclock::now() - 3600, relayclock::now() + 7 * 86400);
}

// One submission in key-store mode. The stores are made per test (the distribution point names the
// port of this test's CRL server).
class KeyStoreRevocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("keytool");
        ASSERT_TRUE(server.ok());
        pki = makePki();
        // B01 and B02 of the CDAnet request submitted below.
        CertSpec providerCert = providerSpec("123456789", "0001", "Dr Office");
        providerCert.crlUrls = {server.url(kCrlPath)};
        provider = makeIdentity(providerCert, &pki.testCa);
        CertSpec insurerSpec;
        insurerSpec.subject = {{"CN", "127.0.0.1"}};
        insurerSpec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
        insurerSpec.crlUrls = {server.url(kCrlPath)};
        insurerId = makeIdentity(insurerSpec, &pki.testCa);
        ASSERT_TRUE(provider.cert && insurerId.cert);

        // One store for the identity and the CA certificates (no CaKeyStoreFile): one keytool run.
        KeyStoreMaker keys;
        keys.addPrivateKey("provider", provider, {pki.testCa.cert.get(), pki.root.cert.get()})
            .addTrustedCert("root", pki.root.cert.get())
            .addTrustedCert("testca", pki.testCa.cert.get());
        ASSERT_EQ(keys.writeStore(dir.file("providerkeys"), kStorePassword), "");
        ASSERT_TRUE(writeIdentity(dir.path(), "insurer", insurerId));
        ASSERT_TRUE(writeIdentity(dir.path(), "testca", pki.testCa));
        ASSERT_TRUE(writeIdentity(dir.path(), "root", pki.root));
        // The insurer asks for client certificates of the test CA.
        ASSERT_TRUE(writeFileBytes(dir.file("clientcas.pem"), readFileBytes(dir.file("testca.crt.pem")) +
                                                                  readFileBytes(dir.file("root.crt.pem"))));

        cfg.setValue("Main", "RootDir", dir.path());
        cfg.setValue("Main", "KeyStoreFile", "providerkeys");
        cfg.setValue("Main", "KeyStorePassword", kStorePassword);
        cfg.setValue("Main", "PayloadType", "CDAnet");
        cfg.setValue("Main", "ReadWriteTimeout", 5);
        cfg.setValue("Main", "ConnectTimeout", 5);
        cfg.setValue(kSection, "CertificateFileProviderPrefixes", "999");
        cfg.setValue(kSection, "ProviderOidPrefix", kProviderOidPrefix);
        cfg.setValue(kSection, "OfficeOidPrefix", kOfficeOidPrefix);
    }

    // Submits the office's request to a fresh insurer; returns sendRequestMsg's result.
    unsigned long submit()
    {
        soaptest::InsurerOptions options;
        options.certFile = dir.file("insurer.crt.pem");
        options.keyFile = dir.file("insurer.key.pem");
        options.clientCaFile = dir.file("clientcas.pem");
        soaptest::InsurerHooks hooks;
        hooks.beforeServe = [this](struct soap*) {
            ++connections;
            return 0;
        };
        soaptest::TestInsurer insurer(options, hooks);
        EXPECT_TRUE(insurer.start()) << insurer.error();
        cfg.setValue(kSection, "endPoint", insurer.endpoint());
        OfficeSession office(&cfg, fixtures::readCdanet("v4/01_shortest.txt"));
        CVivazSoapServerSession session("ins1", 3, log.logger(), &cfg, kSection);
        session.setClient(&office);
        EXPECT_EQ(session.configure(), 0u);
        EXPECT_EQ(session.generateRequestMsg(), 0u);
        log.mark();
        const unsigned long rc = session.sendRequestMsg();
        requests = insurer.received().size();
        return rc;
    }

    testcerts::TempDir dir;
    httptest::HttpFileServer server;
    templog::TempLog log{logTrace};
    CConfig cfg;
    TestPki pki;
    TestIdentity provider;
    TestIdentity insurerId;
    std::atomic<int> connections{0};
    size_t requests = 0;
};

TEST_F(KeyStoreRevocation, RevokedProviderNeverReachesTheInsurer)
{
    server.serve(kCrlPath, crlOf(pki.testCa, {provider.cert.get()}));
    EXPECT_EQ(submit(), 1001u);
    EXPECT_EQ(log.countFresh("[3] Found certificate in CRL, submission will not be attempted"), 1) << log.fresh();
    EXPECT_EQ(connections.load(), 0);
    EXPECT_EQ(requests, 0u);
    EXPECT_GE(server.hits(kCrlPath), 1);
}

// The provider is not listed: the call goes on with CRL checking of the insurer's certificate, which
// the same list clears.
TEST_F(KeyStoreRevocation, ValidProviderIsSubmittedWithCrlChecking)
{
    server.serve(kCrlPath, crlOf(pki.testCa, {}));
    EXPECT_EQ(submit(), 0u) << log.fresh();
    EXPECT_EQ(requests, 1u);
    EXPECT_EQ(log.countFresh("Successfully retrieved CRL file " + dir.file("CanDentAssocTestCA.crl")), 1)
        << log.fresh();
}

TEST_F(KeyStoreRevocation, RevokedInsurerCertificateFailsTheHandshake)
{
    server.serve(kCrlPath, crlOf(pki.testCa, {insurerId.cert.get()}));
    EXPECT_NE(submit(), 0u);
    EXPECT_EQ(requests, 0u);
    EXPECT_GE(log.countFresh("certificate revoked"), 1) << log.fresh();
}

} // namespace
