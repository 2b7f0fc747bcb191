// driver/soapsession/providerprefixes.cpp -- matching a provider number against the prefix list.
#include "driver/soapsession/providerprefixes.h"

#include "relay/string_utils/string_utils.h"

bool matchProviderPrefix(const std::string& list, const std::string& providerNumber, std::string& prefix)
{
    size_t start = 0;
    // The bound is <= so the piece after the last comma is read too; a list ending in ',' leaves
    // an empty last piece, which is skipped.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        start = comma + 1;
        if (item.empty()) continue;
        const std::string element = alltrim(item);
        // Example: list "12, 34" and number "3456": the second piece trims to "34", the number's
        // first two characters are "34", so prefix becomes "34". A number shorter than the element
        // is compared whole.
        if (alltrim(providerNumber.substr(0, element.size())) == element) {
            prefix = element;
            return true;
        }
    }
    return false;
}
