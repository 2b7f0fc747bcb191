// tests/driver/soapsession/tls_test.cpp -- TLS of the SOAP session: the insurer's certificate checked
// against the trust store and the endpoint's host, verification switched off per destination, several
// sessions handshaking at once with different settings, the verification trampoline, the key-password
// callback, and the proxy settings through a CONNECT proxy.
#include "soap_session_env.h"
#include "support/fixture_dir.h"

#include "driver/keystore/sslidentity.h"
#include "driver/soap/binding.h"
#include "support/connect_proxy.h"

#include <openssl/ssl.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using soapenv::OfficeSession;
using soapenv::Pki;
using soapenv::sharedLog;

constexpr const char* kRequest = "v4/01_shortest.txt";
constexpr const char* kVerificationOff = "TLS verification of the insurer's certificate is switched off";

struct PeerCase {
    const char* name;
    bool wrongHost;       // the insurer's certificate names another host
    bool untrustedCa;     // the destination trusts another CA
    const char* verify;   // sslVerify of the destination; null: not set
    bool accepted;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

const PeerCase kPeers[] = {
    {"trusted_and_named", false, false, nullptr, true},
    {"host_not_named", true, false, nullptr, false},
    {"untrusted_ca", false, true, nullptr, false},
    {"host_not_named_verification_off", true, false, "0", true},
    {"untrusted_ca_verification_off", false, true, "0", true},
    {"any_other_value_keeps_verification", false, true, "no", false},
};

class PeerCheck : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerCheck, InsurerCertificateIsCheckedUnlessSwitchedOff)
{
    const PeerCase& c = GetParam();
    const Pki& pki = Pki::get();
    soaptest::InsurerOptions options;
    if (c.wrongHost) {
        options.certFile = pki.wrongHost.certFile;
        options.keyFile = pki.wrongHost.keyFile;
    }
    startInsurer(options);
    if (c.untrustedCa) cfg.setValue(soapenv::kSection, "CACertificateFile", pki.otherCaFile);
    if (c.verify) cfg.setValue(soapenv::kSection, "sslVerify", c.verify);
    cfg.setValue(soapenv::kSection, "MaxRetries", "0");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    const unsigned long status = submit(*session);
    if (c.accepted) {
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(insurer->received().size(), 1u);
    } else {
        EXPECT_EQ(status, 1045u);
        EXPECT_TRUE(insurer->received().empty());
    }
    const bool off = c.verify != nullptr && std::string(c.verify) == "0";
    EXPECT_EQ(sharedLog().countFresh(kVerificationOff), off ? 1 : 0);
    if (off) {
        EXPECT_NE(sharedLog().fresh().find("SSL verification disabled"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(SoapSession, PeerCheck, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

using PeerCheckWarning = soapenv::SoapSessionTest;

// The warning comes with every context set up without verification: each attempt of each request.
TEST_F(PeerCheckWarning, RepeatedForEveryAttempt)
{
    startInsurer();
    insurer->pushReply(soaptest::ScriptedReply::status(503));
    cfg.setValue(soapenv::kSection, "sslVerify", "0");
    cfg.setValue(soapenv::kSection, "MaxRetries", "2");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    submit(*session);
    EXPECT_EQ(sharedLog().countFresh(kVerificationOff), 3);
}

// Sessions of several destinations handshake at once, each with its own verification setting; each
// outcome follows its own session's setting, never another's.
TEST_F(PeerCheckWarning, ConcurrentSessionsKeepTheirOwnVerification)
{
    const Pki& pki = Pki::get();
    startInsurer();
    constexpr int kSessions = 6;
    for (int i = 0; i < kSessions; ++i) {
        const std::string section = "Destination d" + std::to_string(i);
        cfg.setValue(section.c_str(), "endPoint", insurer->endpoint());
        cfg.setValue(section.c_str(), "CertificateFile", pki.providerA);
        cfg.setValue(section.c_str(), "MaxRetries", "0");
        // 0: trusted CA; 1: untrusted CA, verification on; 2: untrusted CA, verification off.
        cfg.setValue(section.c_str(), "CACertificateFile", i % 3 == 0 ? pki.caFile : pki.otherCaFile);
        if (i % 3 == 2) cfg.setValue(section.c_str(), "sslVerify", "0");
    }
    std::vector<std::unique_ptr<OfficeSession>> offices;
    std::vector<std::unique_ptr<CVivazSoapServerSession>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        offices.push_back(std::make_unique<OfficeSession>(&cfg, fixtures::readCdanet(kRequest)));
        const std::string id = "d" + std::to_string(i);
        sessions.push_back(std::make_unique<CVivazSoapServerSession>(id, 10 + i, sharedLog().logger(), &cfg,
                                                                      ("Destination " + id).c_str()));
        sessions.back()->setClient(offices.back().get());
        ASSERT_EQ(sessions.back()->configure(), 0u);
        ASSERT_EQ(sessions.back()->generateRequestMsg(), 0u);
    }
    std::vector<unsigned long> status(kSessions, 99);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < kSessions; ++i)
            threads.emplace_back([&, i] { status[i] = sessions[i]->sendRequestMsg(); });
        for (auto& t : threads) t.join();
        for (int i = 0; i < kSessions; ++i) EXPECT_EQ(status[i], i % 3 == 1 ? 1045u : 0u) << "session " << i;
    }
}

// The trampoline reaches the session that made the connection being verified, whichever TLS context
// the connection comes from (identities share theirs); a session's connection is its context's and
// goes with the attempt or the session, so it never leads to a session that is gone.
TEST_F(PeerCheckWarning, TrampolineReachesTheSessionOfTheConnection)
{
    startInsurer();
    cfg.setValue("Destination off", "endPoint", insurer->endpoint());
    cfg.setValue("Destination off", "sslVerify", "0");
    cfg.setValue("Destination on", "endPoint", insurer->endpoint());
    for (const char* section : {"Destination off", "Destination on"}) {
        cfg.setValue(section, "CertificateFile", Pki::get().providerA);
        cfg.setValue(section, "CACertificateFile", Pki::get().caFile);
    }
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto off = std::make_unique<CVivazSoapServerSession>("off", 21, sharedLog().logger(), &cfg, "Destination off");
    auto on = std::make_unique<CVivazSoapServerSession>("on", 22, sharedLog().logger(), &cfg, "Destination on");
    for (auto* s : {off.get(), on.get()}) {
        s->setClient(&office);
        ASSERT_EQ(s->configure(), 0u);
        ASSERT_EQ(s->configureSoap(), 0u);
        ASSERT_NE(s->soapContext()->ctx, nullptr);
    }
    // A connection of ctx made by session (none: by no session), whose certificate check failed (ok 0)
    // as OpenSSL runs it inside a handshake.
    auto connection = [](SSL_CTX* ctx, CVivazSoapServerSession* session) {
        SSL* ssl = SSL_new(ctx);
        if (session != nullptr) session->bindConnection(ssl);
        return ssl;
    };
    auto verdict = [](SSL* ssl) {
        X509_STORE_CTX* store = X509_STORE_CTX_new();
        X509_STORE_CTX_init(store, SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)), nullptr, nullptr);
        X509_STORE_CTX_set_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx(), ssl);
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
        const int result = sslVerifyCbFunction(0, store);
        X509_STORE_CTX_free(store);
        SSL_free(ssl);
        return result;
    };
    SSL_CTX* offContext = off->soapContext()->ctx;
    SSL_CTX* onContext = on->soapContext()->ctx;
    EXPECT_EQ(verdict(connection(offContext, off.get())), 1);
    EXPECT_EQ(verdict(connection(offContext, on.get())), 0);
    EXPECT_EQ(verdict(connection(onContext, off.get())), 1);
    EXPECT_EQ(verdict(connection(onContext, on.get())), 0);
    EXPECT_EQ(verdict(connection(offContext, nullptr)), 0) << "a connection of no session: OpenSSL's result stands";

    // The context's connection is released with the attempt...
    on->soapContext()->ssl = connection(onContext, on.get());
    on->cleanupSoap();
    EXPECT_EQ(on->soapContext()->ssl, nullptr);
    // ...and one left after the last attempt with the session's context (the sanitizer build
    // reports it as leaked otherwise).
    off->soapContext()->ssl = connection(offContext, off.get());
    off.reset();
}

