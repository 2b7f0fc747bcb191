// tests/driver/soapsession/soap_session_env.h -- what the SOAP session tests share: a test PKI made once
// per program, an office session holding a CDAnet request, a destination session wired to the test
// insurer through a real configuration and a real log, and the destination's kind (destination_kind.h)
// with the insurer and the answers that go with it.
#pragma once

#include "destination_kind.h"

#include "driver/vivazsoapserversession.h"

#include "relay/config/config.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/session/clientsession.h"
#include "relay/string_utils/clock.h"
#include "support/cdanet_fixture.h"
#include "support/fixture_dir.h"
#include "support/keystore_maker.h"
#include "support/required_tool.h"
#include "support/templog.h"
#include "support/test_certs.h"
#include "support/test_insurer.h"
#include "support/office_session.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace soapenv {

using ::OfficeSession;

inline const char* const kDestination = "ins1";
inline const char* const kSection = "Destination ins1";
// The request kindAnswer() captures its answer with (provider 123456789, office 0001).
inline const char* const kKindRequest = "v4/01_shortest.txt";

// Certificates of the test PKI: the insurer's TLS and signing identity, two providers, a certificate
// naming another host, and a CA that vouches for none of them.
struct Pki {
    testcerts::TempDir dir;
    testcerts::TestCA ca{"Insurer Test CA"};
    testcerts::TestCA otherCa{"Unrelated Test CA"};
    std::string caFile;
    std::string otherCaFile;
    testcerts::IssuedFiles insurer;
    testcerts::IssuedFiles wrongHost;
    std::string providerA; // certificate and key in one PEM file, as CertificateFile wants them
    std::string providerACert;
    std::string providerB;

    Pki()
    {
        caFile = ca.writeCaFile(dir.path(), "ca");
        otherCaFile = otherCa.writeCaFile(dir.path(), "otherca");
        insurer = ca.issue(dir.path(), "insurer", testcerts::CertRequest{});
        testcerts::CertRequest elsewhere;
        elsewhere.commonName = "insurer.example";
        elsewhere.dnsNames = {"insurer.example"};
        elsewhere.ipAddresses = {};
        wrongHost = ca.issue(dir.path(), "wronghost", elsewhere);
        providerA = combined("providerA", "Provider A");
        providerB = combined("providerB", "Provider B");
    }

