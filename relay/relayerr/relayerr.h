// relay/relayerr/relayerr.h -- the framework's error codes and their texts: the warning and error
// table, the masked number shown in texts, and the system texts. The socket layer adds its own
// codes and texts above this (relay/xsocket/errortext.h gives the text of any code).
#pragma once

#include <string>

// Relay error codes (unsigned long, 0 success):
//   1-4999, 7000-18999  system errno values (text from strerror)
//   5000-5999           framework warnings (text from RelayErrorMsgs)
//   6000-6999           framework errors (text from RelayErrorMsgs)
//   19000 and up        socket-layer codes and 20000 + TLS codes (relay/xsocket/xsocket.h)

// The framework codes the code itself sets; the other rows of RelayErrorMsgs have texts only.
enum RelayError : unsigned long {
    RELAY_FIRST_WARNING = 5000,                // first code of the warning range (no row)
    RELAY_DISABLED = 5002,                     // a listener or facility switched off in the configuration
    RELAY_LAST_WARNING = 5999,                 // last code of the warning range (no row)
    RELAY_BAD_COMMAND_LINE = 6001,             // invalid command-line parameters
    RELAY_CANNOT_CREATE_SERVER_SESSION = 6002, // no server session could be made or borrowed
    RELAY_CANNOT_CONNECT = 6003,               // the destination could not be connected to
    RELAY_INVALID_MESSAGE_FORMAT = 6011,       // a message envelope that cannot be read
    RELAY_PAYLOAD_PARSE_ERROR = 6012,          // a payload that cannot be parsed
    RELAY_ROUTE_PARSE_FAILURE = 6018,          // a route file line that cannot be read
    RELAY_CANNOT_RESOLVE_DESTINATION = 6019,   // no destination for a request
    RELAY_NO_DESTINATION_SECTION = 6020,       // the destination has no configuration section
    RELAY_NO_DESTINATION_ROUTE = 6021,         // no route leads to the destination
    RELAY_INVALID_PAYLOAD_NAME = 6022,         // no or an unknown payload format configured
    RELAY_UNAUTHORIZED_HOST = 6024,            // a client host outside the allow-list
    RELAY_UNAUTHORIZED_CERTIFICATE = 6025,     // a client certificate that does not verify
    RELAY_UNEXPECTED_SECTION = 6027,           // a configuration section of the wrong kind
    RELAY_INVALID_SCRIPT = 6035,               // a connection script that cannot be run
    RELAY_TERMINATED = 6039,                   // the relay is stopping
    RELAY_SOCKET_CODES_FROM = 19000,           // first code of the socket layer
};

// Whether code is a framework warning (logged as a warning, kept by no session).
inline bool isRelayWarning(unsigned long code)
{
    return code >= RELAY_FIRST_WARNING && code <= RELAY_LAST_WARNING;
}

// One row of the framework's texts: format holds at most one "%s", which takes the error's
// argument. The table ends with a row of code 0.
struct RelayErrorMsg {
    long code;
    const char* format;
};

extern const RelayErrorMsg RelayErrorMsgs[];

// The number a text shows: codes below 19000 as they are, larger ones folded into 19000-23095 so
// that a TLS failure still reads as a socket-layer number.
long GetRelayMaskedErrorNum(unsigned long code);

// "Error (<masked number>): ", or for a warning "Warning (<number>): ".
std::string GetRelayErrorPrefix(unsigned long code);

// A table row's text with argument in place of its "%s" (the argument is text, never a format);
// at most 255 characters, a longer text is cut there.
std::string FillRelayErrorRow(const char* row, const std::string& argument);

// The text of a code below 19000 (framework row or system text), argument put into a row's "%s",
// without prefix, in text. False, text empty, for a code of 5000-6999 without a row. No state:
// any thread may call it. GetRelayErrorMsg (relay/xsocket/errortext.h) covers every code.
bool GetRelayBaseErrorText(unsigned long code, const std::string& argument, std::string& text);
