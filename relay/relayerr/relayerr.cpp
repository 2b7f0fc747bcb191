// relay/relayerr/relayerr.cpp -- the framework's error table and the lookup of error texts.
#include "relay/relayerr/relayerr.h"

#include "relay/string_utils/string_utils.h"

#include <cstring>

// Rows are matched by code alone, so two codes may share a text (5003 and 6037 do). The row of
// code 0 ends findRow's search, so a row placed after it is never found.
const RelayErrorMsg RelayErrorMsgs[] = {
    {5001, "No transaction protocol, using default %s"},
    {5002, "%s disabled"},
    {5003, "Duplicate transaction"},
    {5004, "Record reversed"},
    {5005, "Request for pending responses"},
    {5006, "Received keepalive message"},
    {6001, "Invalid command line parameters"},
    {6002, "Cannot create or activate server session"},
    {6003, "Cannot connect to remote server"},
    {6004, "Cannot connect to database"},
    {6005, "Failure on database insertion"},
    {6006, "Failure on database select"},
    {6007, "Failure on database update"},
    {6008, "Failure on database deletion"},
    {6009, "Failure on database sequence"},
    {6010, "Too many retries"},
    {6011, "Invalid message format"},
    {6012, "Payload parse error"},
    {6013, "Unexpected client response"},
    {6014, "Unexpected remote server response"},
    {6015, "Session terminated by remote client"},
    {6016, "Session terminated by remote server"},
    {6017, "Rule parse failure"},
    {6018, "Route parse failure"},
    {6019, "Cannot resolve destination"},
    {6020, "No destination section"},
    {6021, "No destination route"},
    {6022, "Invalid payload name"},
    {6023, "Invalid transaction protocol name"},
    {6024, "Unauthorized client host %s"},
    {6025, "Unauthorized client certificate"},
    {6026, "Failed execution of server application"},
    {6027, "Unexpected configuration section [%s]"},
    {6028, "Failure loading object library %s"},
    {6029, "Failure locating procedure %s"},
    {6030, "Failed call to external function %s"},
    {6031, "Encryption failure"},
    {6032, "Decryption failure"},
    {6033, "Invalid or unspecified database type"},
    {6034, "Error response from remote server"},
    {6035, "Invalid script %s"},
    {6036, "Payload validation error"},
    {6037, "Duplicate transaction"},
    {6038, "Unauthorized facility id %s"},
    {6039, "Relay execution terminated"},
    {0, nullptr},
};

namespace {

// Longest text of a filled row.
const std::size_t kRowTextLimit = 255;

// True for 5000-6999, the codes whose text comes from the table; 0 and socket codes fall outside
// and get system text.
bool isTableCode(unsigned long code)
{
    return code >= RELAY_FIRST_WARNING && code <= 6999;
}

const char* findRow(unsigned long code)
{
    // The first row with the code wins; nullptr means the code has no row (6000, for example).
    for (const RelayErrorMsg* row = RelayErrorMsgs; row->code != 0; ++row)
        if (static_cast<unsigned long>(row->code) == code) return row->format;
    return nullptr;
}

std::string systemText(unsigned long code)
{
    // The text is copied into the returned std::string before buf leaves scope.
    char buf[256] = {0};
    return strerror_r(static_cast<int>(code), buf, sizeof buf);
}

} // namespace

long GetRelayMaskedErrorNum(unsigned long code)
{
    // Larger codes keep the low 12 bits of their offset from 19000: 20005 stays 20005, while 23100
    // has offset 4100, masked to 4, and reads 19004.
    if (code < RELAY_SOCKET_CODES_FROM) return static_cast<long>(code);
    return static_cast<long>(((code - RELAY_SOCKET_CODES_FROM) & 0xFFF) + RELAY_SOCKET_CODES_FROM);
}

std::string GetRelayErrorPrefix(unsigned long code)
{
    // Only 5000-5999 read as a warning, such as "Warning (5002): "; every other code, 0 included,
    // reads as an error.
    if (isRelayWarning(code)) return stringfmt("Warning (%ld): ", GetRelayMaskedErrorNum(code));
    return stringfmt("Error (%ld): ", GetRelayMaskedErrorNum(code));
}

std::string FillRelayErrorRow(const char* row, const std::string& argument)
{
    std::string text = row != nullptr ? row : "";
    // Only the first "%s" is replaced, and the argument goes in as plain text: row 6024 with
    // "alpha" gives "Unauthorized client host alpha". A "%s" inside the argument stays, and the
    // 255 cut applies after it is in.
    const size_t slot = text.find("%s");
    if (slot != std::string::npos) text.replace(slot, 2, argument);
    if (text.size() > kRowTextLimit) text.resize(kRowTextLimit);
    return text;
}

bool GetRelayBaseErrorText(unsigned long code, const std::string& argument, std::string& text)
{
    text.clear();
    // Any code outside 5000-6999 gets system text and true; a table code without a row leaves text
    // empty and returns false.
    if (!isTableCode(code)) {
        text = systemText(code);
        return true;
    }
    const char* row = findRow(code);
    if (row != nullptr) text = FillRelayErrorRow(row, argument);
    return row != nullptr;
}
