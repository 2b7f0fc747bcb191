// tests/driver/crl/crlsession_test.cpp -- the SOAP session's revocation checks (its CSoapRevocation, on a
// gSOAP context of its own) against a CRL served on 127.0.0.1: revoked provider refused, refresh
// timing, address fallbacks, the stored-file rules, the trust rule, and the TLS verification callback.
#include "driver/soapsession/soaprevocation.h"

#include "driver/attemptdeadline.h"

#include "crl_test_pki.h"
#include "driver/soap/binding.h"
#include "driver/soap/soapcontext.h"
#include "relay/ssl/sslptr.h"
#include "relay/string_utils/clock.h"
#include "support/http_file_server.h"
#include "support/session_log.h"
#include "support/templog.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kCrlPath[] = "/pki/issuing.crl";
const char kBackupPath[] = "/backup/issuing.crl";

// Day 1 00:00 and day 8 00:00 of one week: the validity of the CRLs these tests serve.
const time_t kDay1 = 1796428800;  // 2026-12-05 00:00:00 UTC
const time_t kDay8 = kDay1 + 7 * 86400;
const time_t kMiddle = kDay1 + 3 * 86400 + 12 * 3600;

templog::TempLog& sharedLog()
{
    static templog::TempLog* log = new templog::TempLog(6);
    return *log;
}

std::string crlOf(const testcerts::TestCA& ca, std::vector<const X509*> revoked = {}, time_t last = kDay1,
                  time_t next = kDay8)
{
    testcerts::CrlSpec spec;
    spec.lastUpdate = last;
    spec.nextUpdate = next;
    spec.revoked = std::move(revoked);
    return ca.makeCrlDer(spec);
}

class SessionCrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        sharedLog().mark();
        ASSERT_NO_FATAL_FAILURE(makeRevocation(root.path()));
        // The trust store as the set-up leaves it before the CRL step: both CA certificates of the
        // CA key store loaded.
        X509_STORE* store = trustStore();
        ASSERT_EQ(X509_STORE_add_cert(store, crltest::rootCa().certificate()), 1);
        ASSERT_EQ(X509_STORE_add_cert(store, crltest::testCa().certificate()), 1);
    }

    // The revocation state of a session of the destination (session id 5) whose CRLs are stored in
    // rootDir, downloaded within 10 s, on a context with a TLS client context.
    void makeRevocation(const std::string& rootDir)
    {
        revocation.reset();
        context = CSoapContext(SOAP_C_UTFSTRING);
        ASSERT_TRUE(context);
        ASSERT_EQ(soap_ssl_client_context(context.get(), SOAP_SSL_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                                          nullptr),
                  SOAP_OK);
        ASSERT_TRUE(context->ctx);
        crlDir = rootDir;
        revocation = std::make_unique<CSoapRevocation>(context.get(), sessionlog::forSession(sharedLog().logger(), 5),
                                                       CSoapCrlSource{crlDir, kTimeout, kTimeout, kNoSizeLimit, kNoProxy,
                                                                      kNoPort, attempt});
    }

    // A provider certificate from the key store (environment Test), with the given CRL addresses.
    void useProvider(const std::vector<std::string>& urls)
    {
        provider = crltest::providerCert(urls);
        ASSERT_TRUE(provider);
        revocation->useProvider(1, "", "");
        revocation->getCrlDistributionPoints(provider.get());
    }
    // The revocation check of the provider's certificate.
    unsigned long loadCrl(int checkOnly) { return revocation->loadCrl(checkOnly, provider.get()); }

    X509_STORE* trustStore() { return SSL_CTX_get_cert_store(context->ctx); }
    bool crlCheckingOn()
    {
        return (X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(trustStore())) & X509_V_FLAG_CRL_CHECK) != 0;
    }
    std::string stored() const { return root.file("issuing.crl"); }
    int logged(const std::string& line) { return sharedLog().countFresh(line); }

    static constexpr int kTimeout = 10;
    static constexpr int kNoPort = 0;
    static constexpr std::int64_t kNoSizeLimit = 0;
    const std::string kNoProxy;
    CAttemptDeadline attempt;  // none under way: downloads are bounded by their time-outs alone

    testcerts::TempDir root;
    httptest::HttpFileServer server;
    std::string crlDir;  // where the revocation state stores its CRLs
    CSoapContext context;
    std::unique_ptr<CSoapRevocation> revocation;  // works on context
    testcerts::X509Ptr provider;
};

