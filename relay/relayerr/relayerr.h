// relay/relayerr/relayerr.h -- the relay's error codes and their texts: the framework's warning and
// error table, the masked number shown in texts, and the fall-backs to system and socket texts.
#pragma once

#include <string>

// Relay error codes (unsigned long, 0 success):
//   1-4999, 7000-18999  system errno values (text from strerror)
//   5000-5999           framework warnings (text from RelayErrorMsgs)
//   6000-6999           framework errors (text from RelayErrorMsgs)
//   19000 and up        socket-layer codes and 20000 + TLS codes (text from CXSocket::getErrorMsg)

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

// The text of code with argument put into its "%s"; withPrefix non-zero starts it with
// "Error (%ld): " or, for warnings, "Warning (%ld): ". Code 0, and a code of 5000-6999 without a
// row, give the empty text (no prefix either). No state: any thread may call it.
std::string GetRelayErrorMsg(unsigned long code, const std::string& argument, int withPrefix);
