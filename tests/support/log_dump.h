// tests/support/log_dump.h -- the bytes of the hex dumps a CLogger writes below a line. A dump line is
// "   %06X:  ", up to 16 bytes as two hex digits separated by blanks ('-' between the eighth and
// ninth), then those bytes as printable text: text cut over two lines shows whole only here.
#pragma once

#include <string>

namespace logdump {

// The bytes of the dump that follows the first line holding header; empty when there is none.
std::string after(const std::string& logText, const std::string& header);

// The bytes of every dump line of logText, one after the other.
std::string everything(const std::string& logText);

} // namespace logdump
