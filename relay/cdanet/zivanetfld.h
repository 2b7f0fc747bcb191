// relay/cdanet/zivanetfld.h -- one CDAnet field instance: a value normalised to its width (trimmed,
// defaulted, padded or cut) and checked against its definition's type.
#pragma once

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanet_text.h"
#include "relay/cdanet/cdanetfieldtype.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

class CDAnetFieldList;

// A field instance. Standing alone (the public constructor) it owns its normalised value. The
// fields of a message are compact records of the message's CDAnetFieldList; ZIVAnetMsg::getField
// hands out read-only instances that are views of one record each, owned by the message, valid
// while it lives and showing the record's current value. An instance never owns its definition,
// which is static dictionary data. Its value is always exactly getLength() bytes long.
class ZIVAnetFld {
public:
    // An empty instance; set it with setValue.
    ZIVAnetFld(const CDAnetFldDef* definition, CDAnetFldValidator validator);

    // Normalises and stores the value; a width below 0 means the definition's length. Nothing is
    // refused: an invalid value is stored all the same and reported by the status.
    CDAnetFldStatus setValue(std::string_view value, std::string_view defaultValue, int width);

    // 0 when the value passes the custom validator and the type's character check, -1 otherwise.
    int validateField(std::string_view value) const;

    const char* getId() const;
    int getLength() const;
    std::string_view getValue() const;
    const CDAnetFldDef* getDefinition() const;

    // Numeric types ("N", "D") are right-aligned with '0'; every other type is text.
    static bool isNumericType(const char* type);

    // ---- The normalisation every field value goes through, shared with the message's records.
    // The stored width: `width` when it is 0 or more, else the definition's length (0 without one).
    static size_t widthFor(const CDAnetFldDef* definition, int width)
    {
        if (width >= 0) return static_cast<size_t>(width);
        return definition != nullptr && definition->length > 0 ? static_cast<size_t>(definition->length) : 0;
    }
    // Normalises `value` into out[0, width) and returns the status of setValue. `out` must not
    // overlap `value` or `defaultValue`.
    static CDAnetFldStatus normalise(const CDAnetFieldType& type, const CDAnetFldDef* definition,
                                     CDAnetFldValidator validator, std::string_view value,
                                     std::string_view defaultValue, size_t width, char* out)
    {
        // Most values are read at their width and already in their normal form: they are copied.
        if (validator == nullptr && value.size() == width && width != 0) {
            const CDAnetFldStatus status = normalForm(type, value, defaultValue);
            if (status != kNotNormal) {
                std::memcpy(out, value.data(), width);
                return status;
            }
        }
        return normaliseAnyValue(type, definition, validator, value, defaultValue, width, out);
    }
    // normalise for a value of its full width whose bytes `out` already holds (a copy, not the
    // same memory): nothing is written when the value is in its normal form.
    [[gnu::always_inline]] static CDAnetFldStatus normaliseInPlace(const CDAnetFieldType& type,
                                                                   const CDAnetFldDef* definition,
                                                                   CDAnetFldValidator validator, std::string_view value,
                                                                   std::string_view defaultValue, char* out)
    {
        if (validator == nullptr && !value.empty()) {
            const CDAnetFldStatus status = normalForm(type, value, defaultValue);
            if (status != kNotNormal) return status;
        }
        return normaliseAnyValue(type, definition, validator, value, defaultValue, value.size(), out);
    }
    // The check of validateField: validator, then type, and never a leading blank.
    static bool isValid(const CDAnetFieldType& type, const CDAnetFldDef* definition, CDAnetFldValidator validator,
                        std::string_view value);

    // A read-only view of record `record` of a message's field list (ZIVAnetMsg::getField).
    ZIVAnetFld(const CDAnetFieldList* list, size_t record);

