// tests/driver/soapsession/destination_kind.h -- the kinds of destination an exchange test can run in
// (no WS-Security, signed answers with a key-store or a certificate-file identity, encrypted answers),
// their names in parameterised test names, tables crossed with every kind, and the key stores the
// key-store kind reads, made once per build of the test program.
#pragma once

#include "driver/crl/crlurls.h"
#include "support/keystore_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace soapenv {

// How destination ins1 is secured, and so what its insurer sends.
enum class DestinationKind {
    NoSecurity,       // WS-Security off; TLS with a certificate-file identity
    KeyStore,         // WS-Security on; the provider's certificate and key from the Java key store
                      // "providerkeys", trust from the CA key store "cacerts"; no certificate file
    CertificateFile,  // WS-Security on; the provider's certificate and key from CertificateFile (PEM)
    EncryptedAnswers, // as CertificateFile, the requests encrypted for the insurer and its answers
                      // encrypted for the provider
};

inline constexpr DestinationKind kAllKinds[] = {DestinationKind::NoSecurity, DestinationKind::KeyStore,
                                                DestinationKind::CertificateFile, DestinationKind::EncryptedAnswers};

// The kind as it stands in a test's name.
inline const char* kindName(DestinationKind kind)
{
    switch (kind) {
    case DestinationKind::NoSecurity:
        return "no_security";
    case DestinationKind::KeyStore:
        return "key_store";
    case DestinationKind::CertificateFile:
        return "certificate_file";
    case DestinationKind::EncryptedAnswers:
        return "encrypted_answers";
    }
    return "unknown";
}

inline void PrintTo(DestinationKind kind, std::ostream* os)
{
    *os << kindName(kind);
}

// Whether the destination demands a valid signature on every answer.
inline bool signsAnswers(DestinationKind kind)
{
    return kind != DestinationKind::NoSecurity;
}

// Every row of a table (anything with a name) in every kind: the parameters of
// INSTANTIATE_TEST_SUITE_P(..., everyKind(rows), RowInKindName()).
template <class Rows>
auto everyKind(const Rows& rows)
{
    return ::testing::Combine(::testing::ValuesIn(rows), ::testing::ValuesIn(kAllKinds));
}

// A row's test name in one kind: "http_503_retried__key_store" (GoogleTest allows no '/' in it).
struct RowInKindName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<Row, DestinationKind>>& info) const
    {
        return std::string(std::get<0>(info.param).name) + "__" + kindName(std::get<1>(info.param));
    }
};

// --- the key stores of the key-store kind ------------------------------------------------------------

inline const char* const kKindStorePassword = "Kd5Wq8Zr3Tn";
inline const char* const kKindCaStorePassword = "changeit";
// The provider certificate's distribution point: a closed port. Its CRL lies in the root directory
// and is never due while the daemon's clock is pinned to a day before it was issued, so no download
// is ever tried.
inline const char* const kKindCrlUrl = "http://127.0.0.1:9/crl/CanDentAssocTestCA.crl";

// The files the key-store kind reads, in dir: providerkeys (the key of "Dr Office", provider 123456789
// and office 0001 as in the fixture requests, with the test CA and the root), cacerts (root and test
// CA), the test CA's CRL under the name the daemon stores it by, the insurer's TLS and signing
// identity insurer.crt.pem / insurer.key.pem (an RSA key: it signs RSA-SHA1) issued by the test CA,
// and clientcas.pem (test CA and root) that vouches for the provider.
struct KeyStoreKindFiles {
    std::string dir;
    std::string error; // why the files could not be made; "" when they are there

    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string crlFile() const { return file(crl::crlStoredFileName(kKindCrlUrl)); }

    // Every certificate is valid from before validAt (the daemon's pinned day, against which the
    // key-store search checks them) to years after the real now (against which TLS and the
    // signature checks run); the CRL is current by the real clock.
    static std::string build(const std::string& dir, time_t validAt)
    {
        using namespace keystoretest;
        const long daysBack = std::max(1L, static_cast<long>((std::time(nullptr) - validAt) / 86400) + 30);
        const TestPki pki = makePki(-daysBack);
        CertSpec officeSpec = providerSpec("123456789", "0001", "Dr Office");
        officeSpec.validFromDays = -daysBack;
        officeSpec.crlUrls = {kKindCrlUrl};
        const TestIdentity office = makeIdentity(officeSpec, &pki.testCa);
        CertSpec insurerSpec;
        insurerSpec.subject = {{"CN", "127.0.0.1"}};
        insurerSpec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
        insurerSpec.validFromDays = -daysBack;
        const TestIdentity insurer = makeIdentity(insurerSpec, &pki.testCa, KeyKind::Rsa);
        if (!pki.root.cert || !pki.testCa.cert || !office.cert || !insurer.cert) return "cannot make the certificates";
        if (!writeIdentity(dir, "insurer", insurer) || !writeIdentity(dir, "testca", pki.testCa) ||
            !writeIdentity(dir, "root", pki.root))
            return "cannot write the identities";
        if (!writeCrl(dir + "/" + crl::crlStoredFileName(kKindCrlUrl), pki.testCa, {}, -1, 3650))
            return "cannot write the CRL";
        KeyStoreMaker keys;
        keys.addPrivateKey("office", office, {pki.testCa.cert.get(), pki.root.cert.get()})
            .addTrustedCert("root", pki.root.cert.get());
        std::string error = keys.writeStore(dir + "/providerkeys", kKindStorePassword);
        if (!error.empty()) return error;
        KeyStoreMaker cas;
        cas.addTrustedCert("root", pki.root.cert.get()).addTrustedCert("testca", pki.testCa.cert.get());
        error = cas.writeStore(dir + "/cacerts", kKindCaStorePassword);
        if (!error.empty()) return error;
        if (!writeFileBytes(dir + "/clientcas.pem",
                            readFileBytes(dir + "/testca.crt.pem") + readFileBytes(dir + "/root.crt.pem")))
            return "cannot write clientcas.pem";
        return "";
    }

    // The program's set (keytool starts a JVM: made by the first process that asks, shared by the
    // others). Check keytoolAvailable() first.
    static const KeyStoreKindFiles& get(time_t validAt)
    {
        static const KeyStoreKindFiles files = [validAt] {
            KeyStoreKindFiles made;
            made.dir = keystoretest::sharedFixtureDir(
                "destination-kinds", [validAt](const std::string& into) { return build(into, validAt); }, made.error);
            return made;
        }();
        return files;
    }
};

} // namespace soapenv
