// driver/vivazerr.cpp -- the driver's error tables, their lookup and the web-service status mapping.
#include "driver/vivazerr.h"

#include "relay/session/session.h"
#include "relay/string_utils/string_utils.h"
#include "relay/xsocket/errortext.h"
#include "relay/xsocket/xsocket.h"

// Driver texts, searched by findRow only for codes 1000-1055; a code in that range without a row
// here, such as 1004, gives the empty text. The closing {0, nullptr} row is what stops the search.
const RelayErrorMsg VivazErrorMsgs[] = {
    {1001, "General error"},
    {1002, "Timeout"},
    {1003, "Interrupted"},
    {1011, "Encryption not allowed"},
    {1012, "Cannot encrypt"},
    {1013, "Encrypt key error"},
    {1021, "Dial error"},
    {1022, "No dial tone"},
    {1023, "Line busy"},
    {1024, "Carrier lost"},
    {1025, "No carrier"},
    {1026, "No answer"},
    {1027, "DATAPAC cleared"},
    {1028, "Script unsuccessful"},
    {1031, "Protocol error"},
    {1032, "Decompression error"},
    {1033, "Error reading input"},
    {1034, "Request invalid"},
    {1041, "ENQ timeout"},
    {1042, "Server timeout"},
    {1043, "Invalid characters"},
    {1044, "Bad LRC"},
    {1045, "Server disconnect"},
    {1051, "COM open error"},
    {1052, "COM parameter error"},
    {1053, "COM write error"},
    {1054, "COM read error"},
    {1055, "Invalid URL path"},
    {0, nullptr},
};

// Rows are keyed by the bare number, the code minus 7000, and are scanned one by one, so their
// order does not affect lookup. A number in 200-505 is printed as an HTTP status, and any other
// number as a gSOAP error.
const RelayErrorMsg VivazGsoapMsgs[] = {
    // gSOAP error numbers
    {1, "The service returned a client fault"},
    {2, "The service returned a server fault"},
    {3, "An XML element didn't correspond to anything expected"},
    {4, "An XML schema type mismatch"},
    {5, "An XML syntax error occurred on the input"},
    {6, "Beginning of an element expected, but not found"},
    {7, "Array index out of bounds"},
    {8, "An element needs to be ignored that needs to be understood"},
    {9, "Namespace name mismatch"},
    {11, "Internal error"},
    {12, "An exception raised by the service"},
    {13, "The dispatcher did not find a matching operation for the request"},
    {14, "No data in HTTP message"},
    {15, "HTTP GET operation not handled"},
    {16, "HTTP PUT method not handled"},
    {20, "Out of memory"},
    {23, "An element was null, while it is not supposed to be null"},
    {25, "Element ID missing for an HREF on the input"},
    {26, "Reference to object is incompatible with the object referred to"},
    {27, "Message too large to store in UDP packet"},
    {28, "A connection error occurred"},
    {29, "An HTTP error occurred"},
    {30, "An SSL error occurred"},
    {31, "A Zlib error occurred"},
    {40, "Failed to register plugin"},
    {36, "MIME parsing error"},
    {32, "DIME parsing error"},
    {35, "End of DIME error"},
    {33, "DIME attachment has no href from SOAP body"},
    {34, "DIME version/transmission error"},
    {39, "SOAP version mismatch or no SOAP message"},
    {41, "SOAP 1.2 DataEncodingUnknown fault"},
    {42, "Attributed required validation error"},
    {43, "Attributed prohibited validation error"},
    {44, "Element minOccurs/maxOccurs validation error"},
    {45, "Element length validation error"},
    {98, "Read timeout"},
    {99, "Server disconnect"},
    // HTTP statuses
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version not supported"},
    {0, nullptr},
};

