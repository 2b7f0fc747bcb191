// relay/cdanet/zivanetmsg_errors.cpp -- the CDAnet error table and the recording of errors in a
// message: lookup by field id and kind word or by code, duplicates, the cap of ten, priority errors,
// the carrier's own codes of a response, and reading them in English or French.
#include "relay/cdanet/zivanetmsg.h"

#include "relay/cdanet/cdanet_text.h"

#include <algorithm>

using cdanet_text::scanInt;

// Texts are Windows-1252 bytes; the rows are in lookup order (the first qualifying row wins).
const CDAnetErrDef ZIVAnetMsg::errorDefs[] = {
#include "relay/cdanet/cdanet_errordefs.inc"
};

bool ZIVAnetMsg::hasError(int code) const
{
    return std::any_of(m_errors.begin(), m_errors.end(), [code](const auto& e) { return e.code == code; });
}

void ZIVAnetMsg::recordError(const CDAnetErrDef* row, int priority, int instance)
{
    if (m_discardErrors) return;
    for (const CDAnetErrInstanceDef& error : m_errors)
        if (error.code == row->code && error.instance == instance) return;
    if (m_errors.capacity() == 0) m_errors.reserve(kMaxErrors);
    const CDAnetErrInstanceDef error{row->code, instance, row->english, row->french, row->fields};
    if (priority != 0) {
        // A priority error displaces the last ones so that it always has a place in front.
        while (m_errors.size() >= kMaxErrors) m_errors.pop_back();
        m_errors.insert(m_errors.begin(), error);
    } else if (m_errors.size() < kMaxErrors) {
        m_errors.push_back(error);
    }
}

void ZIVAnetMsg::addFieldError(CDAnetFieldId id, CDAnetErrorIndex::Kind kind, int priority, int instance)
{
    if (m_discardErrors || (m_errors.size() >= kMaxErrors && priority == 0)) return;
    const CDAnetErrDef* row = nullptr;
    if (id.key() >= 0) {
        row = CDAnetErrorIndex::instance().row(id.key(), kind);
    } else {
        // An empty id would match every row, including those that list no field.
        if (id.text() == nullptr || *id.text() == '\0') return;
        static const char* const kWords[] = {"", "Missing", "Invalid", "supported", "future", "more than"};
        row = CDAnetErrorIndex::search(errorDefs, id.text(), kWords[kind]);
    }
    if (row != nullptr) recordError(row, priority, instance);
}

void ZIVAnetMsg::addError(const char* id, const char* kind, int priority, int instance)
{
    if (id == nullptr || *id == '\0') return;
    const CDAnetErrorIndex::Kind known = CDAnetErrorIndex::kindOf(kind);
    if (known != CDAnetErrorIndex::OTHER) {
        addFieldError(id, known, priority, instance);
        return;
    }
    if (m_errors.size() >= kMaxErrors && priority == 0) return;
    if (const CDAnetErrDef* row = CDAnetErrorIndex::search(errorDefs, id, kind)) recordError(row, priority, instance);
}

void ZIVAnetMsg::addError(int code, int priority, int instance)
{
    if (m_errors.size() >= kMaxErrors && priority == 0) return;
    if (const CDAnetErrDef* row = CDAnetErrorIndex::instance().rowOfCode(code)) recordError(row, priority, instance);
}

void ZIVAnetMsg::extractErrors()
{
    int count = 0;
    const std::string_view g06 = fieldValue("G06", 0);
    if (g06.empty() || !scanInt(g06, &count)) return;
    // Entries beyond the last G08 have no code and would be skipped anyway; a count far beyond
    // the fields must not cost a loop over it.
    int entries = 0;
    while (entries < count && findRecord("G08", entries) >= 0) ++entries;
    for (int i = 0; i < entries; ++i) {
        int code = 0;
        if (!scanInt(fieldValue("G08", i), &code)) continue;
        int line = 0;
        if (!scanInt(fieldValue("F07", i), &line)) line = 0;
        addError(code, 0, line);
    }
}

int ZIVAnetMsg::getError(unsigned index, int* instance, const char** text, const char** fields,
                         char language) const
{
    if (index >= m_errors.size()) return 0;
    const CDAnetErrInstanceDef& error = m_errors[index];
    if (instance != nullptr) *instance = error.instance;
    if (text != nullptr) *text = language == 'E' ? error.english : (language == 'F' ? error.french : nullptr);
    if (fields != nullptr) *fields = error.fields;
    return error.code;
}

void ZIVAnetMsg::deleteError(int code, int instance)
{
    auto it = std::find_if(m_errors.begin(), m_errors.end(),
                           [&](const auto& e) { return e.code == code && e.instance == instance; });
    if (it != m_errors.end()) m_errors.erase(it);
}