    // What normalForm returns for a value that normalising would change or that needs the default.
    static constexpr CDAnetFldStatus kNotNormal = static_cast<CDAnetFldStatus>(-2);
    // The status of a value of exactly its width that normalising stores unchanged; kNotNormal for
    // any other.
    [[gnu::always_inline]] static CDAnetFldStatus normalForm(const CDAnetFieldType& type, std::string_view value,
                                                             std::string_view defaultValue)
    {
        if (type.isNumeric()) {
            // Digits keep their leading zeros: those removed are padded back.
            if (!cdanet_chars::allDigits(value)) return kNotNormal;
            if (!cdanet_chars::allZeroDigits(value)) return CDANET_FLD_SET;
            return defaultValue.empty() ? CDANET_FLD_MISSING : kNotNormal;
        }
        // Text keeps its trailing blanks (other white space would become blanks).
        const size_t kept = cdanet_text::withoutTrailingBlanks(value).size();
        if (kept == 0) return defaultValue.empty() ? CDANET_FLD_MISSING : kNotNormal;
        if (cdanet_text::isSpace(static_cast<unsigned char>(value[kept - 1])) || value[0] == ' ') return kNotNormal;
        return type.accepts(value.substr(0, kept)) ? CDANET_FLD_SET : kNotNormal;
    }

    // normalForm without a default for a value of 1 to 8 bytes given as the bytes `mask` selects of
    // a little-endian word: numbers and the text classes that are ranges (checksWords) are checked
    // in one go.
    [[gnu::always_inline]] static CDAnetFldStatus wordNormalForm(const CDAnetFieldType& type, uint64_t word,
                                                                 uint64_t mask)
    {
        using namespace cdanet_chars;
        word &= mask;
        switch (type.kind()) {
        case CDAnetFieldType::NUMBER:
        case CDAnetFieldType::AMOUNT: {
            // The bytes beyond the value read as '0', which every test here passes.
            const uint64_t digits = word | (kOnes * '0' & ~mask);
            if (anyBelow(digits, '0') || anyAbove(digits, '9')) return kNotNormal;
            return digits != kOnes * '0' ? CDANET_FLD_SET : CDANET_FLD_MISSING;
        }
        case CDAnetFieldType::ALPHANUMERIC:
        case CDAnetFieldType::ALPHANUMERIC_EXTENDED: {
            // The bytes beyond the value read as blanks. Any byte below 32, white space other than
            // blanks included, leaves the normal form.
            const uint64_t text = word | (kOnes * ' ' & ~mask);
            if (text == kOnes * ' ') return CDANET_FLD_MISSING;
            if ((text & 0xFF) == ' ' || anyBelow(text, 32)) return kNotNormal;
            const bool outside = type.kind() == CDAnetFieldType::ALPHANUMERIC ? anyAbove(text, 126)
                                                                              : anyBelow(text ^ kOnes * 127, 1);
            return outside ? kNotNormal : CDANET_FLD_SET;
        }
        default:
            return kNotNormal; // the other classes are checked by normalForm
        }
    }
    // Whether wordNormalForm checks values of the class.
    static bool checksWords(const CDAnetFieldType& type)
    {
        return type.isNumeric() || type.kind() == CDAnetFieldType::ALPHANUMERIC ||
               type.kind() == CDAnetFieldType::ALPHANUMERIC_EXTENDED;
    }

private:
    static CDAnetFldStatus normaliseAnyValue(const CDAnetFieldType& type, const CDAnetFldDef* definition,
                                             CDAnetFldValidator validator, std::string_view value,
                                             std::string_view defaultValue, size_t width, char* out);

    const CDAnetFldDef* m_definition = nullptr; // not owned; unused by a view
    std::string m_value;                        // normalised, m_width bytes; unused by a view
    int m_width = 0;
    CDAnetFldValidator m_validator = nullptr; // may be nullptr
    const CDAnetFieldList* m_list = nullptr;  // set for a view: the message's records
    size_t m_record = 0;                      // the viewed record
};