    std::string combined(const std::string& stem, const std::string& commonName)
    {
        testcerts::CertRequest request;
        request.commonName = commonName;
        request.dnsNames = {};
        request.ipAddresses = {};
        const testcerts::IssuedFiles files = ca.issue(dir.path(), stem, request);
        if (stem == "providerA") providerACert = files.certFile;
        const std::string path = dir.file(stem + ".pem");
        std::ofstream out(path);
        out << read(files.certFile) << read(files.keyFile);
        return path;
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static Pki& get()
    {
        static Pki pki;
        return pki;
    }
};

// One log for the whole program (stopping a logger is slow); each test marks where its lines start.
using templog::sharedLog;

// A configuration for destination ins1 in certificate-file mode against an insurer on loopback
// (TLS, client certificate required), and a destination session built from it per request.
class SoapSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sharedLog().mark();
        const Pki& pki = Pki::get();
        cfg.setValue("Main", "PayloadType", "CDAnet");
        cfg.setValue("Main", "RootDir", pki.dir.path());
        cfg.setValue("Main", "ReadWriteTimeout", 5);
        cfg.setValue("Main", "ConnectTimeout", 5);
        cfg.setValue(kSection, "CACertificateFile", pki.caFile);
        cfg.setValue(kSection, "CertificateFile", pki.providerA);
    }

    // options with the test PKI's TLS identity and client CA where they name none.
    static soaptest::InsurerOptions withTestTls(soaptest::InsurerOptions options)
    {
        const Pki& pki = Pki::get();
        if (options.certFile.empty()) {
            options.certFile = pki.insurer.certFile;
            options.keyFile = pki.insurer.keyFile;
        }
        if (options.clientCaFile.empty()) options.clientCaFile = pki.caFile;
        return options;
    }

    // Starts an insurer with the test PKI's TLS identity; options may add more.
    soaptest::TestInsurer& startInsurer(soaptest::InsurerOptions options = {}, soaptest::InsurerHooks hooks = {})
    {
        insurer = std::make_unique<soaptest::TestInsurer>(withTestTls(std::move(options)), hooks);
        EXPECT_TRUE(insurer->start()) << insurer->error();
        cfg.setValue(kSection, "endPoint", insurer->endpoint());
        return *insurer;
    }

    // Starts an insurer that speaks plain HTTP (no TLS).
    soaptest::TestInsurer& startPlainInsurer(soaptest::InsurerHooks hooks = {})
    {
        insurer = std::make_unique<soaptest::TestInsurer>(soaptest::InsurerOptions{}, hooks);
        EXPECT_TRUE(insurer->start()) << insurer->error();
        cfg.setValue(kSection, "endPoint", insurer->endpoint());
        return *insurer;
    }

    // The insurer's options for WS-Security with the test PKI.
    static soaptest::InsurerOptions securedInsurer(const std::string& password = "secret")
    {
        const Pki& pki = Pki::get();
        soaptest::InsurerOptions options;
        options.security.enabled = true;
        options.security.caFile = pki.caFile;
        options.security.certFile = pki.insurer.certFile;
        options.security.keyFile = pki.insurer.keyFile;
        options.security.password = password;
        return options;
    }

    // A configured destination session holding office's request.
    std::unique_ptr<CVivazSoapServerSession> makeSession(OfficeSession& office, int id = 3)
    {
        auto session = std::make_unique<CVivazSoapServerSession>(kDestination, id, sharedLog().logger(), &cfg,
                                                                 kSection);
        session->setClient(&office);
        EXPECT_EQ(session->configure(), 0u);
        return session;
    }

    // Builds the request and runs the SOAP exchange: the status of sendRequestMsg.
    static unsigned long submit(CVivazSoapServerSession& session)
    {
        EXPECT_EQ(session.generateRequestMsg(), 0u);
        return session.sendRequestMsg();
    }

    // --- the destination's kind -------------------------------------------------------------------

    // Makes destination ins1 (and every session made after) of kind. The key-store kind skips the
    // test where keytool is missing and fails it when its key stores cannot be made: called from a
    // test body rather than SetUp, check IsSkipped() and HasFatalFailure() after it.
    void useKind(DestinationKind kind)
    {
        m_kind = kind;
        if (kind == DestinationKind::NoSecurity) return;
        cfg.setValue(kSection, "WS-Security", "1");
        cfg.setValue(kSection, "Authentication", "BinarySecurityToken");
        // The key-store key lives only in the TLS context: such a provider signs nothing, and a
        // destination that asked it to would fail its set-up.
        if (kind != DestinationKind::KeyStore) cfg.setValue(kSection, "SignMessageBody", "1");
        if (kind == DestinationKind::EncryptedAnswers) {
            cfg.setValue(kSection, "EncryptMessageBody", "1");
            cfg.setValue(kSection, "EncryptCertificateFile", Pki::get().insurer.certFile);
        }
        if (kind == DestinationKind::KeyStore) useKeyStores();
    }

    DestinationKind kind() const { return m_kind; }

    // The insurer of the kind: its TLS identity trusted by the kind's trust, the provider's
    // certificate vouched for (in TLS and as the request's X.509 token), and with WS-Security it
    // signs its answers with a certificate the kind trusts. For startInsurer().
    soaptest::InsurerOptions kindInsurer() const
    {
        if (m_kind == DestinationKind::NoSecurity) return {};
        if (m_kind != DestinationKind::KeyStore) return securedInsurer();
        const KeyStoreKindFiles& stores = KeyStoreKindFiles::get(fixtureDay());
        soaptest::InsurerOptions options;
        options.certFile = stores.file("insurer.crt.pem");
        options.keyFile = stores.file("insurer.key.pem");
        options.clientCaFile = stores.file("clientcas.pem");
        options.security.enabled = true;
        options.security.caFile = options.clientCaFile;
        options.security.certFile = options.certFile;
        options.security.keyFile = options.keyFile;
        options.security.password = "secret";
        options.security.requireSignature = false; // the provider signs nothing (useKind)
        return options;
    }

    // reply as the kind's insurer sends it: a Response encrypted for the provider with encrypted
    // answers, anything else as it stands.
    soaptest::ScriptedReply kindReply(soaptest::ScriptedReply reply) const
    {
        if (m_kind == DestinationKind::EncryptedAnswers && reply.kind == soaptest::ScriptedReply::Kind::Response)
            return soaptest::ScriptedReply::encrypted(std::move(reply));
        return reply;
    }

    // The whole HTTP answer (status line, headers with Content-Length, body) the kind's insurer
    // sends for a valid <zuv:response> of Format CDANET4 and value: signed (and encrypted for the
    // provider) as the kind wants it, or unsigned without WS-Security. Captured from a genuine
    // exchange with the kind's insurer, once per kind and value in a process, for answering
    // requests with fixed bytes (RawAnswer, plain HTTP). The endpoint is left as it was, and the
    // log's fresh lines start after the capture.
    std::string kindAnswer(const std::string& value)
    {
        static std::map<std::pair<DestinationKind, std::string>, std::string> captured;
        std::string& answer = captured[{m_kind, value}];
        if (answer.empty()) answer = captureAnswer(value);
        sharedLog().mark();
        return answer;
    }

    // The day every date of the fixtures is valid on, which the daemon's clock is pinned to.
    static time_t fixtureDay() { return cdanet_fixture::localNoon(2024, 6, 15); }

    // TLS checks use the real clock.
    relayclock::ScopedNow day{fixtureDay()};
    CConfig cfg;
    std::unique_ptr<soaptest::TestInsurer> insurer;

