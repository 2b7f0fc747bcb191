// tests/relay/relayerr/relayerr_test.cpp -- error texts by code range, prefixes and masked numbers.
#include "relay/relayerr/relayerr.h"

#include "relay/xsocket/errortext.h"
#include "relay/xsocket/xsocket.h"

#include <openssl/err.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstring>

namespace {

// Relies on the GNU strerror_r, which returns a char pointer that may point into buf or at a
// static string. Either way the text is copied into the returned std::string before buf goes out
// of scope.
std::string systemText(int code)
{
    char buf[256];
    return strerror_r(code, buf, sizeof buf);
}

// One expected result of GetRelayErrorMsg(code, argument, withPrefix). A nonzero withPrefix
// expects "Warning (n): " or "Error (n): " in front of the text.
struct TextCase {
    const char* name;
    unsigned long code;
    const char* argument;
    int withPrefix;
    std::string expected;
};

// Lets gtest print a failing case by its name.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// The rows show these rules. Code 0 is empty even with a prefix. Codes 5001..5006 are warnings and
// 6001..6039 are errors. Codes in those ranges with no row (5000, 5999, 6000, 6500) give empty
// text. An argument fills %s only where the row has one, and it is copied literally, not used as a
// format. Other codes fall back to the system text, and 111 is the Linux value of ECONNREFUSED.
const TextCase kTextCases[] = {
    {"success_is_empty_even_with_prefix", 0, "", 1, ""},
    {"first_warning_fills_argument", 5001, "cdanet", 1,
     "Warning (5001): No transaction protocol, using default cdanet"},
    {"warning_with_argument", 5002, "Listener 2", 1, "Warning (5002): Listener 2 disabled"},
    {"last_warning", 5006, "", 1, "Warning (5006): Received keepalive message"},
    {"warning_without_prefix", 5004, "", 0, "Record reversed"},
    {"first_error", 6001, "", 1, "Error (6001): Invalid command line parameters"},
    {"error_without_argument_ignores_it", 6003, "ignored", 1, "Error (6003): Cannot connect to remote server"},
    {"error_with_bracketed_argument", 6027, "Foo", 1, "Error (6027): Unexpected configuration section [Foo]"},
    {"error_argument_in_middle", 6024, "10.1.2.3", 0, "Unauthorized client host 10.1.2.3"},
    {"argument_is_not_a_format", 6035, "%s%n%x", 0, "Invalid script %s%n%x"},
    {"shared_text_warning", 5003, "", 0, "Duplicate transaction"},
    {"shared_text_error", 6037, "", 0, "Duplicate transaction"},
    {"last_error", 6039, "", 1, "Error (6039): Relay execution terminated"},
    {"warning_range_start_has_no_row", 5000, "", 1, ""},
    {"warning_without_row", 5999, "", 1, ""},
    {"warning_without_row_no_prefix", 5999, "", 0, ""},
    {"error_range_start_has_no_row", 6000, "", 1, ""},
    {"error_without_row", 6500, "x", 1, ""},
    {"system_error_without_prefix", ENOENT, "", 0, systemText(ENOENT)},
    {"system_error_with_prefix", ECONNREFUSED, "", 1, "Error (111): " + systemText(ECONNREFUSED)},
    {"high_number_falls_back_on_system_text", 7000, "", 1, "Error (7000): " + systemText(7000)},
    {"socket_code", 19005, "", 1, "Error (19005): Read timeout."},
    {"socket_code_without_prefix", 19003, "", 0, "SSL private key does not match certificate."},
    {"socket_code_outside_table", 19008, "", 0, systemText(19008)},
};

class RelayErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RelayErrorText, MatchesTable)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(GetRelayErrorMsg(c.code, c.argument, c.withPrefix), c.expected);
}

// Test names come from the case names, so each name must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Codes, RelayErrorText, ::testing::ValuesIn(kTextCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RelayErrorTable, EveryRowHasOneCodeAndAtMostOneArgument)
{
    int rows = 0;
    // The table ends at the first row whose code is 0.
    for (const RelayErrorMsg* row = RelayErrorMsgs; row->code != 0; ++row, ++rows) {
        const char* first = std::strstr(row->format, "%");
        if (first) {
            // std::string(first, 2) takes the % and the character after it, so any placeholder
            // other than %s fails here.
            EXPECT_EQ(std::string(first, 2), "%s") << row->code;
            EXPECT_EQ(std::strstr(first + 1, "%"), nullptr) << row->code;
        }
    }
    // There are 6 warning rows (5001..5006) and 39 error rows (6001..6039), so 45 rows in total.
    EXPECT_EQ(rows, 6 + 39);
}

TEST(RelayErrorText, LongArgumentIsCutNotOverrun)
{
    std::string text = GetRelayErrorMsg(6024, std::string(1000, 'h'), 0);
    // A 1000-character argument is cut so the whole text is 255 characters.
    EXPECT_EQ(text.size(), 255u);
    // rfind with position 0 checks that the text starts with the fixed words followed by the
    // argument.
    EXPECT_EQ(text.rfind("Unauthorized client host hhh", 0), 0u);
}

TEST(RelayErrorText, TlsFailureShowsMaskedNumberAndLibraryReason)
{
    // The socket layer is initialized before a TLS code is formatted; the test stops here if that
    // fails.
    ASSERT_EQ(CXSocket::initialize(1), 0);
    // This packs an OpenSSL error with library SSL, function 0 and the certificate-verify-failed
    // reason. Adding 20000 marks it as a TLS code for the relay.
    unsigned long tls = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED);
    // The number shown in the prefix is the masked one, not the raw 20000 + tls.
    std::string expectedNumber = "Error (" + std::to_string(GetRelayMaskedErrorNum(20000 + tls)) + "): ";
    EXPECT_EQ(GetRelayErrorMsg(20000 + tls, "", 1), expectedNumber + "SSL certificate verify failed.");
}

struct MaskCase {
    const char* name;
    unsigned long code;
    long masked;
};

void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.name;
}

// Codes up to 23095 are kept. 23096 becomes 19000 and 24096 becomes 20000, each 4096 lower.
const MaskCase kMaskCases[] = {
    {"system_code_unchanged", 2, 2},           {"relay_code_unchanged", 6039, 6039},
    {"just_below_socket_range", 18999, 18999}, {"socket_code_unchanged", 19003, 19003},
    {"highest_unfolded", 23095, 23095},        {"wraps_to_base", 23096, 19000},
    {"tls_code_4096", 24096, 20000},
};

class RelayMaskedNumber : public ::testing::TestWithParam<MaskCase> {};

TEST_P(RelayMaskedNumber, FoldsIntoSocketRange)
{
    EXPECT_EQ(GetRelayMaskedErrorNum(GetParam().code), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(Codes, RelayMaskedNumber, ::testing::ValuesIn(kMaskCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
