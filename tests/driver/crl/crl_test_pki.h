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

// Key generation is slow: each CA is made once per test program, when a test first needs it (on
// the main thread), and never destroyed, since tests may use it until the process exits.
inline testcerts::TestCA& rootCa()
{
    static testcerts::TestCA* ca = new testcerts::TestCA("CanDentAssocROOTCA");
    return *ca;
}

inline testcerts::TestCA& testCa()
{
    static testcerts::TestCA* ca = new testcerts::TestCA("CanDentAssocTestCA", rootCa());
    return *ca;
}

// Same name as the test CA, another key, trusted by nobody.
inline testcerts::TestCA& otherCa()
{
    static testcerts::TestCA* ca = new testcerts::TestCA("CanDentAssocTestCA");
    return *ca;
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
    return testCa().makeCertificate(spec);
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

} // namespace crltest
