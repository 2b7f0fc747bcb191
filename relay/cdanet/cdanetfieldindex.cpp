// relay/cdanet/cdanetfieldindex.cpp -- a field dictionary resolved once.
#include "relay/cdanet/cdanetfieldindex.h"

#include "relay/cdanet/cdanet_text.h"
#include "relay/cdanet/zivanetfld.h"

#include <cstdint>
#include <functional>

CDAnetFieldIndex::CDAnetFieldIndex(const CDAnetFldDef* table) : m_table(table)
{
    // Counts the rows before the terminating nullptr id, so the vector can be reserved and the
    // int16 limit checked.
    size_t rows = 0;
    while (table[rows].id != nullptr) ++rows;
    m_rowOfKey.assign(CDAnetFieldId::kKeyCount, -1);
    m_rows.reserve(rows);
    for (size_t row = 0; row < rows; ++row) {
        const char* id = table[row].id;
        const int key = CDAnetFieldId::keyOf(id);
        // A row number above INT16_MAX would not fit in m_rowOfKey, so such a table is found by
        // text, like one with an unkeyed id.
        if (key < 0 || rows > INT16_MAX) m_keyed = false;
        if (row > 0 && cdanet_text::compareIds(table[row - 1].id, id) >= 0) m_ordered = false;
        int slot = static_cast<int>(row);
        // Only earlier rows are pushed yet, so findByText searches rows before this one. A
        // repeated id such as "c04" after "C04" takes the slot of the first.
        if (key >= 0 && m_rowOfKey[static_cast<size_t>(key)] >= 0)
            slot = m_rowOfKey[static_cast<size_t>(key)];
        else if (key < 0)
            slot = findByText(id);
        // No earlier row has the id, so the row is its own slot.
        if (slot < 0) slot = static_cast<int>(row);
        if (key >= 0 && m_rowOfKey[static_cast<size_t>(key)] < 0)
            m_rowOfKey[static_cast<size_t>(key)] = static_cast<int16_t>(row);
        const uint32_t width = table[row].length > 0 ? static_cast<uint32_t>(table[row].length) : 0;
        const CDAnetFieldType type = CDAnetFieldType::of(table[row].type);
        uint64_t wordMask = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (width >= 1 && width <= 8 && ZIVAnetFld::checksWords(type))
            wordMask = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
#endif
        m_rows.push_back(Row{type, slot, width, type.kind() == CDAnetFieldType::PATTERN ? 0 : width, wordMask});
    }
    // The walk needs keyed ids to agree with find().
    m_ordered = m_ordered && m_keyed;
    // With no keys, find() falls back on findByText.
    if (!m_keyed) m_rowOfKey.clear();
}

int CDAnetFieldIndex::findByText(const char* id) const
{
    if (id == nullptr) return -1;
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (cdanet_text::equalsNoCase(m_table[row].id, id)) return static_cast<int>(row);
    return -1;
}

int CDAnetFieldIndex::rowOf(const CDAnetFldDef* definition) const
{
    // std::less gives a total order even for pointers outside the table, where the built-in < is
    // unspecified.
    const std::less<const CDAnetFldDef*> before;
    if (before(definition, m_table) || !before(definition, m_table + m_rows.size())) return -1;
    return static_cast<int>(definition - m_table);
}
