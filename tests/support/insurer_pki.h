// tests/support/insurer_pki.h -- one test PKI for tests that submit to the test insurer over TLS: the
// insurer's server certificate, the provider's client certificate and key as CertificateFile wants
// them, and the CA that vouches for both.
#pragma once

#include "support/test_certs.h"
#include "support/test_insurer.h"

#include <fstream>
#include <iterator>
#include <string>

namespace testcerts {

// Made once per program by get(); lives until the program ends.
struct InsurerPki {
    TempDir dir;
    TestCA ca{"Insurer Test CA"};
    std::string caFile = ca.writeCaFile(dir.path(), "ca");
    IssuedFiles insurer = ca.issue(dir.path(), "insurer", CertRequest{});
    std::string provider = dir.file("provider.pem"); // certificate and key in one PEM file

    InsurerPki()
    {
        CertRequest request;
        request.commonName = "Provider 123456789";
        request.dnsNames = {};
        request.ipAddresses = {};
        const IssuedFiles files = ca.issue(dir.path(), "provider", request);
        std::ofstream(provider) << readFile(files.certFile) << readFile(files.keyFile);
    }

    // The insurer over TLS with this PKI, asking for the provider's client certificate.
    soaptest::InsurerOptions tlsInsurer() const
    {
        soaptest::InsurerOptions options;
        options.certFile = insurer.certFile;
        options.keyFile = insurer.keyFile;
        options.clientCaFile = caFile;
        return options;
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static const InsurerPki& get()
    {
        static InsurerPki pki;
        return pki;
    }
};

} // namespace testcerts
