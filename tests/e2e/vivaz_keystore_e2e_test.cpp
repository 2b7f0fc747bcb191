// tests/e2e/vivaz_keystore_e2e_test.cpp -- the built vivaz program in key-store mode: Java key stores
// made with keytool hold the provider's and the REST listener's keys and the trusted CAs, the
// provider certificate names a revocation list served on 127.0.0.1, offices post over HTTPS. Also:
// distribution points that stall, drip or flood while the daemon stops, and an insurer whose
// certificate's CA has no CRL in the trust store.
#include "e2e_claims.h"
#include "support/daemon_under_test.h"
#include "support/http_file_server.h"
#include "support/keystore_maker.h"
#include "support/loopback.h"
#include "support/program_objects.h"
#include "support/required_tool.h"
#include "support/test_certs.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <future>
#include <thread>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using daemontest::CDaemonUnderTest;
using namespace keystoretest;

const char kStorePassword[] = "e2e-store-pass";
const char kCrlPath[] = "/pki/issuing.crl";
const char kRootCrlPath[] = "/pki/root.crl";

// A DER CRL of ca listing revoked, valid from a day ago for a week (so never due for a refresh).
std::string makeCrl(const TestIdentity& ca, const std::vector<X509*>& revoked)
{
    X509_CRL* crl = X509_CRL_new();
    const time_t now = std::time(nullptr);
    ASN1_TIME* last = ASN1_TIME_adj(nullptr, now, -1, 0);
    ASN1_TIME* next = ASN1_TIME_adj(nullptr, now, 7, 0);
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca.cert.get()));
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (X509* cert : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(cert));
        X509_REVOKED_set_revocationDate(entry, last);
        X509_CRL_add0_revoked(crl, entry);
    }
    X509_CRL_sort(crl);
    std::string der;
    if (X509_CRL_sign(crl, ca.key.get(), EVP_sha256()) > 0) {
        unsigned char* out = nullptr;
        const int length = i2d_X509_CRL(crl, &out);
        if (length > 0) der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
        OPENSSL_free(out);
    }
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    return der;
}

// Made once per program (keytool starts a JVM): the network-like PKI, the provider of the fixture
// claims (provider 123456789, office 0001) whose certificate names the CRL server, the listener's
// and the insurer's identities, both key stores and the CRLs with and without the provider.
struct Stores {
    testcerts::TempDir dir;
    httptest::HttpFileServer crlServer;
    std::string error;
    std::string cleanCrl;
    std::string revokingCrl;
    std::string rootCrl;             // the root's CRL, clean
    std::string rootRevokingInsurer; // the root's CRL listing the "rootinsurer" certificate

    Stores()
    {
        if (!keytoolAvailable()) {
            error = "keytool is not available";
            return;
        }
        TestPki pki = makePki();
        CertSpec providerCert = providerSpec("123456789", "0001", "Dr Office");
        providerCert.crlUrls = {crlServer.url(kCrlPath)};
        TestIdentity provider = makeIdentity(providerCert, &pki.testCa);
        CertSpec listenerCert;
        listenerCert.subject = {{"CN", "CDA Network Security"}};
        listenerCert.subjectAltName = "IP:127.0.0.1,DNS:localhost";
        TestIdentity listener = makeIdentity(listenerCert, &pki.testCa);
        CertSpec insurerCert;
        insurerCert.subject = {{"CN", "127.0.0.1"}};
        insurerCert.subjectAltName = "IP:127.0.0.1,DNS:localhost";
        TestIdentity insurer = makeIdentity(insurerCert, &pki.testCa);
        // Issued by the root, whose CRL the provider's identity does not bring: the handshake cannot
        // check its revocation.
        CertSpec rootInsurerCert = insurerCert;
        rootInsurerCert.crlUrls = {crlServer.url(kRootCrlPath)};
        TestIdentity rootInsurer = makeIdentity(rootInsurerCert, &pki.root);

        KeyStoreMaker keys;
        keys.addPrivateKey("office", provider, {pki.testCa.cert.get(), pki.root.cert.get()})
            .addPrivateKey("listener", listener, {pki.testCa.cert.get(), pki.root.cert.get()});
        error = keys.writeStore(dir.file("providerkeys"), kStorePassword);
        KeyStoreMaker cas;
        cas.addTrustedCert("root", pki.root.cert.get()).addTrustedCert("testca", pki.testCa.cert.get());
        // The daemon opens the CA store without a password and without its integrity check.
        if (error.empty()) error = cas.writeStore(dir.file("cacerts"), "changeit");
        if (error.empty() &&
            !(writeIdentity(dir.path(), "insurer", insurer) && writeIdentity(dir.path(), "rootinsurer", rootInsurer) &&
              writeIdentity(dir.path(), "testca", pki.testCa) && writeIdentity(dir.path(), "root", pki.root)))
            error = "cannot write the insurer's identity";
        if (error.empty() && !writeFileBytes(dir.file("clientcas.pem"), readFileBytes(dir.file("testca.crt.pem")) +
                                                                            readFileBytes(dir.file("root.crt.pem"))))
            error = "cannot write clientcas.pem";
        cleanCrl = makeCrl(pki.testCa, {});
        revokingCrl = makeCrl(pki.testCa, {provider.cert.get()});
        rootCrl = makeCrl(pki.root, {});
        rootRevokingInsurer = makeCrl(pki.root, {rootInsurer.cert.get()});
        if (error.empty() && (cleanCrl.empty() || revokingCrl.empty())) error = "cannot make the CRLs";
    }

