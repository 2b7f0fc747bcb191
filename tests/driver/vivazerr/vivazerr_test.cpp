// tests/driver/vivazerr/vivazerr_test.cpp -- driver error texts by code range, the fall-back to the
// relay's texts, and the office status of each web-service outcome.
#include "driver/vivazerr.h"

#include "relay/relayerr/relayerr.h"
#include "relay/xsocket/errortext.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One expected text per case: withPrefix nonzero asks for the "Error (code): " form, and an empty
// expected string means the code yields no text at all, even when a prefix is asked for.
struct TextCase {
    const char* name;
    unsigned long code;
    const char* argument;
    int withPrefix;
    std::string expected;
};

// Lets Google Test name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases cover driver codes 1001 to 1055 and web-service codes 7000 to 7599, where 7200 to 7505
// are labelled "HTTP: status " and the rest "SOAP: ". An unknown code in the driver range gives
// "", but one in the web-service range gives "Unknown SOAP error". Codes outside both ranges, such
// as 999, 1056 and 7600, expect whatever GetRelayErrorMsg returns at static initialisation. So
// those cases check that the lookup hands the code to the relay, not the relay's wording.
const TextCase kTextCases[] = {
    {"success_is_empty_even_with_prefix", 0, "x", 1, ""},
    {"first_driver_code", 1001, "", 1, "Error (1001): General error"},
    {"driver_code_without_prefix", 1001, "", 0, "General error"},
    {"read_input", 1033, "", 1, "Error (1033): Error reading input"},
    {"argument_is_ignored_without_placeholder", 1033, "%s%n", 1, "Error (1033): Error reading input"},
    {"last_driver_code", 1055, "", 1, "Error (1055): Invalid URL path"},
    {"driver_range_start_has_no_row", 1000, "", 1, ""},
    {"driver_code_without_row", 1004, "", 1, ""},
    {"driver_code_without_row_no_prefix", 1050, "x", 0, ""},
    {"http_status", 7404, "", 1, "Error (7404): HTTP: 404 Not Found"},
    {"first_http_status", 7200, "", 1, "Error (7200): HTTP: 200 OK"},
    {"last_http_status", 7505, "", 0, "HTTP: 505 HTTP Version not supported"},
    {"http_status_without_row", 7306, "", 1, "Error (7306): Unknown SOAP error"},
    {"gsoap_error", 7028, "", 1, "Error (7028): SOAP: A connection error occurred"},
    {"first_gsoap_error", 7001, "", 0, "SOAP: The service returned a client fault"},
    {"gsoap_error_without_prefix", 7030, "", 0, "SOAP: An SSL error occurred"},
    {"read_timeout", 7098, "", 1, "Error (7098): SOAP: Read timeout"},
    {"server_disconnect", 7099, "", 1, "Error (7099): SOAP: Server disconnect"},
    {"gsoap_error_without_row", 7097, "", 1, "Error (7097): Unknown SOAP error"},
    {"gsoap_user_error_has_no_row", 7010, "", 0, "Unknown SOAP error"},
    {"soap_base_has_no_row", 7000, "", 1, "Error (7000): Unknown SOAP error"},
    {"above_http_statuses", 7506, "", 1, "Error (7506): Unknown SOAP error"},
    {"last_soap_code", 7599, "", 0, "Unknown SOAP error"},
    {"relay_warning_keeps_its_prefix", 5002, "Listener 2", 1, "Warning (5002): Listener 2 disabled"},
    {"relay_error_with_argument", 6024, "10.1.2.3", 1, "Error (6024): Unauthorized client host 10.1.2.3"},
    {"relay_code_without_row", 6999, "", 1, ""},
    {"socket_code", 19005, "", 1, "Error (19005): Read timeout."},
    {"below_driver_codes", 999, "", 1, GetRelayErrorMsg(999, "", 1)},
    {"between_driver_and_relay_codes", 1056, "", 1, GetRelayErrorMsg(1056, "", 1)},
    {"above_soap_codes", 7600, "", 1, GetRelayErrorMsg(7600, "", 1)},
};

class VivazErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(VivazErrorText, MatchesTable)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(GetVivazErrorMsg(c.code, c.argument, c.withPrefix), c.expected);
}

// The generated test name is the case name, so every name must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, VivazErrorText, ::testing::ValuesIn(kTextCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Counts rows up to the terminating row whose code is 0; a table without that row would be read
// past its end.
int rowCount(const RelayErrorMsg* table)
{
    int rows = 0;
    while (table[rows].code != 0) ++rows;
    return rows;
}

TEST(VivazErrorTables, HoldEveryRow)
{
    // Pinning the counts at 28 and 76 means any added or removed row must also be counted here.
    EXPECT_EQ(rowCount(VivazErrorMsgs), 28);
    EXPECT_EQ(rowCount(VivazGsoapMsgs), 76);
}

// Every driver row is reachable through its code and shows its own number.
TEST(VivazErrorTables, EveryDriverRowIsLookedUp)
{
    for (const RelayErrorMsg* row = VivazErrorMsgs; row->code != 0; ++row) {
        SCOPED_TRACE(row->code);
        // With an empty argument and a prefix, every row must come back as its own code and
        // format, so a row that no code reaches fails here.
        EXPECT_EQ(GetVivazErrorMsg(static_cast<unsigned long>(row->code), "", 1),
                  "Error (" + std::to_string(row->code) + "): " + row->format);
    }
}

// Every web-service row is reachable as 7000 + its number, with the HTTP or SOAP label its range
// calls for.
TEST(VivazErrorTables, EveryWebServiceRowIsLookedUp)
{
    for (const RelayErrorMsg* row = VivazGsoapMsgs; row->code != 0; ++row) {
        SCOPED_TRACE(row->code);
        // Rows 200 to 505 are HTTP statuses. For example, row 404 is looked up as 7404 and
        // expected as "HTTP: 404 " followed by its format.
        const bool http = row->code >= 200 && row->code <= 505;
        const std::string label = http ? "HTTP: " + std::to_string(row->code) + " " : "SOAP: ";
        // withPrefix is 0, so only the label and the format are compared.
        EXPECT_EQ(GetVivazErrorMsg(7000 + static_cast<unsigned long>(row->code), "", 0), label + row->format);
    }
}

struct StatusCase {
    const char* name;
    unsigned long code;
    unsigned long status;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only the listed web-service outcomes get their own status: 7014 and 7039 give 1043, 7028 gives
// 1026, 7030 and 7099 give 1045, and 7098 gives 1042. Both 0 and 7000 give 0, and every other
// listed code gives 1001. That includes the bare numbers 14 and 98 without the 7000 offset, a
// driver code, a socket code and 7000 + 7098.
const StatusCase kStatusCases[] = {
    {"success", 0, 0},
    {"soap_ok", 7000, 0},
    {"no_data_is_invalid_characters", 7014, 1043},
    {"not_soap_is_invalid_characters", 7039, 1043},
    {"connection_error_is_no_answer", 7028, 1026},
    {"tls_error_is_server_disconnect", 7030, 1045},
    {"disconnect_is_server_disconnect", 7099, 1045},
    {"read_timeout_is_server_timeout", 7098, 1042},
    {"client_fault", 7001, 1001},
    {"server_fault", 7002, 1001},
    {"http_error", 7029, 1001},
    {"http_500", 7500, 1001},
    {"http_401", 7401, 1001},
    {"http_200", 7200, 1001},
    {"unknown_soap_error", 7097, 1001},
    {"bare_no_data_number", 14, 1001},
    {"bare_timeout_number", 98, 1001},
    {"driver_code", 1042, 1001},
    {"socket_code", 19005, 1001},
    {"far_above", 7000 + 7098, 1001},
};

class WebServiceStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(WebServiceStatus, MapsOutcome)
{
    EXPECT_EQ(errorNumberToStatus(GetParam().code), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WebServiceStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
