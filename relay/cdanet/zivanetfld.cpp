// relay/cdanet/zivanetfld.cpp -- normalisation and type checking of one CDAnet field value.
#include "relay/cdanet/zivanetfld.h"

#include <cctype>
#include <strings.h>

namespace {

bool isTrailingSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isPrintable(unsigned char c) { return c >= 32 && c <= 126; }
bool isNotControl(unsigned char c) { return c >= 32 && c != 127; }

bool isAlpha(unsigned char c)
{
    return isLetter(c) || c == '-' || c == '\'' || c == ',' || c == ' ' || c == '.';
}

bool isAlphaExtended(unsigned char c)
{
    return isLetter(c) || c >= 0x80 || c == '-' || c == '\'' || c == ',' || c == ' ' || c == '(' ||
           c == ')' || c == '.' || c == '#' || c == '/';
}

// Position-by-position type such as "%AAN": position i is checked against the letter i+1; other
// letters and positions beyond the pattern are not checked.
bool passesPattern(const char* type, const std::string& value)
{
    const size_t patternLength = std::char_traits<char>::length(type) - 1;
    for (size_t i = 0; i < value.size() && i < patternLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        switch (std::toupper(static_cast<unsigned char>(type[i + 1]))) {
        case 'N':
        case 'D':
            if (!isDigit(c)) return false;
            break;
        case 'A':
            if (!isAlpha(c)) return false;
            break;
        case 'E':
            if (!isNotControl(c)) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool passesType(const char* type, const std::string& value)
{
    if (type == nullptr) return true;
    if (type[0] == '%') return passesPattern(type, value);
    bool (*check)(unsigned char) = nullptr;
    if (strcasecmp(type, "N") == 0 || strcasecmp(type, "D") == 0) check = isDigit;
    else if (strcasecmp(type, "A") == 0) check = isAlpha;
    else if (strcasecmp(type, "AN") == 0) check = isPrintable;
    else if (strcasecmp(type, "AE") == 0) check = isAlphaExtended;
    else if (strcasecmp(type, "AEN") == 0) check = isNotControl;
    if (check == nullptr) return true; // unknown types are not checked
    for (unsigned char c : value)
        if (!check(c)) return false;
    return true;
}

std::string trimmedForType(const std::string& value, bool numeric)
{
    if (numeric) {
        const size_t first = value.find_first_not_of('0');
        return first == std::string::npos ? std::string() : value.substr(first);
    }
    size_t end = value.size();
    while (end > 0 && isTrailingSpace(static_cast<unsigned char>(value[end - 1]))) --end;
    return value.substr(0, end);
}

} // namespace

ZIVAnetFld::ZIVAnetFld(const CDAnetFldDef* definition, CDAnetFldValidator validator)
    : m_definition(definition), m_validator(validator)
{
}

bool ZIVAnetFld::isNumericType(const char* type)
{
    return type != nullptr && (strcasecmp(type, "N") == 0 || strcasecmp(type, "D") == 0);
}

int ZIVAnetFld::validateField(const std::string& value) const
{
    int verdict = 0;
    if (m_validator != nullptr) verdict = m_validator(m_definition, value);
    bool valid = verdict > 0 || (verdict == 0 && passesType(m_definition ? m_definition->type : nullptr, value));
    // A leading blank is never valid: fields are left-aligned text or zero-filled numbers.
    if (!value.empty() && value[0] == ' ') valid = false;
    return valid ? 0 : -1;
}

CDAnetFldStatus ZIVAnetFld::setValue(const std::string& value, const std::string& defaultValue, int width)
{
    const bool numeric = isNumericType(m_definition ? m_definition->type : nullptr);
    std::string normalised = trimmedForType(value, numeric);
    m_width = width >= 0 ? width : (m_definition != nullptr && m_definition->length > 0 ? m_definition->length : 0);

    CDAnetFldStatus status = CDANET_FLD_SET;
    auto note = [&status](CDAnetFldStatus s) {
        if (status == CDANET_FLD_SET) status = s;
    };
    if (validateField(normalised) != 0) note(CDANET_FLD_INVALID);

    const size_t target = static_cast<size_t>(m_width);
    if (target == 0) {
        m_value.clear();
        return CDANET_FLD_SET;
    }
    if (normalised.empty()) {
        if (!defaultValue.empty()) {
            normalised = defaultValue;
            note(CDANET_FLD_DEFAULTED);
        } else {
            note(CDANET_FLD_MISSING);
        }
    }
    if (numeric) {
        if (normalised.size() < target) {
            normalised.insert(0, target - normalised.size(), '0');
        } else if (normalised.size() > target) {
            size_t zeros = 0;
            while (normalised.size() - zeros > target && normalised[zeros] == '0') ++zeros;
            normalised.erase(0, zeros);
        }
    } else if (normalised.size() < target) {
        normalised.append(target - normalised.size(), ' ');
    }
    if (normalised.size() > target) {
        normalised.resize(target);
        note(CDANET_FLD_CUT);
    }
    m_value = std::move(normalised);
    return status;
}
