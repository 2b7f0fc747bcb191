// tests/driver/soapsession/soap_session_env.h -- what the SOAP session tests share: a test PKI made once
// per program, an office session holding a CDAnet request, and a destination session wired to the
// test insurer through a real configuration and a real log.
#pragma once

#include "driver/vivazsoapserversession.h"

#include "relay/config/config.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/session/clientsession.h"
#include "relay/string_utils/clock.h"
#include "support/cdanet_fixture.h"
#include "support/templog.h"
#include "support/test_certs.h"
#include "support/test_insurer.h"
#include "support/office_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace soapenv {

using ::OfficeSession;

inline const char* const kDestination = "ins1";
inline const char* const kSection = "Destination ins1";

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

    // Starts an insurer with the test PKI's TLS identity; options may add more.
    soaptest::TestInsurer& startInsurer(soaptest::InsurerOptions options = {}, soaptest::InsurerHooks hooks = {})
    {
        const Pki& pki = Pki::get();
        if (options.certFile.empty()) {
            options.certFile = pki.insurer.certFile;
            options.keyFile = pki.insurer.keyFile;
        }
        if (options.clientCaFile.empty()) options.clientCaFile = pki.caFile;
        insurer = std::make_unique<soaptest::TestInsurer>(options, hooks);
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

    // Every date in the fixtures is valid on this day (TLS checks use the real clock).
    relayclock::ScopedNow day{cdanet_fixture::localNoon(2024, 6, 15)};
    CConfig cfg;
    std::unique_ptr<soaptest::TestInsurer> insurer;
};

} // namespace soapenv
