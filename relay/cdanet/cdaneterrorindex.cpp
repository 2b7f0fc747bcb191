// relay/cdanet/cdaneterrorindex.cpp -- the error table indexed by field id, kind and code.
#include "relay/cdanet/cdaneterrorindex.h"

#include "relay/cdanet/cdanet_text.h"
#include "relay/cdanet/zivanetmsg.h"

#include <cstring>
#include <string>

namespace {

const char* const kKindWords[CDAnetErrorIndex::KIND_COUNT] = {"",          "missing", "invalid",
                                                              "supported", "future",  "more than"};

// Every text that is a letter and two digits inside the row's field list: the ids whose search can
// end on this row.
std::vector<int> keysListedBy(const CDAnetErrDef& row)
{
    std::vector<int> keys;
    const size_t length = row.fields != nullptr ? std::strlen(row.fields) : 0;
    for (size_t i = 0; i + 3 <= length; ++i) {
        const char id[4] = {row.fields[i], row.fields[i + 1], row.fields[i + 2], '\0'};
        const int key = CDAnetFieldId::keyOf(id);
        if (key >= 0) keys.push_back(key);
    }
    return keys;
}

// The three characters of a key, upper case.
std::string idOfKey(int key)
{
    return {static_cast<char>('A' + key / 100), static_cast<char>('0' + key / 10 % 10),
            static_cast<char>('0' + key % 10)};
}

} // namespace

const CDAnetErrorIndex& CDAnetErrorIndex::instance()
{
    static const CDAnetErrorIndex index(ZIVAnetMsg::errorDefs);
    return index;
}

CDAnetErrorIndex::Kind CDAnetErrorIndex::kindOf(const char* word)
{
    if (word == nullptr || *word == '\0') return ANY;
    for (int kind = MISSING; kind < KIND_COUNT; ++kind)
        if (cdanet_text::equalsNoCase(word, kKindWords[kind])) return static_cast<Kind>(kind);
    return OTHER;
}

CDAnetErrorIndex::CDAnetErrorIndex(const CDAnetErrDef* table)
    : m_table(table), m_entryOfKey(CDAnetFieldId::kKeyCount, -1)
{
    // Only an id that some field list contains can find a row; each gets its rows by the search
    // itself, so the index answers exactly what the search would.
    for (const CDAnetErrDef* row = table; row->code != 0; ++row) {
        for (const int key : keysListedBy(*row)) {
            if (m_entryOfKey[static_cast<size_t>(key)] >= 0) continue;
            const std::string id = idOfKey(key);
            Entry entry{};
            for (int kind = ANY; kind < KIND_COUNT; ++kind)
                entry.rows[kind] = search(table, id.c_str(), kKindWords[kind]);
            m_entryOfKey[static_cast<size_t>(key)] = static_cast<int16_t>(m_entries.size());
            m_entries.push_back(entry);
        }
        if (row->code > 0 && row->code < 100000) {
            if (m_rowOfCode.size() <= static_cast<size_t>(row->code))
                m_rowOfCode.resize(static_cast<size_t>(row->code) + 1, nullptr);
            if (m_rowOfCode[static_cast<size_t>(row->code)] == nullptr)
                m_rowOfCode[static_cast<size_t>(row->code)] = row;
        }
    }
}

const CDAnetErrDef* CDAnetErrorIndex::rowOfCode(int code) const
{
    if (code > 0 && static_cast<size_t>(code) < m_rowOfCode.size()) return m_rowOfCode[static_cast<size_t>(code)];
    // Beyond the indexed range only a code of 100000 or more could still be in the table.
    for (const CDAnetErrDef* row = m_table; row->code != 0; ++row)
        if (row->code == code) return row;
    return nullptr;
}

const CDAnetErrDef* CDAnetErrorIndex::search(const CDAnetErrDef* table, const char* id, const char* kind)
{
    const std::string upperId = cdanet_text::upperAscii(id);
    const bool anyKind = kind == nullptr || *kind == '\0';
    const std::string lowerKind = anyKind ? std::string() : cdanet_text::lowerAscii(kind);
    for (const CDAnetErrDef* row = table; row->code != 0; ++row) {
        if (row->fields == nullptr || std::strstr(row->fields, upperId.c_str()) == nullptr) continue;
        if (anyKind ||
            cdanet_text::lowerAscii(row->english != nullptr ? row->english : "").find(lowerKind) != std::string::npos)
            return row;
    }
    return anyKind ? nullptr : search(table, id, nullptr);
}
