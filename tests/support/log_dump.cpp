// tests/support/log_dump.cpp -- decoding the hex dump lines of a log.
#include "support/log_dump.h"

#include <cctype>
#include <cstdlib>

namespace logdump {
namespace {

const size_t kIndent = 3;       // blanks before the offset
const size_t kOffsetDigits = 6; // hex digits of the offset

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isDumpLine(const std::string& line)
{
    if (line.compare(0, kIndent, "   ") != 0 || line.size() < kIndent + kOffsetDigits + 1) return false;
    for (size_t i = kIndent; i < kIndent + kOffsetDigits; ++i)
        if (!isHexDigit(line[i])) return false;
    return line[kIndent + kOffsetDigits] == ':';
}

// The bytes of one dump line; its printable text after the hex digits is not read.
std::string bytesOf(const std::string& line)
{
    std::string bytes;
    size_t pos = line.find(':') + 3;
    for (int n = 0; n < 16 && pos + 1 < line.size(); ++n, pos += 3) {
        if (!isHexDigit(line[pos]) || !isHexDigit(line[pos + 1])) break;
        bytes += static_cast<char>(std::strtol(line.substr(pos, 2).c_str(), nullptr, 16));
    }
    return bytes;
}

// The line that starts at begin, without its line end; next is set to the start of the next one.
std::string lineAt(const std::string& text, size_t begin, size_t& next)
{
    const size_t end = text.find('\n', begin);
    next = end == std::string::npos ? text.size() : end + 1;
    return text.substr(begin, (end == std::string::npos ? text.size() : end) - begin);
}

} // namespace

std::string after(const std::string& logText, const std::string& header)
{
    std::string bytes;
    size_t at = logText.find(header);
    if (at == std::string::npos) return bytes;
    lineAt(logText, at, at);
    while (at < logText.size()) {
        const std::string line = lineAt(logText, at, at);
        if (!isDumpLine(line)) break;
        bytes += bytesOf(line);
    }
    return bytes;
}

std::string everything(const std::string& logText)
{
    std::string bytes;
    for (size_t at = 0; at < logText.size();) {
        const std::string line = lineAt(logText, at, at);
        if (isDumpLine(line)) bytes += bytesOf(line);
    }
    return bytes;
}

} // namespace logdump