TEST_F(SessionCrl, UnknownEnvironmentUsesNoCrl)
{
    server.serve(kCrlPath, crlOf(crltest::testCa()));
    useProvider({server.url(kCrlPath)});
    revocation->useProvider(0, revocation->crlUrl1(), revocation->crlUrl2());
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(server.hits(kCrlPath), 0);
    EXPECT_FALSE(crlCheckingOn());
    EXPECT_EQ(logged("[5] Unknown environment (test or prod), will not use CRL"), 1);
}

TEST_F(SessionCrl, GoodProviderDownloadsStoresAndSwitchesCrlCheckingOn)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    const std::string der = crlOf(crltest::testCa());
    server.serve(kCrlPath, der);
    useProvider({server.url(kCrlPath)});
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(server.hits(kCrlPath), 1);
    EXPECT_EQ(crltest::readFile(stored()), der);
    EXPECT_TRUE(crlCheckingOn());
    EXPECT_EQ(logged("[5] Successfully retrieved CRL file " + stored()), 1);
    // The next attempt reads the stored copy only.
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(server.hits(kCrlPath), 1);
}

TEST_F(SessionCrl, RevokedProviderIsRefused)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    useProvider({server.url(kCrlPath)});
    server.serve(kCrlPath, crlOf(crltest::testCa(), {provider.get()}));
    EXPECT_EQ(loadCrl(0), 1001u);
    EXPECT_EQ(logged("[5] Found certificate in CRL, submission will not be attempted"), 1);
    EXPECT_FALSE(crlCheckingOn());
    EXPECT_EQ(loadCrl(1), 1001u);
}

TEST_F(SessionCrl, CertificateInCrlLooksTheSerialUp)
{
    useProvider({});
    ASSERT_TRUE(crltest::writeFile(stored(), crlOf(crltest::testCa(), {provider.get()})));
    EXPECT_TRUE(revocation->certificateInCRL(provider.get(), stored()));
    testcerts::X509Ptr other = crltest::providerCert({}, "999999");
    EXPECT_FALSE(revocation->certificateInCRL(other.get(), stored()));
    EXPECT_FALSE(revocation->certificateInCRL(provider.get(), root.file("missing.crl")));
    EXPECT_EQ(logged("[5] Unable to open " + root.file("missing.crl") + " for reading"), 1);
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
    server.serve(kCrlPath, crlOf(crltest::testCa()));
    useProvider({server.url(kCrlPath)});
    ASSERT_TRUE(crltest::writeFile(stored(), crlOf(crltest::testCa())));
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(server.hits(kCrlPath), GetParam().downloads);
}

INSTANTIATE_TEST_SUITE_P(Crl, SessionCrlRefresh, ::testing::ValuesIn(kRefreshCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SessionCrl, CrlWithoutNextUpdateIsFetchedEveryTime)
{
    relayclock::ScopedNow now(kDay1 + 60);
    testcerts::CrlSpec spec;
    spec.lastUpdate = kDay1;
    spec.withNextUpdate = false;
    server.serve(kCrlPath, crltest::testCa().makeCrlDer(spec));
    useProvider({server.url(kCrlPath)});
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(server.hits(kCrlPath), 2);
    EXPECT_EQ(sharedLog().countFresh("Unable to extract next update time from CRL"), 1);
}

TEST_F(SessionCrl, SecondAddressIsTriedWhenTheFirstGivesNothing)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    server.answerStatus(kCrlPath, 404);
    server.serve(kBackupPath, crlOf(crltest::testCa()));
    useProvider({server.url(kCrlPath), server.url(kBackupPath)});
    ASSERT_EQ(revocation->crlUrl2(), server.url(kBackupPath));
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(server.hits(kCrlPath), 1);
    EXPECT_EQ(server.hits(kBackupPath), 1);
    EXPECT_TRUE(crlCheckingOn());
}

TEST_F(SessionCrl, FileErrorOnTheFirstAddressStopsTheCheck)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    server.serve(kCrlPath, crlOf(crltest::testCa()));
    server.serve(kBackupPath, crlOf(crltest::testCa()));
    ASSERT_NO_FATAL_FAILURE(makeRevocation(root.file("missing-dir")));
    useProvider({server.url(kCrlPath), server.url(kBackupPath)});
    EXPECT_EQ(loadCrl(0), 1001u);
    EXPECT_EQ(context->errnum, ENOENT);
    EXPECT_EQ(server.hits(kBackupPath), 0);
}

