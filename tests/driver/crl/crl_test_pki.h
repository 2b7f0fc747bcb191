// tests/driver/crl/crl_test_pki.h -- the revocation tests' PKI, named like the dental network's: a
// root "CanDentAssocROOTCA", its test CA "CanDentAssocTestCA", and helpers to write CRLs and
// provider certificates; plus libcurl's process-wide set-up, which the application does in the daemon.
#pragma once

#include "support/test_certs.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace crltest {

// Key generation is slow: one PKI serves every test of the program (made on the main thread).
struct Pki {
    testcerts::TestCA root{"CanDentAssocROOTCA"};
    testcerts::TestCA testCa{"CanDentAssocTestCA", root};
    testcerts::TestCA otherCa{"CanDentAssocTestCA"};  // same name, another key, not trusted
};

inline Pki& pki()
{
    static Pki* instance = new Pki;  // never destroyed: tests may run to process exit
    return *instance;
}

// A provider certificate of the test CA with the network's subject OIDs and the given CRL
// distribution point names.
inline testcerts::X509Ptr providerCert(const std::vector<std::string>& crlUrls, const std::string& provider = "123456")
{
    testcerts::CertSpec spec;
    spec.subject = {{"CN", "Dr Provider " + provider},
                    {"OU", "2.16.840.1.113883.3.20.1." + provider},
                    {"OU", "2.16.840.1.113883.3.20.2.0001"}};
    if (!crlUrls.empty()) spec.crlPoints = {crlUrls};
    return pki().testCa.makeCertificate(spec);
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test program's global libcurl state, as the daemon's application sets it up.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};

}  // namespace crltest
