// tests/driver/soapsession/tls_test.cpp -- TLS of the SOAP session: the insurer's certificate checked
// against the trust store and the endpoint's host, verification switched off per destination, several
// sessions handshaking at once with different settings, the verification trampoline, the session's
// judgement of insurer chains (the network root's critical extension, refused certificates logged),
// the key-password callback, and the proxy settings through a CONNECT proxy.
#include "soap_session_env.h"
#include "support/fixture_dir.h"

#include "driver/keystore/sslidentity.h"
#include "driver/soap/binding.h"
#include "driver/soapsession/soaphooks.h"
#include "relay/ssl/sslptr.h"
#include "support/connect_proxy.h"
#include "support/keystore_maker.h"
#include "support/program_objects.h"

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
    bool wrongHost;     // the insurer's certificate names another host
    bool untrustedCa;   // the destination trusts another CA
    const char* verify; // sslVerify of the destination; null: not set
    bool accepted;
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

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

// The TLS versions towards an insurer: 1.2 or newer unless the destination, or [Main] for all of them,
// allows an older one (the listener's setting names and value names).
struct VersionCase {
    const char* name;
    int insurerSpeaksUpTo;   // the newest version the insurer speaks
    const char* destination; // "key=value" in the destination's section; null: none
    const char* main;        // "key=value" in [Main]; null: none
    bool accepted;
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

const VersionCase kVersions[] = {
    {"tls11_insurer_refused_by_default", TLS1_1_VERSION, nullptr, nullptr, false},
    {"tls10_insurer_refused_by_default", TLS1_VERSION, nullptr, nullptr, false},
    {"tls11_insurer_allowed_by_its_destination", TLS1_1_VERSION, "SslMinProtocolVersion=TLSv1.1", nullptr, true},
    {"tls10_insurer_allowed_through_main", TLS1_VERSION, nullptr, "SslMinProtocolVersion=TLSv1", true},
    {"destination_wins_over_main", TLS1_1_VERSION, "SslMinProtocolVersion=TLSv1.2", "SslMinProtocolVersion=TLSv1",
     false},
    {"tls12_insurer_accepted_by_default", TLS1_2_VERSION, nullptr, nullptr, true},
    {"maximum_below_what_the_insurer_speaks", TLS1_2_VERSION, "SslMaxProtocolVersion=TLSv1.1", nullptr, false},
    {"tls11_insurer_allowed_by_a_protocol_number", TLS1_1_VERSION, "SslMinProtocolVersion=0x302", nullptr, true},
    // The start-up check refuses such a value; one set after start-up keeps the built-in bound.
    {"maximum_of_no_protocol_keeps_the_built_in_bound", TLS1_2_VERSION, "SslMaxProtocolVersion=0x7FFFFFFF", nullptr,
     true},
};

class ProtocolVersion : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ProtocolVersion, OlderThanTls12OnlyWhenASettingAllowsIt)
{
    const VersionCase& c = GetParam();
    soaptest::InsurerOptions options;
    options.maxTlsVersion = c.insurerSpeaksUpTo;
    startInsurer(options);
    auto set = [&](const char* section, const char* line) {
        if (line == nullptr) return;
        const std::string text = line;
        const size_t equals = text.find('=');
        cfg.setValue(section, text.substr(0, equals).c_str(), text.substr(equals + 1));
    };
    set(soapenv::kSection, c.destination);
    set("Main", c.main);
    cfg.setValue(soapenv::kSection, "MaxRetries", "0");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    const unsigned long status = submit(*session);
    EXPECT_EQ(status == 0, c.accepted) << status << "\n" << sharedLog().fresh();
    EXPECT_EQ(insurer->received().size(), c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, ProtocolVersion, ::testing::ValuesIn(kVersions),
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
        for (int i = 0; i < kSessions; ++i) threads.emplace_back([&, i] { status[i] = sessions[i]->sendRequestMsg(); });
        for (auto& t : threads) t.join();
        for (int i = 0; i < kSessions; ++i) EXPECT_EQ(status[i], i % 3 == 1 ? 1045u : 0u) << "session " << i;
    }
}