    // Destroyed after the program's last test: the CRL server's threads end before the program does.
    static Stores& get()
    {
        return programobjects::one<Stores>([] { return std::make_unique<Stores>(); });
    }
};

class VivazKeyStores : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TOOL("keytool"); }

    void start(const std::string& crl, const std::string& insurerStem = "insurer",
               const std::string& destinationLines = "")
    {
        Stores& stores = Stores::get();
        ASSERT_EQ(stores.error, "");
        if (!crl.empty()) stores.crlServer.serve(kCrlPath, crl);
        crlHitsBefore = stores.crlServer.hits(kCrlPath);

        soaptest::InsurerOptions options;
        options.certFile = stores.dir.file(insurerStem + ".crt.pem");
        options.keyFile = stores.dir.file(insurerStem + ".key.pem");
        options.clientCaFile = stores.dir.file("clientcas.pem");
        insurer = std::make_unique<soaptest::TestInsurer>(options);
        ASSERT_TRUE(insurer->start()) << insurer->error();

        daemon.writeConfig("LogDir=" + daemon.root() + "\nLogLevel=5\nReadWriteTimeout=10\nConnectTimeout=5\n" +
                           "[Main]\nForeground=1\nRootDir=" + daemon.root() + "\nSleepSeconds=1\n" +
                           "KeyStoreFile=" + stores.dir.file("providerkeys") + "\nKeyStorePassword=" + kStorePassword +
                           "\nCaKeyStoreFile=" + stores.dir.file("cacerts") + "\n" +
                           "[Listener]\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\n" +
                           "[Destination ins1]\nendPoint=" + insurer->endpoint() +
                           "\nPayload=cdanet4\nPrefix=AB%V\nIdleTime=30\n"
                           // Providers beginning with 999 would use PEM files; this one uses the stores.
                           "CertificateFileProviderPrefixes=999\n" +
                           destinationLines);
        e2e::startDaemon(daemon, port);
    }

    void TearDown() override
    {
        if (insurer) e2e::stopBoth(daemon, *insurer, HasFailure());
    }

    int crlDownloads() { return Stores::get().crlServer.hits(kCrlPath) - crlHitsBefore; }

    CDaemonUnderTest daemon{VIVAZ_BINARY};
    unsigned short port = loopback::closedPort();
    std::unique_ptr<soaptest::TestInsurer> insurer;
    int crlHitsBefore = 0;
};

TEST_F(VivazKeyStores, HttpsClaimsGoOutWithTheDigitalIdAndOneRevocationList)
{
    start(Stores::get().cleanCrl);
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", e2e::answerV4Utf8("000123")));
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", e2e::answerV4Utf8("000124")));

    const std::string first = e2e::outputOf(e2e::postClaim("https", port, "ins1", e2e::claimV2("000123")));
    ASSERT_EQ(first.substr(0, 7), "123,0,,") << first;
    EXPECT_EQ(first.substr(7 + 18, 2), "02") << "the answer speaks the office's version";
    EXPECT_NE(first.find("R\xC3\x89SEAU"), std::string::npos) << "É arrives intact: " << first;
    ASSERT_EQ(insurer->received().size(), 1u);
    EXPECT_EQ(insurer->received()[0].format, "CDANET4");
    EXPECT_EQ(insurer->received()[0].value.substr(0, 3), "AB4");
    EXPECT_EQ(crlDownloads(), 1);

    const std::string second = e2e::outputOf(e2e::postClaim("https", port, "ins1", e2e::claimV2("000124")));
    EXPECT_EQ(second.substr(0, 7), "124,0,,") << second;
    EXPECT_EQ(insurer->received().size(), 2u);
    EXPECT_EQ(crlDownloads(), 1) << "the stored revocation list serves the second claim";
}

