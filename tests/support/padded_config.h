// tests/support/padded_config.h -- a configuration grown to an exact size with comment lines, for
// the bound on the configuration file's size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

// config followed by comment lines of at most 80 bytes, size bytes in all (config itself when it is
// that long already).
inline std::string paddedConfig(std::string config, size_t size)
{
    while (config.size() < size) {
        const size_t room = size - config.size();
        config += room == 1 ? std::string("\n") : "#" + std::string(std::min<size_t>(room, 80) - 2, 'x') + "\n";
    }
    return config;
}
