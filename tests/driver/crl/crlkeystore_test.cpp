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
#include <ostream>
#include <string>
#include <vector>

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

    // Submits the office's request to a fresh insurer (with the WS-Security of security, if on);
    // returns sendRequestMsg's result.
    unsigned long submit(const soaptest::SecurityOptions& security = {})
    {
        soaptest::InsurerOptions options;
        options.certFile = dir.file("insurer.crt.pem");
        options.keyFile = dir.file("insurer.key.pem");
        options.clientCaFile = dir.file("clientcas.pem");
        options.security = security;
        soaptest::InsurerHooks hooks;
        hooks.beforeServe = [this](struct soap*) {
            ++connections;
            return 0;
        };
        soaptest::TestInsurer insurer(options, hooks);
        EXPECT_TRUE(insurer.start()) << insurer.error();
        insurer.pushReply(soaptest::ScriptedReply::response("CDANET4", "ANSWER"));
        cfg.setValue(kSection, "endPoint", insurer.endpoint());
        OfficeSession office(&cfg, fixtures::readCdanet("v4/01_shortest.txt"));
        CVivazSoapServerSession session("ins1", 3, log.logger(), &cfg, kSection);
        session.setClient(&office);
        EXPECT_EQ(session.configure(), 0u);
        EXPECT_EQ(session.generateRequestMsg(), 0u);
        log.mark();
        const unsigned long rc = session.sendRequestMsg();
        requests = insurer.received().size();
        answer = session.getInputMsg()->str();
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
    std::string answer; // the input message after the submission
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

// --- the certificate an answer is signed with ----------------------------------------------------

constexpr char kRootCrlPath[] = "/pki/CanDentAssocROOTCA.crl";

// Who issued the certificate an answer is signed with.
enum class Issuer {
    ProvidersCa,     // the provider's CA, whose list the store holds
    Root,            // the root, whose list the provider's CA's does not stand for
    CaTheStoreLacks, // a CA of the root that the store does not hold: no chain to a trusted CA
};

class SignedAnswers : public KeyStoreRevocation {
protected:
    // Submits the office's request to an insurer that signs its answer with a certificate of
    // issuer, revoked or not, in a token or in the signature's KeyInfo; the provider's CRL lists
    // neither the provider nor the insurer's TLS certificate. Returns sendRequestMsg's result.
    unsigned long submitSignedBy(Issuer issuer, bool revoked, bool inKeyInfo)
    {
        const bool ofRoot = issuer == Issuer::Root;
        CertSpec spec;
        spec.subject = {{"CN", "Insurer Signing"}};
        spec.crlUrls = {server.url(ofRoot ? kRootCrlPath : kCrlPath)};
        const TestIdentity* issuerId = issuer == Issuer::ProvidersCa ? &pki.testCa : ofRoot ? &pki.root : &pki.prodCa;
        // The answer's signature is RSA-SHA1.
        const TestIdentity signer = makeIdentity(spec, issuerId, KeyKind::Rsa);
        EXPECT_TRUE(signer.cert && writeIdentity(dir.path(), "signer", signer));
        const std::vector<X509*> listed = revoked ? std::vector<X509*>{signer.cert.get()} : std::vector<X509*>{};
        server.serve(kCrlPath, crlOf(pki.testCa, ofRoot ? std::vector<X509*>{} : listed));
        server.serve(kRootCrlPath, crlOf(pki.root, ofRoot ? listed : std::vector<X509*>{}));
        cfg.setValue(kSection, "MaxRetries", "1");
        cfg.setValue(kSection, "WS-Security", "1");
        cfg.setValue(kSection, "Authentication", "BinarySecurityToken");
        soaptest::SecurityOptions security;
        security.enabled = true;
        security.caFile = dir.file("clientcas.pem");
        security.certFile = dir.file("signer.crt.pem");
        security.keyFile = dir.file("signer.key.pem");
        security.requireSignature = false; // the key-store key signs nothing
        security.certificateInKeyInfo = inKeyInfo;
        return submit(security);
    }
};

struct SignerCase {
    const char* name;
    Issuer issuer;
    bool revoked;   // its CA's list names it
    bool inKeyInfo; // the certificate goes in the signature's KeyInfo rather than in a token
    unsigned long status;
    const char* refusal; // why the answer is refused, at level 1; null: it is relayed
};

void PrintTo(const SignerCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr char kRevoked[] = "the certificate it is signed with failed the daemon's revocation check";
constexpr char kUntrusted[] =
    "the certificate it is signed with failed the daemon's check: unable to get local issuer certificate";

const SignerCase kSigners[] = {
    {"of_the_providers_ca_is_relayed", Issuer::ProvidersCa, false, false, 0, nullptr},
    {"revoked_in_the_list_held_is_refused", Issuer::ProvidersCa, true, false, 1001, kRevoked},
    {"in_key_info_revoked_in_the_list_held_is_refused", Issuer::ProvidersCa, true, true, 1001, kRevoked},
    // As for the insurer's TLS certificate, the list of another CA comes from the certificate's
    // distribution point.
    {"of_another_ca_is_relayed", Issuer::Root, false, false, 0, nullptr},
    {"revoked_in_its_own_cas_list_is_refused", Issuer::Root, true, false, 1001, kRevoked},
    {"in_key_info_revoked_in_its_own_cas_list_is_refused", Issuer::Root, true, true, 1001, kRevoked},
    {"of_a_ca_the_store_lacks_is_refused", Issuer::CaTheStoreLacks, false, false, 1001, kUntrusted},
    {"in_key_info_of_a_ca_the_store_lacks_is_refused", Issuer::CaTheStoreLacks, false, true, 1001, kUntrusted},
};

class SignerRevocation : public SignedAnswers, public ::testing::WithParamInterface<SignerCase> {};

// The insurer signs its answer with the signer's key; the provider's CRL lists neither the provider
// nor the insurer's TLS certificate. A revoked or untrusted signer's answer is refused as the
// daemon's own finding, logged whole with the check that failed, never as a fault of the insurer's.
TEST_P(SignerRevocation, RevokedSignerIsRefused)
{
    const SignerCase& c = GetParam();
    const bool ofRoot = c.issuer == Issuer::Root;
    EXPECT_EQ(submitSignedBy(c.issuer, c.revoked, c.inKeyInfo), c.status) << log.fresh();
    EXPECT_EQ(requests, 1u) << "never sent again";
    EXPECT_EQ(answer, c.status == 0 ? "ANSWER" : "");
    EXPECT_EQ(server.hits(kRootCrlPath) > 0, ofRoot) << "the list fetched for the signer alone";
    // The claim went out: no line may say otherwise.
    EXPECT_EQ(log.countFresh("submission will not be attempted"), 0) << log.fresh();
    const std::string refusal = c.refusal != nullptr ? c.refusal : "";
    const bool revoked = refusal == kRevoked;
    EXPECT_EQ(log.countFresh("[3] Found certificate in CRL, the answer is not passed on"), revoked ? 1 : 0)
        << log.fresh();
    EXPECT_EQ(log.countFresh("[3] The certificate the answer is signed with failed its revocation check: "
                             "/CN=Insurer Signing"),
              revoked ? 1 : 0)
        << log.fresh();
    EXPECT_EQ(log.countFresh("refused (" + refusal + "); it is not passed on"), c.refusal != nullptr ? 1 : 0)
        << log.fresh();
    EXPECT_EQ(log.countFresh("[3] Refused answer"), c.refusal != nullptr ? 1 : 0) << log.fresh();
    EXPECT_EQ(log.countFresh("SOAP fault"), 0) << "the insurer sent no fault: " << log.fresh();
}

INSTANTIATE_TEST_SUITE_P(KeyStoreRevocation, SignerRevocation, ::testing::ValuesIn(kSigners),
                         [](const auto& i) { return std::string(i.param.name); });

// Where the log keeps no more than level 1, a revoked signer is still named there beside the answer
// it refuses.
TEST_F(SignedAnswers, RevokedSignerIsNamedAtLevelOne)
{
    log.logger()->setLevel(logCritical);
    EXPECT_EQ(submitSignedBy(Issuer::ProvidersCa, true, false), 1001u) << log.fresh();
    EXPECT_EQ(log.countFresh("[3] Found certificate in CRL, the answer is not passed on"), 1) << log.fresh();
    EXPECT_EQ(log.countFresh("[3] The certificate the answer is signed with failed its revocation check: "
                             "/CN=Insurer Signing"),
              1)
        << log.fresh();
    EXPECT_EQ(log.countFresh("refused (" + std::string(kRevoked) + "); it is not passed on"), 1) << log.fresh();
}

} // namespace
