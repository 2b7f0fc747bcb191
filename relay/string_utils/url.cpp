// relay/string_utils/url.cpp -- splitting a URL into protocol, host, port and path.
#include "relay/string_utils/url.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "relay/string_utils/string_utils.h"

namespace {

int defaultPort(const std::string& protocol)
{
    if (strcmpi(protocol.c_str(), "http") == 0) return 80;
    if (strcmpi(protocol.c_str(), "https") == 0) return 443;
    return 0;
}

// A decimal port text replaces port only when it starts with a number that fits an int.
void readPort(const std::string& text, int& port)
{
    if (text.empty()) return;
    const char* start = text.c_str();
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(start, &stop, 10);
    if (stop == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) return;
    port = static_cast<int>(value);
}

} // namespace

void crackUrl(const std::string& url, std::string& protocol, std::string& host, std::string& path, int& port)
{
    protocol.clear();
    host.clear();
    path.clear();
    port = 0;

    std::size_t cursor = 0;
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        protocol = url.substr(0, scheme);
        port = defaultPort(protocol);
        cursor = scheme + 3;
    }

    // The host runs up to its port (':') or the path ('/'), whichever comes first, or to the end:
    // a ':' inside the path is not a port.
    const std::size_t hostEnd = std::min(url.find(':', cursor), url.find('/', cursor));
    host = url.substr(cursor, hostEnd == std::string::npos ? std::string::npos : hostEnd - cursor);
    cursor = hostEnd == std::string::npos ? url.size() : hostEnd;

    if (cursor < url.size() && url[cursor] == ':') {
        const std::size_t slash = url.find('/', cursor);
        const std::size_t portEnd = slash == std::string::npos ? url.size() : slash;
        readPort(url.substr(cursor + 1, portEnd - cursor - 1), port);
        cursor = portEnd;
    }

    path = url.substr(cursor);
    if (path.empty() || path[0] != '/') path.insert(0, 1, '/');
}
