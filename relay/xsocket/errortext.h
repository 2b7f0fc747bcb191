// relay/xsocket/errortext.h -- the text of any relay error code: the framework's rows and system
// texts (relay/relayerr) and, from 19000 on, the socket layer's codes and TLS reasons.
#pragma once

#include <string>

// The text of code with argument put into its "%s"; withPrefix non-zero starts it with
// "Error (%ld): " or, for warnings, "Warning (%ld): ". Code 0, and a code of 5000-6999 without a
// row, give the empty text (no prefix either). No state: any thread may call it.
std::string GetRelayErrorMsg(unsigned long code, const std::string& argument, int withPrefix);