namespace {

// Inclusive bounds: 1000-1055 are driver codes and VIVAZ_SOAP_ERROR_BASE..7599 are web-service
// codes. Any code outside both ranges goes to the relay's table.
const unsigned long kDriverCodesFrom = 1000;
const unsigned long kDriverCodesTo = 1055;
const unsigned long kSoapCodesTo = 7599;
// Web-service numbers in this range are HTTP statuses; all others are gSOAP error numbers.
const long kHttpStatusFrom = 200;
// Inclusive on both ends, so 7200 and 7505 both count as HTTP statuses.
const long kHttpStatusTo = 505;

// Returns the format of the first row whose code matches, or nullptr. Code 0 can never be found,
// because the loop stops at the row of code 0.
const char* findRow(const RelayErrorMsg* table, long code)
{
    for (const RelayErrorMsg* row = table; row->code != 0; ++row)
        if (row->code == code) return row->format;
    return nullptr;
}

// The prefix shows the relay's masked number of the code, not the raw value passed in.
std::string prefixFor(unsigned long code)
{
    return stringfmt("Error (%ld): ", GetRelayMaskedErrorNum(code));
}

// With no row for the code, the result is empty even when withPrefix is set.
std::string driverText(unsigned long code, const std::string& argument, int withPrefix)
{
    const char* format = findRow(VivazErrorMsgs, static_cast<long>(code));
    if (!format) return "";
    std::string text = FillRelayErrorRow(format, argument);
    return withPrefix ? prefixFor(code) + text : text;
}

// The caller guarantees code >= 7000, so the subtraction cannot wrap. For example, 7028 gives
// "SOAP: A connection error occurred", 7404 gives "HTTP: 404 Not Found", and 7050 (no row) gives
// "Unknown SOAP error", each after the prefix when one is asked for.
std::string webServiceText(unsigned long code, int withPrefix)
{
    const long number = static_cast<long>(code - VIVAZ_SOAP_ERROR_BASE);
    std::string text = withPrefix ? prefixFor(code) : "";
    const char* row = findRow(VivazGsoapMsgs, number);
    if (!row) return text + "Unknown SOAP error";
    if (number < kHttpStatusFrom || number > kHttpStatusTo) return text + "SOAP: " + row;
    return text + stringfmt("HTTP: %ld ", number) + row;
}

} // namespace

// The order of the tests decides the table. For example, 1056 is outside the driver range and 6999
// is below the SOAP range, so both get the relay's text.
std::string GetVivazErrorMsg(unsigned long code, const std::string& argument, int withPrefix)
{
    if (code == 0) return "";
    if (code >= kDriverCodesFrom && code <= kDriverCodesTo) return driverText(code, argument, withPrefix);
    if (code >= VIVAZ_SOAP_ERROR_BASE && code <= kSoapCodesTo) return webServiceText(code, withPrefix);
    return GetRelayErrorMsg(code, argument, withPrefix);
}

// Example traces: 7098 maps to 1042, 7028 to 1026, 7404 to 1001, and 7000 to 0.
unsigned long errorNumberToStatus(unsigned long code)
{
    // 7000 is the base plus number 0, and counts as success just like code 0.
    if (code == 0 || code == VIVAZ_SOAP_ERROR_BASE) return 0;
    // Any non-zero code below 7000 becomes 1001, including driver codes such as 1042 passed in
    // directly.
    if (code < VIVAZ_SOAP_ERROR_BASE) return VIVAZ_GENERAL_ERROR;
    // Codes above 7599 also reach this switch; their numbers match no case and give 1001.
    switch (static_cast<long>(code - VIVAZ_SOAP_ERROR_BASE)) {
    case VIVAZ_SOAP_NO_DATA:
    case VIVAZ_SOAP_VERSIONMISMATCH:
        return VIVAZ_INVALID_CHARACTERS;
    case VIVAZ_SOAP_TCP_ERROR:
        return VIVAZ_NO_ANSWER;
    case VIVAZ_SOAP_SSL_ERROR:
    case VIVAZ_SOAP_DISCONNECT:
        return VIVAZ_SERVER_DISCONNECT;
    case VIVAZ_SOAP_READ_TIMEOUT:
        return VIVAZ_SERVER_TIMEOUT;
    default:
        return VIVAZ_GENERAL_ERROR;
    }
}

// Code 0 is returned with nothing logged.
unsigned long reportSessionError(CSession& session, const char* who, unsigned long code, const std::string& argument)
{
    // The time-out mapping happens before logging, so both the log lines and the returned code
    // show 1002, not the socket's code.
    if (code == XSOCK_READ_TIMEOUT || code == XSOCK_WRITE_TIMEOUT) code = VIVAZ_TIMEOUT;
    if (code != 0) {
        session.writeLog(logTrace, std::string(who) + "::setError(" + std::to_string(code) + ", " + argument + ")",
                         nullptr);
        session.writeLog(isRelayWarning(code) ? logWarning : logError, GetVivazErrorMsg(code, argument, 1), nullptr);
    }
    return code;
}