private:
    // The provider's identity from the key stores, and the trust from the CA key store alone (no CA
    // file): each attempt checks the provider's certificate against the CRL stored in the root
    // directory, which is this process's own, as the session stores a fresh CRL there.
    void useKeyStores()
    {
        REQUIRE_TOOL("keytool");
        const KeyStoreKindFiles& stores = KeyStoreKindFiles::get(fixtureDay());
        ASSERT_EQ(stores.error, "") << "the key stores of the key-store kind";
        const std::string crlCopy = Pki::get().dir.file(crl::crlStoredFileName(kKindCrlUrl));
        ASSERT_TRUE(keystoretest::writeFileBytes(crlCopy, keystoretest::readFileBytes(stores.crlFile())));
        cfg.setValue("Main", "KeyStoreFile", stores.file("providerkeys"));
        cfg.setValue("Main", "KeyStorePassword", kKindStorePassword);
        cfg.setValue("Main", "CaKeyStoreFile", stores.file("cacerts"));
        // Providers beginning with 999 would use certificate files; the fixtures' uses the stores.
        cfg.setValue(kSection, "CertificateFileProviderPrefixes", "999");
        cfg.setValue(kSection, "ProviderOidPrefix", keystoretest::kProviderOidPrefix);
        cfg.setValue(kSection, "OfficeOidPrefix", keystoretest::kOfficeOidPrefix);
        cfg.setValue(kSection, "CertificateFile", "");
        cfg.setValue(kSection, "CACertificateFile", "");
    }

    // What the kind's insurer sent for value in one exchange with a session of the kind.
    std::string captureAnswer(const std::string& value)
    {
        soaptest::TestInsurer genuine(withTestTls(kindInsurer()));
        if (!genuine.start()) {
            ADD_FAILURE() << genuine.error();
            return "";
        }
        genuine.pushReply(kindReply(soaptest::ScriptedReply::response("CDANET4", value)));
        const std::string endpoint = cfg.getValueStr(kSection, "endPoint");
        cfg.setValue(kSection, "endPoint", genuine.endpoint());
        OfficeSession office(&cfg, fixtures::readCdanet(kKindRequest));
        const unsigned long status = submit(*makeSession(office));
        cfg.setValue(kSection, "endPoint", endpoint);
        genuine.stop();
        EXPECT_EQ(status, 0u) << "the exchange the answer is captured from: " << sharedLog().fresh();
        EXPECT_EQ(genuine.requestCount(), 1u);
        const std::string wire = genuine.sentWire();
        const size_t headEnd = wire.find("\r\n\r\n");
        const std::string lengthHeader = "Content-Length: ";
        const size_t length = wire.find(lengthHeader);
        if (status != 0 || headEnd == std::string::npos || length == std::string::npos || length > headEnd ||
            std::stoul(wire.substr(length + lengthHeader.size())) != wire.size() - headEnd - 4) {
            ADD_FAILURE() << "no answer of one body with its length: " << wire;
            return "";
        }
        return wire;
    }

    DestinationKind m_kind = DestinationKind::NoSecurity;
};

// A table's test in every kind: the parameter is a row and a kind (everyKind(rows)); SetUp makes the
// destination of that kind.
template <class Row>
class KindTableTest : public SoapSessionTest, public ::testing::WithParamInterface<std::tuple<Row, DestinationKind>> {
protected:
    void SetUp() override
    {
        SoapSessionTest::SetUp();
        useKind(std::get<1>(this->GetParam()));
    }

    const Row& row() const { return std::get<0>(this->GetParam()); }
};

} // namespace soapenv
