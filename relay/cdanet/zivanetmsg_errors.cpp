// relay/cdanet/zivanetmsg_errors.cpp -- the CDAnet error table and the recording of errors in a
// message: lookup by field id and kind word or by code, duplicates, the cap of ten, priority errors,
// the carrier's own codes of a response, and reading them in English or French.
#include "relay/cdanet/zivanetmsg.h"

#include "relay/cdanet/cdanet_text.h"

#include <algorithm>
#include <cstring>

using cdanet_text::lowerAscii;
using cdanet_text::scanInt;
using cdanet_text::upperAscii;

// Texts are Windows-1252 bytes; the rows are in lookup order (the first qualifying row wins).
const CDAnetErrDef ZIVAnetMsg::errorDefs[] = {
#include "relay/cdanet/cdanet_errordefs.inc"
};

const CDAnetErrDef* ZIVAnetMsg::findErrorRow(const std::string& upperId, const char* kind) const
{
    const bool anyKind = kind == nullptr || *kind == '\0';
    const std::string lowerKind = anyKind ? std::string() : lowerAscii(kind);
    for (const CDAnetErrDef* row = errorDefs; row->code != 0; ++row) {
        if (row->fields == nullptr || std::strstr(row->fields, upperId.c_str()) == nullptr) continue;
        if (anyKind || lowerAscii(row->english != nullptr ? row->english : "").find(lowerKind) != std::string::npos)
            return row;
    }
    return nullptr;
}

bool ZIVAnetMsg::hasError(int code) const
{
    return std::any_of(m_errors.begin(), m_errors.end(), [code](const auto& e) { return e->code == code; });
}

void ZIVAnetMsg::recordError(const CDAnetErrDef* row, int priority, int instance)
{
    for (const auto& error : m_errors)
        if (error->code == row->code && error->instance == instance) return;
    auto error = std::make_unique<CDAnetErrInstanceDef>(
        CDAnetErrInstanceDef{row->code, instance, row->english, row->french, row->fields});
    if (priority != 0) {
        // A priority error displaces the last ones so that it always has a place in front.
        while (m_errors.size() >= kMaxErrors) m_errors.pop_back();
        m_errors.insert(m_errors.begin(), std::move(error));
    } else if (m_errors.size() < kMaxErrors) {
        m_errors.push_back(std::move(error));
    }
}

void ZIVAnetMsg::addError(const char* id, const char* kind, int priority, int instance)
{
    // An empty id would match every row, including those that list no field.
    if (id == nullptr || *id == '\0') return;
    if (m_errors.size() >= kMaxErrors && priority == 0) return;
    const std::string upperId = upperAscii(id);
    const CDAnetErrDef* row = findErrorRow(upperId, kind);
    if (row == nullptr && kind != nullptr && *kind != '\0') row = findErrorRow(upperId, nullptr);
    if (row != nullptr) recordError(row, priority, instance);
}

void ZIVAnetMsg::addError(int code, int priority, int instance)
{
    if (m_errors.size() >= kMaxErrors && priority == 0) return;
    for (const CDAnetErrDef* row = errorDefs; row->code != 0; ++row) {
        if (row->code == code) {
            recordError(row, priority, instance);
            return;
        }
    }
}

void ZIVAnetMsg::extractErrors()
{
    int count = 0;
    const std::string g06 = getFieldValue("G06", 0);
    if (g06.empty() || !scanInt(g06, &count)) return;
    // Entries beyond the last G08 have no code and would be skipped anyway; a count far beyond
    // the fields must not cost a loop over it.
    int entries = 0;
    while (entries < count && fieldExists("G08", entries)) ++entries;
    for (int i = 0; i < entries; ++i) {
        int code = 0;
        if (!scanInt(getFieldValue("G08", i), &code)) continue;
        int line = 0;
        if (!scanInt(getFieldValue("F07", i), &line)) line = 0;
        addError(code, 0, line);
    }
}

int ZIVAnetMsg::getError(unsigned index, int* instance, const char** text, const char** fields,
                         char language) const
{
    if (index >= m_errors.size()) return 0;
    const CDAnetErrInstanceDef& error = *m_errors[index];
    if (instance != nullptr) *instance = error.instance;
    if (text != nullptr) *text = language == 'E' ? error.english : (language == 'F' ? error.french : nullptr);
    if (fields != nullptr) *fields = error.fields;
    return error.code;
}

void ZIVAnetMsg::deleteError(int code, int instance)
{
    auto it = std::find_if(m_errors.begin(), m_errors.end(),
                           [&](const auto& e) { return e->code == code && e->instance == instance; });
    if (it != m_errors.end()) m_errors.erase(it);
}
