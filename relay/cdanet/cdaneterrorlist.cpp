// relay/cdanet/cdaneterrorlist.cpp -- the error record of a message: lookup by field id and kind
// word or by code, duplicates, the cap, priority errors and reading them in English or French.
#include "relay/cdanet/cdaneterrorlist.h"

#include <algorithm>

void CDAnetErrorList::record(const CDAnetErrDef* row, int priority, int instance)
{
    if (m_discarding) return;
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

void CDAnetErrorList::recordField(CDAnetFieldId id, CDAnetErrorIndex::Kind kind, int priority, int instance)
{
    if (m_discarding || refuses(priority)) return;
    const CDAnetErrDef* row = nullptr;
    if (id.key() >= 0) {
        row = CDAnetErrorIndex::instance().row(id.key(), kind);
    } else {
        // An empty id would match every row, including those that list no field.
        if (id.text() == nullptr || *id.text() == '\0') return;
        static const char* const kWords[] = {"", "Missing", "Invalid", "supported", "future", "more than"};
        row = CDAnetErrorIndex::search(m_table, id.text(), kWords[kind]);
    }
    if (row != nullptr) record(row, priority, instance);
}

void CDAnetErrorList::recordKind(const char* id, const char* kind, int priority, int instance)
{
    if (id == nullptr || *id == '\0') return;
    const CDAnetErrorIndex::Kind known = CDAnetErrorIndex::kindOf(kind);
    if (known != CDAnetErrorIndex::OTHER) {
        recordField(id, known, priority, instance);
        return;
    }
    if (refuses(priority)) return;
    if (const CDAnetErrDef* row = CDAnetErrorIndex::search(m_table, id, kind)) record(row, priority, instance);
}

void CDAnetErrorList::recordCode(int code, int priority, int instance)
{
    if (refuses(priority)) return;
    if (const CDAnetErrDef* row = CDAnetErrorIndex::instance().rowOfCode(code)) record(row, priority, instance);
}

bool CDAnetErrorList::has(int code) const
{
    return std::any_of(m_errors.begin(), m_errors.end(), [code](const auto& e) { return e.code == code; });
}

int CDAnetErrorList::get(unsigned index, int* instance, const char** text, const char** fields, char language) const
{
    if (index >= m_errors.size()) return 0;
    const CDAnetErrInstanceDef& error = m_errors[index];
    if (instance != nullptr) *instance = error.instance;
    if (text != nullptr) *text = language == 'E' ? error.english : (language == 'F' ? error.french : nullptr);
    if (fields != nullptr) *fields = error.fields;
    return error.code;
}

void CDAnetErrorList::remove(int code, int instance)
{
    auto it = std::find_if(m_errors.begin(), m_errors.end(),
                           [&](const auto& e) { return e.code == code && e.instance == instance; });
    if (it != m_errors.end()) m_errors.erase(it);
}