struct PasswordCase {
    const char* name;
    const char* password;
    int size;
    int result;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

const PasswordCase kPasswords[] = {
    {"fits", "secret", 16, 6},
    {"exactly_fits_with_terminator", "secret", 7, 6},
    {"one_short", "secret", 6, 0},
    {"empty", "", 4, 0},
};

class KeyPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(KeyPassword, CopiedOnlyWhenItFits)
{
    const PasswordCase& c = GetParam();
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(keystore::passwordCallback(buffer, c.size, 0, const_cast<char*>(c.password)), c.result);
    if (c.result > 0) {
        EXPECT_STREQ(buffer, c.password);
    }
    EXPECT_EQ(buffer[c.size], 'x');  // never past the caller's buffer
}

INSTANTIATE_TEST_SUITE_P(SoapSession, KeyPassword, ::testing::ValuesIn(kPasswords),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PeerCheckWarning, EncryptedPrivateKeyNeedsItsPassword)
{
    const Pki& pki = Pki::get();
    testcerts::CertRequest request;
    request.commonName = "Provider Locked";
    request.keyPassword = "unlock-me";
    testcerts::TestCA lockedCa("Locked Test CA");
    const testcerts::IssuedFiles files = lockedCa.issue(pki.dir.path(), "locked", request);
    const std::string combined = pki.dir.file("locked.pem");
    std::ofstream(combined) << Pki::read(files.certFile) << Pki::read(files.keyFile);
    startInsurer(soaptest::InsurerOptions{});
    cfg.setValue(soapenv::kSection, "CertificateFile", combined);
    cfg.setValue(soapenv::kSection, "CertificateKeyPassword", "wrong");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_EQ(session->configureSoap(), 1001u);
    cfg.setValue(soapenv::kSection, "CertificateKeyPassword", "unlock-me");
    EXPECT_EQ(session->configureSoap(), 0u);
}

// --- proxy ---------------------------------------------------------------------------------------------

class Proxy : public soapenv::SoapSessionTest {
protected:
    void SetUp() override
    {
        SoapSessionTest::SetUp();
        ASSERT_TRUE(proxy.start());
        cfg.setValue("Main", "ProxyServer", "127.0.0.1");
        cfg.setValue("Main", "ProxyPort", proxy.port());
    }
    proxytest::ConnectProxy proxy;
};

TEST_F(Proxy, TunnelsToTheInsurerWithCredentials)
{
    cfg.setValue("Main", "ProxyUserId", "relay");
    cfg.setValue("Main", "ProxyPassword", "Pr0xy-unique-pw");
    startInsurer();
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    ASSERT_EQ(submit(*session), 0u);
    EXPECT_EQ(insurer->received().size(), 1u);
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "127.0.0.1:" + std::to_string(insurer->port()));
    // "relay:Pr0xy-unique-pw" in Base64.
    const std::string credentials = "cmVsYXk6UHIweHktdW5pcXVlLXB3";
    EXPECT_EQ(requests[0].proxyAuthorization, "Basic " + credentials);
    EXPECT_EQ(sharedLog().fresh().find(credentials), std::string::npos);
    EXPECT_EQ(sharedLog().fresh().find("Pr0xy-unique-pw"), std::string::npos);
}

TEST_F(Proxy, NoCredentialsWithoutUser)
{
    cfg.setValue("Main", "ProxyPassword", "unused");
    startInsurer();
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    ASSERT_EQ(submit(*session), 0u);
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].proxyAuthorization, "");
}

}  // namespace
