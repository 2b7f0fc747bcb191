// benchmarks/make_load_pki.cpp -- the certificates and key stores of the load run, as a network's would
// be laid out: a root CA and an issuing CA ("CanDentAssocROOTCA", "CanDentAssocTestCA"), the insurer's
// server certificate, the provider of the sample claim (provider 123456789, office 0001) whose
// certificate names its CA's revocation list, and the REST listener's certificate. RSA 2048 keys
// throughout (WS-Security signs with RSA-SHA1).
//
//   vivaz_load_pki DIR STORE_PASSWORD
//
// Writes into DIR: cas.pem (root and issuing CA), insurer.crt (with its CA) and insurer.key,
// provider.pem (certificate and key, for certificate-file mode and the floor), providerkeys (JKS:
// the provider and the listener), cacerts (JKS: both CAs) and CanDentAssocTestCA.crl (the issuing
// CA's CRL, valid for a month, so the daemon never needs to download it). Needs keytool.
#include "support/keystore_maker.h"

#include <openssl/pem.h>

#include <cstdio>
#include <string>

using namespace keystoretest;

namespace {

std::string pemOf(X509* cert)
{
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string pemOf(EVP_PKEY* key)
{
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "vivaz_load_pki: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vivaz_load_pki DIR STORE_PASSWORD\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string password = argv[2];

    CertSpec rootSpec;
    rootSpec.subject = {{"C", "CA"}, {"CN", "CanDentAssocROOTCA"}};
    rootSpec.validToDays = 3650;
    rootSpec.ca = true;
    const TestIdentity root = makeIdentity(rootSpec, nullptr, KeyKind::Rsa);
    CertSpec caSpec = rootSpec;
    caSpec.subject.back().second = "CanDentAssocTestCA";
    const TestIdentity ca = makeIdentity(caSpec, &root, KeyKind::Rsa);

    CertSpec insurerSpec;
    insurerSpec.subject = {{"CN", "127.0.0.1"}};
    insurerSpec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    const TestIdentity insurer = makeIdentity(insurerSpec, &ca, KeyKind::Rsa);
    CertSpec providerCert = providerSpec("123456789", "0001", "Load Test Dental Office");
    providerCert.crlUrls = {"http://127.0.0.1:9/crl/CanDentAssocTestCA.crl"};
    const TestIdentity provider = makeIdentity(providerCert, &ca, KeyKind::Rsa);
    CertSpec listenerSpec;
    listenerSpec.subject = {{"CN", "CDA Network Security"}};
    listenerSpec.subjectAltName = "IP:127.0.0.1,DNS:localhost";
    const TestIdentity listener = makeIdentity(listenerSpec, &ca, KeyKind::Rsa);
    if (!root.cert || !ca.cert || !insurer.cert || !provider.cert || !listener.cert)
        return fail("cannot make the certificates");

    const std::string cas = pemOf(root.cert.get()) + pemOf(ca.cert.get());
    if (!writeFileBytes(dir + "/cas.pem", cas) ||
        !writeFileBytes(dir + "/insurer.crt", pemOf(insurer.cert.get()) + pemOf(ca.cert.get())) ||
        !writeFileBytes(dir + "/insurer.key", pemOf(insurer.key.get())) ||
        !writeFileBytes(dir + "/provider.pem", pemOf(provider.cert.get()) + pemOf(provider.key.get())))
        return fail("cannot write the PEM files");
    if (!writeCrl(dir + "/CanDentAssocTestCA.crl", ca, {}, -1, 30)) return fail("cannot write the CRL");

    KeyStoreMaker keys;
    keys.addPrivateKey("provider", provider, {ca.cert.get(), root.cert.get()})
        .addPrivateKey("listener", listener, {ca.cert.get(), root.cert.get()});
    std::string error = keys.writeStore(dir + "/providerkeys", password);
    KeyStoreMaker trusted;
    trusted.addTrustedCert("root", root.cert.get()).addTrustedCert("ca", ca.cert.get());
    if (error.empty()) error = trusted.writeStore(dir + "/cacerts", "changeit");
    return error.empty() ? 0 : fail(error);
}
