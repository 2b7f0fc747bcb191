// relay/cdanet/cdanetdictionary.cpp -- setting a message's dictionary and the walk from the last hit.
#include "relay/cdanet/cdanetdictionary.h"

#include "relay/cdanet/cdanet_text.h"

void CDAnetDictionary::set(const CDAnetFldDef* table)
{
    m_ownIndex = table != nullptr ? std::make_unique<CDAnetFieldIndex>(table) : nullptr;
    if (m_ownIndex != nullptr) {
        set(*m_ownIndex);
        return;
    }
    m_index = nullptr;
    m_rowOfKey = nullptr;
    m_rows = nullptr;
    m_table = nullptr;
    m_cursor = nullptr;
}

void CDAnetDictionary::set(const CDAnetFieldIndex& index)
{
    m_index = &index;
    m_rowOfKey = index.orderedRowsOfKeys();
    m_rows = index.rows();
    m_table = index.table();
    m_cursor = nullptr;
}

// The walk from the last hit, for a dictionary that is not strictly ordered.
int CDAnetDictionary::walkToRow(const char* id)
{
    const CDAnetFldDef* row = m_cursor != nullptr ? m_cursor : m_table;
    int lastStep = 0; // +1 forward, -1 backward: the walk never turns
    while (row->id != nullptr) {
        const int order = cdanet_text::compareIds(row->id, id);
        if (order == 0) {
            m_cursor = row;
            return static_cast<int>(row - m_table);
        }
        if (order < 0) {
            if (lastStep < 0) return -1;
            ++row;
            lastStep = 1;
        } else {
            if (lastStep > 0 || row == m_table) return -1;
            --row;
            lastStep = -1;
        }
    }
    return -1;
}
