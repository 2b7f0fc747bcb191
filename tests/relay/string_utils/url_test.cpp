// tests/relay/string_utils/url_test.cpp -- splitting URLs into protocol, host, port and path.
#include "relay/string_utils/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case lists the expected protocol, host, port and path; a port of 0 is expected when the
// protocol is unknown and no port is given.
struct UrlCase {
    const char* name;
    const char* url;
    const char* protocol;
    const char* host;
    int port;
    const char* path;
};

// The default port comes from the protocol, compared without regard to case: 80 for http, 443 for
// https and 0 otherwise. A numeric port overrides it, while an empty or non-numeric one keeps the
// default. The path becomes "/" when nothing follows the host, and a colon after the first '/'
// stays in the path.
const UrlCase kUrlCases[] = {
    {"https_with_port", "https://claims.example.ca:8443/svc/x", "https", "claims.example.ca", 8443, "/svc/x"},
    {"http_default_port", "http://claims.example.ca/a/b", "http", "claims.example.ca", 80, "/a/b"},
    {"https_default_port", "https://claims.example.ca/a", "https", "claims.example.ca", 443, "/a"},
    {"https_explicit_port_wins", "https://claims.example.ca:444/a", "https", "claims.example.ca", 444, "/a"},
    {"protocol_any_case", "HTTPS://h/a", "HTTPS", "h", 443, "/a"},
    {"unknown_protocol", "ftp://h/a", "ftp", "h", 0, "/a"},
    {"no_protocol", "h:99/p", "", "h", 99, "/p"},
    {"port_and_root_path", "http://h:81/", "http", "h", 81, "/"},
    {"empty_port_text", "http://h:/p", "http", "h", 80, "/p"},
    {"non_numeric_port_keeps_default", "http://h:abc/p", "http", "h", 80, "/p"},
    {"host_alone", "https://h", "https", "h", 443, "/"},
    {"host_and_port_without_path", "https://h:8443", "https", "h", 8443, "/"},
    {"colon_inside_path", "http://h/a:b", "http", "h", 80, "/a:b"},
    {"empty", "", "", "", 0, "/"},
};

class CrackUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CrackUrl, SplitsIntoParts)
{
    const UrlCase& c = GetParam();
    // The outputs start as "old" and -1, so each case proves that crackUrl overwrites all four,
    // including with an empty protocol or host.
    std::string protocol = "old", host = "old", path = "old";
    int port = -1;
    crackUrl(c.url, protocol, host, path, port);
    EXPECT_EQ(protocol, c.protocol);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Urls, CrackUrl, ::testing::ValuesIn(kUrlCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