TEST_F(VivazKeyStores, RevokedProviderIsRefusedBeforeAnyConnection)
{
    start(Stores::get().revokingCrl);

    const std::string output = e2e::outputOf(e2e::postClaim("https", port, "ins1", e2e::claimV2("000009")));

    EXPECT_EQ(output, "9,1001,,");
    EXPECT_TRUE(insurer->received().empty()) << "the insurer never hears of the claim";
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"),
                                   "Found certificate in CRL, submission will not be attempted"));
}

// The CA revokes the provider between two claims: the second is refused before any connection,
// although the provider's identity was built (and used) for the first.
TEST_F(VivazKeyStores, RevocationBetweenTwoClaimsRefusesTheSecond)
{
    start(Stores::get().cleanCrl);
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", e2e::answerV4Utf8("000123")));
    const std::string first = e2e::outputOf(e2e::postClaim("https", port, "ins1", e2e::claimV2("000123")));
    ASSERT_EQ(first.substr(0, 7), "123,0,,") << first;

    // A fresh list that names the provider takes the stored one's place, as a download would.
    const std::string stored = daemon.root() + "/issuing.crl";
    ASSERT_TRUE(writeFileBytes(stored + ".new", Stores::get().revokingCrl));
    ASSERT_EQ(std::rename((stored + ".new").c_str(), stored.c_str()), 0);

    const std::string second = e2e::outputOf(e2e::postClaim("https", port, "ins1", e2e::claimV2("000124")));
    EXPECT_EQ(second, "124,1001,,");
    EXPECT_EQ(insurer->requestCount(), 1u) << "the insurer never hears of the second claim";
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"),
                                   "Found certificate in CRL, submission will not be attempted"));
}

// A claim without a provider number names no provider: no key-store identity is chosen for it (a
// bare OID prefix would match every certificate), and it is answered as failed without reaching the
// insurer.
TEST_F(VivazKeyStores, ClaimWithoutProviderNumberReachesNoInsurer)
{
    start(Stores::get().cleanCrl);
    std::string claim = e2e::claimV2("000125");
    claim.replace(claim.find("1234567890001"), 13, "         0001");

    const std::string output = e2e::outputOf(e2e::postClaim("https", port, "ins1", claim));

    EXPECT_EQ(output, "125,1001,,");
    EXPECT_EQ(insurer->requestCount(), 0u);
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), "no provider number in the request"));
}

// --- the insurer's certificate, whose CA's CRL the trust store lacks --------------------------------

// The handshake lets the certificate through; its CRL, fetched after the handshake and before any byte
// of the claim, lists it: the connection is dropped and the claim refused.
TEST_F(VivazKeyStores, InsurerListedInItsCasCrlIsRefusedAfterTheHandshake)
{
    Stores::get().crlServer.serve(kRootCrlPath, Stores::get().rootRevokingInsurer);
    start(Stores::get().cleanCrl, "rootinsurer");

    const std::string output = e2e::outputOf(e2e::postClaim("https", port, "ins1", e2e::claimV2("000126")));

    EXPECT_EQ(output.substr(0, 8), "126,1001") << output;
    EXPECT_EQ(insurer->requestCount(), 0u) << "the insurer never hears of the claim";
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"),
                                   "Found certificate in CRL, submission will not be attempted"));
    EXPECT_TRUE(
        daemon.waitForText(daemon.file("vivaz_rest.log"),
                           "SSL verify error or warning with certificate at depth 0: unable to get certificate CRL"));
}

// No CRL to be had for the insurer's certificate: warned of, and the claim goes out as before.
TEST_F(VivazKeyStores, InsurerWithoutReachableCrlIsAcceptedWithAWarning)
{
    Stores::get().crlServer.answerStatus(kRootCrlPath, 404);
    start(Stores::get().cleanCrl, "rootinsurer");
    insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", e2e::answerV4Utf8("000127")));

    const std::string output = e2e::outputOf(e2e::postClaim("https", port, "ins1", e2e::claimV2("000127")));

    EXPECT_EQ(output.substr(0, 7), "127,0,,") << output;
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), "No valid CRL available from " +
                                                                      Stores::get().crlServer.url(kRootCrlPath) +
                                                                      ", certificate revocation not checked"));
}

// --- the daemon's stop while the provider's CRL is being downloaded ------------------------------------