// The trampoline reaches the session that made the connection being verified, whichever TLS context
// the connection comes from: sessions of one destination share their identity's context, yet each
// handshake's refusal is judged and logged by the session that connects, while they handshake at
// once; a session without verification takes the same certificate meanwhile.
TEST_F(PeerCheckWarning, TrampolineReachesTheSessionOfTheConnection)
{
    constexpr int kRounds = 3;
    startInsurer();
    for (const char* section : {"Destination off", "Destination on"}) {
        cfg.setValue(section, "endPoint", insurer->endpoint());
        cfg.setValue(section, "CertificateFile", Pki::get().providerA);
        cfg.setValue(section, "CACertificateFile", Pki::get().otherCaFile); // vouches not for the insurer
        cfg.setValue(section, "MaxRetries", "0");
    }
    cfg.setValue("Destination off", "sslVerify", "0");
    struct Case {
        const char* destination;
        int id;
        unsigned long status;
    };
    const Case cases[] = {{"off", 21, 0}, {"on", 22, 1045}, {"on", 23, 1045}};
    std::vector<std::unique_ptr<OfficeSession>> offices;
    std::vector<std::unique_ptr<CVivazSoapServerSession>> sessions;
    for (const Case& c : cases) {
        offices.push_back(std::make_unique<OfficeSession>(&cfg, fixtures::readCdanet(kRequest)));
        sessions.push_back(
            std::make_unique<CVivazSoapServerSession>(c.destination, c.id, sharedLog().logger(), &cfg,
                                                      (std::string("Destination ") + c.destination).c_str()));
        sessions.back()->setClient(offices.back().get());
        ASSERT_EQ(sessions.back()->configure(), 0u);
        ASSERT_EQ(sessions.back()->generateRequestMsg(), 0u);
    }
    for (int round = 0; round < kRounds; ++round) {
        std::vector<unsigned long> status(sessions.size(), 99);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < sessions.size(); ++i)
            threads.emplace_back([&, i] { status[i] = sessions[i]->sendRequestMsg(); });
        for (auto& t : threads) t.join();
        for (size_t i = 0; i < sessions.size(); ++i) EXPECT_EQ(status[i], cases[i].status) << cases[i].id;
    }
    for (const Case& c : cases) {
        const std::string refused = "[" + std::to_string(c.id) + "] SSL verify error or warning with certificate";
        EXPECT_EQ(sharedLog().countFresh(refused), c.status == 0 ? 0 : kRounds) << sharedLog().fresh();
    }
    EXPECT_EQ(insurer->requestCount(), static_cast<size_t>(kRounds));
}

// A connection no session made or bound (none of the daemon's): OpenSSL's result stands.
TEST(VerificationTrampoline, LeavesAConnectionOfNoSessionToOpenSsl)
{
    openssl::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(ctx);
    SSL* ssl = SSL_new(ctx.get());
    ASSERT_NE(ssl, nullptr);
    X509_STORE_CTX* store = X509_STORE_CTX_new();
    X509_STORE_CTX_init(store, SSL_CTX_get_cert_store(ctx.get()), nullptr, nullptr);
    X509_STORE_CTX_set_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx(), ssl);
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    EXPECT_EQ(sslVerifyCbFunction(0, store), 0);
    EXPECT_EQ(sslVerifyCbFunction(1, store), 1);
    X509_STORE_CTX_free(store);
    SSL_free(ssl);
}

// --- the session's check of the insurer's chain in the handshake --------------------------------------

namespace ks = keystoretest;

// Insurer chains made once per program, removed after its last test. The network's root
// "CanDentAssocROOTCA" carries an extension OpenSSL does not know, marked critical; "plain" is a CA
// without one.
struct InsurerChains {
    testcerts::TempDir dir;

    InsurerChains()
    {
        ks::TestIdentity plain = ca("CanDentAssocTestCA", nullptr, false);
        ks::TestIdentity root = ca("CanDentAssocROOTCA", nullptr, true);
        ks::TestIdentity impostor = ca("CanDentAssocROOTCA", nullptr, true);
        ks::TestIdentity criticalCa = ca("CanDentAssocTestCA", &root, true);
        write("plain", plain, {});
        write("root", root, {});
        write("verified", leaf("127.0.0.1", &plain, false, 365), {});
        write("expired", leaf("127.0.0.1", &plain, false, -1), {});
        write("anchored", leaf("127.0.0.1", &root, false, 365), {});
        write("impostor", leaf("127.0.0.1", &impostor, false, 365), {&impostor});
        write("naming_the_root", leaf("CanDentAssocROOTCA services", &root, true, 365), {});
        write("under_other_ca", leaf("127.0.0.1", &criticalCa, false, 365), {&criticalCa});
    }

    static ks::TestIdentity ca(const std::string& name, const ks::TestIdentity* issuer, bool critical)
    {
        ks::CertSpec spec;
        spec.subject = {{"CN", name}};
        spec.ca = true;
        spec.unknownCriticalExtension = critical;
        return ks::makeIdentity(spec, issuer);
    }
    // A certificate for the insurer on 127.0.0.1, valid until validToDays from now.
    static ks::TestIdentity leaf(const std::string& name, const ks::TestIdentity* issuer, bool critical,
                                 long validToDays)
    {
        ks::CertSpec spec;
        spec.subject = {{"CN", name}};
        spec.subjectAltName = "IP:127.0.0.1";
        spec.unknownCriticalExtension = critical;
        spec.validFromDays = validToDays < 0 ? -30 : -1;
        spec.validToDays = validToDays;
        return ks::makeIdentity(spec, issuer);
    }
    // <stem>.crt.pem, then the certificates of sent (what the insurer sends above it), and <stem>.key.pem.
    void write(const std::string& stem, const ks::TestIdentity& id, const std::vector<const ks::TestIdentity*>& sent)
    {
        ASSERT_TRUE(ks::writeIdentity(dir.path(), stem, id));
        std::string chain = ks::readFileBytes(dir.file(stem + ".crt.pem"));
        for (const ks::TestIdentity* above : sent) {
            ASSERT_TRUE(ks::writeIdentity(dir.path(), stem + ".above", *above));
            chain += ks::readFileBytes(dir.file(stem + ".above.crt.pem"));
        }
        ASSERT_TRUE(ks::writeFileBytes(dir.file(stem + ".chain.pem"), chain));
    }

