// relay/string_utils/url.h -- splitting a destination or download URL into its parts.
#pragma once

#include <string>

// Splits url into protocol (text before "://", else empty), host, port and path. The port is the
// number after the host's ':', else 80 for http, 443 for https (any case), else 0. The path always
// starts with '/' ("/" when the URL has none).
void crackUrl(const std::string& url, std::string& protocol, std::string& host, std::string& path, int& port);