struct StallingPoint {
    const char* name;
    void (*setUp)(httptest::HttpFileServer& server);
    const char* why;   // the log line that ends the download
    const char* orWhy; // or this one, when either bound may come first
};

const char kStopped[] = "CRL download ended: the daemon is stopping";

const StallingPoint kStallingPoints[] = {
    {"accepts_and_never_answers", [](httptest::HttpFileServer& s) { s.stall(kCrlPath); }, kStopped, kStopped},
    {"drips", [](httptest::HttpFileServer& s) { s.drip(kCrlPath); }, kStopped, kStopped},
    // The default size limit is reached within milliseconds on loopback: before or after the stop.
    {"sends_100_MB", [](httptest::HttpFileServer& s) { s.flood(kCrlPath, 100LL * 1024 * 1024); },
     "CRL refused: larger than 4194304 bytes (MaxCrlSize)", kStopped},
};

class VivazStopDuringCrlDownload : public VivazKeyStores, public ::testing::WithParamInterface<StallingPoint> {};

// No CRL is stored yet, so the claim waits for the download; SIGTERM comes during that wait. The
// download ends at the stop, the claim is answered as failed within the stop's grace, the daemon
// ends within its bounded stop, and nothing half-written stays beside the stored CRLs.
TEST_P(VivazStopDuringCrlDownload, ClaimIsAnsweredAndTheDaemonEnds)
{
    using Clock = std::chrono::steady_clock;
    GetParam().setUp(Stores::get().crlServer);
    // The configuration's time-outs (10 s) are far beyond the test's wait: only the stop (or the size
    // limit) can end the download in time.
    start("", "insurer");
    if (HasFatalFailure() || IsSkipped()) return;

    std::future<std::string> answer = std::async(std::launch::async, [this] {
        return e2e::postClaim("https", port, "ins1", e2e::claimV2("000128"));
    });
    const Clock::time_point waitStart = Clock::now();
    while (crlDownloads() == 0 && Clock::now() - waitStart < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(crlDownloads(), 0) << "the daemon never asked for the CRL";

    const Clock::time_point stop = Clock::now();
    daemon.signal(SIGTERM);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string output = e2e::outputOf(answer.get());
    const auto answeredMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop).count();
    const int status = daemon.waitForExit(15000);
    const auto exitMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop).count();
    std::cout << "[ FIGURES  ] " << GetParam().name << ": answer \"" << output << "\" " << answeredMs
              << " ms after SIGTERM, exit status " << status << " " << exitMs << " ms after SIGTERM\n";

    EXPECT_EQ(output, "128,1001,,");
    EXPECT_LT(answeredMs, 4000) << "answered within the stop's grace";
    EXPECT_EQ(status, 0);
    EXPECT_LT(exitMs, 10000) << "the daemon's bounded stop";
    EXPECT_EQ(insurer->requestCount(), 0u);
    const std::string log = CDaemonUnderTest::read(daemon.file("vivaz_rest.log"));
    EXPECT_TRUE(log.find(GetParam().why) != std::string::npos || log.find(GetParam().orWhy) != std::string::npos);
    std::vector<std::string> crlFiles;
    if (DIR* d = ::opendir(daemon.root().c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).find(".crl") != std::string::npos) crlFiles.push_back(e->d_name);
        ::closedir(d);
    }
    EXPECT_TRUE(crlFiles.empty()) << ::testing::PrintToString(crlFiles);
}

// The provider's CRL is fetched inside the attempt's budget (ConnectTimeout + 2 x ReadWriteTimeout of
// the destination: 3 s), not before it under the global ReadWriteTimeout (10 s) of the download.
TEST_F(VivazKeyStores, StalledCrlDownloadEndsWithTheAttemptsBudget)
{
    using Clock = std::chrono::steady_clock;
    Stores::get().crlServer.stall(kCrlPath);
    start("", "insurer", "ConnectTimeout=1\nReadWriteTimeout=1\n");
    if (HasFatalFailure() || IsSkipped()) return;

    const Clock::time_point posted = Clock::now();
    const std::string output = e2e::outputOf(e2e::postClaim("https", port, "ins1", e2e::claimV2("000129")));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted).count();

    EXPECT_EQ(output, "129,1001,,");
    EXPECT_GE(tookMs, 2500);
    EXPECT_LT(tookMs, 6000);
    EXPECT_EQ(insurer->requestCount(), 0u);
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), "Failure downloading CRL from"));
}

INSTANTIATE_TEST_SUITE_P(Crl, VivazStopDuringCrlDownload, ::testing::ValuesIn(kStallingPoints),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
