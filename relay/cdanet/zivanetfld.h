// relay/cdanet/zivanetfld.h -- one CDAnet field instance: a value normalised to its width (trimmed,
// defaulted, padded or cut) and checked against its definition's type.
#pragma once

#include "relay/cdanet/cdanet.h"

#include <string>

// A field instance owned by its ZIVAnetMsg and destroyed with it. It never owns its definition, which
// is static dictionary data. After setValue the value is exactly getLength() bytes long.
class ZIVAnetFld {
public:
    // An empty instance; the message sets it at once with setValue.
    ZIVAnetFld(const CDAnetFldDef* definition, CDAnetFldValidator validator);

    // Normalises and stores the value; a width below 0 means the definition's length. Nothing is
    // refused: an invalid value is stored all the same and reported by the status.
    CDAnetFldStatus setValue(const std::string& value, const std::string& defaultValue, int width);

    // 0 when the value passes the custom validator and the type's character check, -1 otherwise.
    int validateField(const std::string& value) const;

    const char* getId() const { return m_definition ? m_definition->id : nullptr; }
    int getLength() const { return m_width; }
    const std::string& getValue() const { return m_value; }
    const CDAnetFldDef* getDefinition() const { return m_definition; }

    // Numeric types ("N", "D") are right-aligned with '0'; every other type is text.
    static bool isNumericType(const char* type);

private:
    const CDAnetFldDef* m_definition; // not owned
    std::string m_value;              // normalised, m_width bytes
    int m_width = 0;
    CDAnetFldValidator m_validator;   // may be nullptr
};
