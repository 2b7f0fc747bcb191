// tests/support/required_tool.cpp -- finding a program on PATH, and whether the tests run under CI.
#include "required_tool.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace requiredtool {

// Splits PATH on ':' and tests each entry for an executable tool; empty entries are skipped by to
// > from. For example, "/a::/b" checks /a/tool and then /b/tool.
bool onPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t from = 0;
    // Running while from <= size also visits the entry after the last colon; from = size + 1 then
    // ends the loop.
    while (from <= dirs.size()) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, to - from) + "/" + tool;
        if (to > from && ::access(candidate.c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

bool underCi()
{
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    const std::string value = ci;
    // For example, "true" and "1" count as CI, while "", "false" and "0" do not.
    return !value.empty() && value != "false" && value != "0";
}

} // namespace requiredtool
