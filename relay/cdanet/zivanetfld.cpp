// relay/cdanet/zivanetfld.cpp -- normalisation and type checking of one CDAnet field value.
#include "relay/cdanet/zivanetfld.h"

#include "relay/cdanet/cdanet_text.h"
#include "relay/cdanet/cdanetfieldlist.h"

#include <algorithm>
#include <cstring>

ZIVAnetFld::ZIVAnetFld(const CDAnetFldDef* definition, CDAnetFldValidator validator)
    : m_definition(definition), m_validator(validator)
{
}

ZIVAnetFld::ZIVAnetFld(const CDAnetFieldList* list, size_t record) : m_list(list), m_record(record) {}

const char* ZIVAnetFld::getId() const
{
    const CDAnetFldDef* definition = getDefinition();
    return definition != nullptr ? definition->id : nullptr;
}

int ZIVAnetFld::getLength() const
{
    if (m_list == nullptr) return m_width;
    return m_record < m_list->size() ? static_cast<int>(m_list->width(m_record)) : 0;
}

std::string_view ZIVAnetFld::getValue() const
{
    if (m_list == nullptr) return m_value;
    return m_record < m_list->size() ? m_list->value(m_record) : std::string_view();
}

const CDAnetFldDef* ZIVAnetFld::getDefinition() const
{
    if (m_list == nullptr) return m_definition;
    return m_record < m_list->size() ? m_list->definition(m_record) : nullptr;
}

bool ZIVAnetFld::isNumericType(const char* type)
{
    return CDAnetFieldType::of(type).isNumeric();
}

int ZIVAnetFld::validateField(std::string_view value) const
{
    return isValid(CDAnetFieldType::of(m_definition ? m_definition->type : nullptr), m_definition, m_validator, value)
               ? 0
               : -1;
}

CDAnetFldStatus ZIVAnetFld::setValue(std::string_view value, std::string_view defaultValue, int width)
{
    const size_t target = widthFor(m_definition, width);
    // Normalised apart, so that a value taken from this very field stays readable meanwhile.
    std::string normalised(target, '\0');
    const CDAnetFieldType type = CDAnetFieldType::of(m_definition ? m_definition->type : nullptr);
    const CDAnetFldStatus status = normalise(type, m_definition, m_validator, value, defaultValue, target,
                                             normalised.data());
    m_value = std::move(normalised);
    m_width = static_cast<int>(target);
    return status;
}

bool ZIVAnetFld::isValid(const CDAnetFieldType& type, const CDAnetFldDef* definition, CDAnetFldValidator validator,
                         std::string_view value)
{
    int verdict = 0;
    if (validator != nullptr) verdict = validator(definition, std::string(value));
    // A leading blank is never valid: fields are left-aligned text or zero-filled numbers.
    if (!value.empty() && value[0] == ' ') return false;
    return verdict > 0 || (verdict == 0 && type.accepts(value));
}

CDAnetFldStatus ZIVAnetFld::normaliseAnyValue(const CDAnetFieldType& type, const CDAnetFldDef* definition,
                                              CDAnetFldValidator validator, std::string_view value,
                                              std::string_view defaultValue, size_t width, char* out)
{
    const bool numeric = type.isNumeric();
    // Numbers lose their leading zeros, text its trailing white space; the rest is kept as it is.
    std::string_view source = numeric ? cdanet_text::withoutLeadingZeros(value) : cdanet_text::rtrimSpace(value);

    // The first outcome met is the one reported: invalid, then defaulted or missing, then cut.
    CDAnetFldStatus status = CDANET_FLD_SET;
    if (!isValid(type, definition, validator, source)) status = CDANET_FLD_INVALID;
    if (width == 0) return CDANET_FLD_SET;
    if (source.empty()) {
        if (!defaultValue.empty()) {
            source = defaultValue;
            if (status == CDANET_FLD_SET) status = CDANET_FLD_DEFAULTED;
        } else if (status == CDANET_FLD_SET) {
            status = CDANET_FLD_MISSING;
        }
    }
    if (numeric) {
        // A long number first loses leading zeros down to the width (a default may bring them).
        while (source.size() > width && source[0] == '0') source.remove_prefix(1);
        if (source.size() < width) {
            const size_t zeros = width - source.size();
            std::memset(out, '0', zeros);
            std::copy_n(source.data(), source.size(), out + zeros);
            return status;
        }
    } else if (source.size() < width) {
        std::copy_n(source.data(), source.size(), out);
        std::memset(out + source.size(), ' ', width - source.size());
        return status;
    }
    std::memcpy(out, source.data(), width);
    if (source.size() > width && status == CDANET_FLD_SET) status = CDANET_FLD_CUT;
    return status;
}