// Nothing can be had: the submission is refused, while the handshake's own lookup (check-only)
// warns and accepts.
TEST_F(SessionCrl, NoCrlAnywhereRefusesTheSubmission)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    server.answerStatus(kCrlPath, 500);
    useProvider({server.url(kCrlPath)});
    EXPECT_EQ(loadCrl(0), 1001u);
    EXPECT_EQ(logged("[5] Could not load the CRL file " + stored()), 1);
    EXPECT_FALSE(crlCheckingOn());
    EXPECT_EQ(server.hits(kCrlPath), 1);

    EXPECT_EQ(loadCrl(1), 0u);
    EXPECT_EQ(logged("[5] No valid CRL available from " + server.url(kCrlPath) +
                     ", certificate revocation not checked"),
              1);
}

TEST_F(SessionCrl, CertificateWithoutDistributionPointIsRefused)
{
    useProvider({});
    EXPECT_EQ(loadCrl(0), 1001u);
    EXPECT_EQ(sharedLog().countFresh("Could not load the CRL file"), 1);
    EXPECT_FALSE(crlCheckingOn());
}

struct UntrustedCase {
    const char* name;
    std::string (*crl)(X509* provider);
};

const UntrustedCase kUntrustedCases[] = {
    {"root_crl", [](X509* p) { return crlOf(crltest::rootCa(), {p}); }},
    {"same_name_other_key", [](X509* p) { return crlOf(crltest::otherCa(), {p}); }},
    {"altered_signature", [](X509* p) {
         std::string der = crlOf(crltest::testCa(), {p});
         der.back() = static_cast<char>(der.back() ^ 0x01);
         return der;
     }},
};

class SessionUntrustedCrl : public SessionCrl, public ::testing::WithParamInterface<UntrustedCase> {};

// A stored CRL that is not the issuer's signed list is downloaded again; a served one is not used,
// whatever it lists.
TEST_P(SessionUntrustedCrl, IsNeverUsed)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    useProvider({server.url(kCrlPath)});
    const std::string bad = GetParam().crl(provider.get());
    ASSERT_TRUE(crltest::writeFile(stored(), bad));
    server.serve(kCrlPath, crlOf(crltest::testCa()));
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(server.hits(kCrlPath), 1);
    EXPECT_TRUE(crlCheckingOn());

    server.serve(kCrlPath, bad);
    ASSERT_TRUE(crltest::writeFile(stored(), bad));
    EXPECT_EQ(loadCrl(1), 0u);
    EXPECT_EQ(logged("[5] Found certificate in CRL, submission will not be attempted"), 0);
}

INSTANTIATE_TEST_SUITE_P(Crl, SessionUntrustedCrl, ::testing::ValuesIn(kUntrustedCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SessionCrl, AddressCannotNameAnotherFile)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    server.serve("/pki/vivaz.cfg", crlOf(crltest::testCa()));
    ASSERT_TRUE(crltest::writeFile(root.file("vivaz.cfg"), "[Main]\n"));
    useProvider({server.url("/pki/vivaz.cfg")});
    EXPECT_EQ(loadCrl(0), 0u);
    EXPECT_EQ(crltest::readFile(root.file("vivaz.cfg")), "[Main]\n");
    EXPECT_EQ(server.hits("/pki/vivaz.cfg"), 1);
}

// --- the verification callback --------------------------------------------------------------------

CSoapRevocation* gVerifying = nullptr;  // the revocation a verification below runs for (one thread)

int verifyThroughSession(int ok, X509_STORE_CTX* ctx)
{
    return gVerifying->verifyPeer(ok, ctx, true);
}

using StoreCtxPtr = openssl::X509StoreCtxPtr;

