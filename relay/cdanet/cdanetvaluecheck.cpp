// relay/cdanet/cdanetvaluecheck.cpp -- value-list and postal-code checks.
#include "relay/cdanet/cdanetvaluecheck.h"

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanet_text.h"

#include <cstring>

namespace {

// A value list's entry equals the value without regard to case; the value holds no NUL byte.
bool equalsEntry(const char* entry, std::string_view value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char e = static_cast<unsigned char>(entry[i]);
        const unsigned char v = static_cast<unsigned char>(value[i]);
        if (e == '\0') return false;
        if (e != v && cdanet_text::foldLower(e) != cdanet_text::foldLower(v)) return false;
    }
    return entry[value.size()] == '\0';
}

// The first entry of a list of texts equal to `value` without regard to case; nullptr for none.
const char* const* findEntry(const char* const* list, std::string_view value)
{
    if (value.empty()) {
        for (; *list != nullptr; ++list)
            if ((*list)[0] == '\0') return list;
        return nullptr;
    }
    const unsigned char first = cdanet_text::foldLower(static_cast<unsigned char>(value[0]));
    for (; *list != nullptr; ++list)
        if (cdanet_text::foldLower(static_cast<unsigned char>((*list)[0])) == first && equalsEntry(*list, value))
            return list;
    return nullptr;
}

// Letters a Canadian postal code may begin with in each province (upper case, compared without
// regard to case); nullptr for any other text.
const char* postalLettersOf(std::string_view province)
{
    static const struct {
        const char* province;
        const char* letters;
    } kFirstLetters[] = {
        {"AB", "T"}, {"BC", "V"}, {"LB", "A"},     {"NF", "A"}, {"NL", "A"},   {"MB", "R"},   {"NB", "E"}, {"NS", "B"},
        {"NT", "X"}, {"NU", "X"}, {"ON", "KLMNP"}, {"PE", "C"}, {"PQ", "GHJ"}, {"QC", "GHJ"}, {"SK", "S"}, {"YT", "Y"},
    };
    if (province.empty()) return nullptr;
    const unsigned char first = cdanet_text::foldLower(static_cast<unsigned char>(province[0]));
    for (const auto& row : kFirstLetters)
        if (cdanet_text::foldLower(static_cast<unsigned char>(row.province[0])) == first &&
            equalsEntry(row.province, province))
            return row.letters;
    return nullptr;
}

bool isPostalLetter(char c)
{
    return c >= 'A' && c <= 'Z' && c != 'D' && c != 'F' && c != 'I' && c != 'O' && c != 'Q' && c != 'U';
}

} // namespace

namespace cdanet_check {

bool listAccepts(const char* const* list, std::string_view trimmed)
{
    if (list == nullptr || list[0] == nullptr) return false;
    if (trimmed.size() == 1 && list[0][0] != '\0' && trimmed[0] != '\0') {
        // The usual check, a one-letter code against one-letter entries, written out.
        const unsigned char code = cdanet_text::foldLower(static_cast<unsigned char>(trimmed[0]));
        for (const char* const* entry = list; *entry != nullptr; ++entry)
            if (cdanet_text::foldLower(static_cast<unsigned char>((*entry)[0])) == code && (*entry)[1] == '\0')
                return true;
        return false;
    }
    // Longer than the first entry: that entry ends within the value's length.
    bool longer = false;
    for (size_t i = 0; i < trimmed.size() && !longer; ++i) longer = list[0][i] == '\0';
    if (longer) {
        for (const char ch : trimmed) {
            const unsigned char c = static_cast<unsigned char>(ch);
            bool found = false;
            for (const char* const* entry = list; *entry != nullptr && !found; ++entry)
                found = (*entry)[0] != '\0' && (static_cast<unsigned char>((*entry)[0]) | 0x20) == (c | 0x20);
            if (!found) return false;
        }
        return true;
    }
    // Compared as C strings: a value holding a NUL byte is compared up to it.
    size_t length = 0;
    while (length < trimmed.size() && trimmed[length] != '\0') ++length;
    return findEntry(list, trimmed.substr(0, length)) != nullptr;
}

bool isCanadianProvince(std::string_view province)
{
    return findEntry(VAL_CDA_CANPROV, province) != nullptr;
}

std::string normalisePostalCode(std::string_view trimmed, bool* hasLetter)
{
    std::string normalised(trimmed.size(), ' ');
    size_t length = 0;
    for (const char c : trimmed) {
        if (c == ' ') continue;
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
        if (upper >= 'A' && upper <= 'Z') *hasLetter = true;
        normalised[length++] = upper;
    }
    normalised.resize(length);
    return normalised;
}

int canadianPostalCodeFaults(std::string_view code, std::string_view province)
{
    if (code.size() != 6 || code[0] == 'W' || code[0] == 'Z') return 1;
    for (size_t i = 0; i < 6; i += 2)
        if (!isPostalLetter(code[i])) return 1;
    int faults = 0;
    for (size_t i = 1; i < 6; i += 2) {
        if (code[i] < '0' || code[i] > '9') {
            ++faults;
            break;
        }
    }
    // A blank province is not compared (after trimming, only an empty one is blank).
    const std::string_view provinceKey = cdanet_text::rtrimSpace(province);
    if (provinceKey.empty()) return faults;
    const char* letters = postalLettersOf(provinceKey);
    if (letters != nullptr && std::strchr(letters, code[0]) == nullptr) ++faults;
    return faults;
}

} // namespace cdanet_check