    static const InsurerChains& get()
    {
        return programobjects::one<InsurerChains>([] { return std::make_unique<InsurerChains>(); });
    }
};

struct ChainCase {
    const char* name;
    const char* insurer; // the insurer's chain
    const char* trusted; // the destination's CACertificateFile
    const char* verify;  // sslVerify of the destination; null: not set
    bool accepted;
    const char* warning; // the session's line about a refused certificate; "" none
};

void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.name;
}

const ChainCase kChains[] = {
    {"verified_passes_unchanged", "verified", "plain", nullptr, true, ""},
    {"other_failure_rejected", "expired", "plain", nullptr, false,
     "[3] SSL verify error or warning with certificate at depth 0: certificate has expired"},
    {"verification_off_accepts_any_failure", "expired", "plain", "0", true, ""},
    // The network's root as the destination trusts it.
    {"critical_extension_on_the_trust_anchor", "anchored", "root", nullptr, true, ""},
    // Same name, self-signed, but not the root the destination trusts.
    {"impostor_root", "impostor", "root", nullptr, false,
     "[3] SSL verify error or warning with certificate at depth 1"},
    // Names the root in its subject (and its issuer is the root) but is no trust anchor.
    {"leaf_naming_the_root", "naming_the_root", "root", nullptr, false,
     "[3] SSL verify error or warning with certificate at depth 0: unhandled critical extension"},
    {"critical_extension_on_another_ca", "under_other_ca", "root", nullptr, false,
     "[3] SSL verify error or warning with certificate at depth 1: unhandled critical extension"},
};

class InsurerChain : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(InsurerChain, IsJudgedByTheSessionsCheck)
{
    const ChainCase& c = GetParam();
    const InsurerChains& chains = InsurerChains::get();
    soaptest::InsurerOptions options;
    options.certFile = chains.dir.file(std::string(c.insurer) + ".chain.pem");
    options.keyFile = chains.dir.file(std::string(c.insurer) + ".key.pem");
    startInsurer(options);
    cfg.setValue(soapenv::kSection, "CACertificateFile", chains.dir.file(std::string(c.trusted) + ".crt.pem"));
    if (c.verify) cfg.setValue(soapenv::kSection, "sslVerify", c.verify);
    cfg.setValue(soapenv::kSection, "MaxRetries", "0");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);

    const unsigned long status = submit(*session);
    EXPECT_EQ(status, c.accepted ? 0u : 1045u) << sharedLog().fresh();
    EXPECT_EQ(insurer->received().size(), c.accepted ? 1u : 0u);
    if (*c.warning != '\0') {
        EXPECT_EQ(sharedLog().countFresh(c.warning), 1) << sharedLog().fresh();
    } else {
        EXPECT_EQ(sharedLog().countFresh("SSL verify error or warning"), 0) << sharedLog().fresh();
    }
}

INSTANTIATE_TEST_SUITE_P(SoapSession, InsurerChain, ::testing::ValuesIn(kChains),
                         [](const auto& i) { return std::string(i.param.name); });

// A refused certificate is named in the log by its issuer and subject.
TEST_F(PeerCheckWarning, RefusedCertificateIsNamed)
{
    const InsurerChains& chains = InsurerChains::get();
    soaptest::InsurerOptions options;
    options.certFile = chains.dir.file("expired.chain.pem");
    options.keyFile = chains.dir.file("expired.key.pem");
    startInsurer(options);
    cfg.setValue(soapenv::kSection, "CACertificateFile", chains.dir.file("plain.crt.pem"));
    cfg.setValue(soapenv::kSection, "MaxRetries", "0");
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_EQ(submit(*session), 1045u);
    EXPECT_EQ(sharedLog().countFresh("[3]   Certificate issuer: /CN=CanDentAssocTestCA"), 1) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("[3]   Certificate subject: /CN=127.0.0.1"), 1) << sharedLog().fresh();
}

struct PasswordCase {
    const char* name;
    const char* password;
    int size;
    int result;
};

void PrintTo(const PasswordCase& c, std::ostream* os)
{
    *os << c.name;
}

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
    EXPECT_EQ(buffer[c.size], 'x'); // never past the caller's buffer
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

} // namespace