class VerifyCallback : public SessionCrl {
protected:
    // A verification context on the session's trust store standing at cert with error.
    StoreCtxPtr failingAt(X509* cert, int error)
    {
        StoreCtxPtr ctx(X509_STORE_CTX_new());
        EXPECT_EQ(X509_STORE_CTX_init(ctx.get(), trustStore(), cert, nullptr), 1);
        X509_STORE_CTX_set_current_cert(ctx.get(), cert);
        X509_STORE_CTX_set_error(ctx.get(), error);
        return ctx;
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
};

TEST_F(VerifyCallback, VerifiedCertificatePassesUnchanged)
{
    StoreCtxPtr ctx = failingAt(crltest::testCa().certificate(), X509_V_OK);
    EXPECT_EQ(revocation->verifyPeer(1, ctx.get(), true), 1);
}

TEST_F(VerifyCallback, VerificationOffAcceptsAnyFailure)
{
    testcerts::X509Ptr stranger = crltest::providerCert({});
    StoreCtxPtr ctx = failingAt(stranger.get(), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    context->error = SOAP_SSL_ERROR;
    EXPECT_EQ(revocation->verifyPeer(0, ctx.get(), false), 1);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), X509_V_OK);
    EXPECT_EQ(context->error, SOAP_OK);
}

TEST_F(VerifyCallback, OtherFailureIsRejectedAndLogged)
{
    testcerts::CertSpec spec;
    spec.subject = {{"CN", "insurer.example"}};
    testcerts::X509Ptr cert = crltest::testCa().makeCertificate(spec);
    StoreCtxPtr ctx = failingAt(cert.get(), X509_V_ERR_CERT_HAS_EXPIRED);
    EXPECT_EQ(revocation->verifyPeer(0, ctx.get(), true), 0);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), X509_V_ERR_CERT_HAS_EXPIRED);
    EXPECT_EQ(logged("[5] SSL verify error or warning with certificate at depth 0: certificate has expired"), 1);
    EXPECT_EQ(logged("[5]   Certificate issuer: /CN=CanDentAssocTestCA"), 1);
    EXPECT_EQ(logged("[5]   Certificate subject: /CN=insurer.example"), 1);
}

struct CriticalCase {
    const char* name;
    X509* (*cert)(testcerts::X509Ptr& keep);
    int expected;
};

const CriticalCase kCriticalCases[] = {
    // The network's root as loaded from the CA store.
    {"trust_anchor", [](testcerts::X509Ptr&) { return crltest::rootCa().certificate(); }, 1},
    // Same name, self-signed, but not the root the trust store holds.
    {"impostor_root", [](testcerts::X509Ptr&) {
         static testcerts::TestCA impostor("CanDentAssocROOTCA");
         return impostor.certificate(); }, 0},
    // Names the root in its subject (and its issuer is the root) but is no trust anchor.
    {"leaf_naming_the_root", [](testcerts::X509Ptr& keep) {
         testcerts::CertSpec spec;
         spec.subject = {{"CN", "CanDentAssocROOTCA services"}};
         keep = crltest::rootCa().makeCertificate(spec);
         return keep.get(); }, 0},
    {"other_ca", [](testcerts::X509Ptr&) { return crltest::testCa().certificate(); }, 0},
};

class RootCriticalExtension : public VerifyCallback, public ::testing::WithParamInterface<CriticalCase> {};

TEST_P(RootCriticalExtension, ToleratedOnlyOnTheTrustAnchor)
{
    testcerts::X509Ptr keep;
    X509* cert = GetParam().cert(keep);
    ASSERT_TRUE(cert);
    StoreCtxPtr ctx = failingAt(cert, X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION);
    EXPECT_EQ(revocation->verifyPeer(0, ctx.get(), true), GetParam().expected);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()),
              GetParam().expected ? X509_V_OK : X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION);
}

INSTANTIATE_TEST_SUITE_P(Crl, RootCriticalExtension, ::testing::ValuesIn(kCriticalCases),
                         [](const auto& i) { return std::string(i.param.name); });

// With CRL checking on and no CRL of the insurer's CA in the store, the callback lets the certificate
// through without a download and without touching the session's CRL addresses: the check follows
// after the handshake (checkInsurerCrl), where it may wait.
TEST_F(VerifyCallback, MissingCrlIsLeftForAfterTheHandshake)
{
    relayclock::ScopedNow now(kDay1 + 3600);
    revocation->useProvider(1, "", "");
    testcerts::CertSpec spec;
    spec.subject = {{"CN", "insurer.example"}};
    spec.crlPoints = {{server.url(kCrlPath)}};
    testcerts::X509Ptr insurer = crltest::testCa().makeCertificate(spec);
    server.serve(kCrlPath, crlOf(crltest::testCa(), {insurer.get()}));
    EXPECT_TRUE(verifyWithCrlCheck(insurer.get()));
    EXPECT_EQ(server.hits(kCrlPath), 0);
    EXPECT_EQ(revocation->crlUrl1(), "");
}

}  // namespace
