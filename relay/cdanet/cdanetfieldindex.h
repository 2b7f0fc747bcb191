// relay/cdanet/cdanetfieldindex.h -- CDAnetFieldIndex: a field dictionary resolved once, so that a
// field id finds its row, type and slot without searching.
#pragma once

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanetfieldid.h"
#include "relay/cdanet/cdanetfieldtype.h"

#include <cstdint>
#include <vector>

// What a message needs to know of its dictionary, worked out once per dictionary: the row of each
// id key, each row's value class, and each row's slot (the first row with the same id without
// regard to case, under which the message indexes the occurrences of that id). Immutable once
// built; the version dictionaries each have one for the whole process (see ZIVAnet2Msg and the other
// versions), any other dictionary gets one per message. The dictionary must outlive it.
class CDAnetFieldIndex {
public:
    // `table` ends with a row whose id is nullptr.
    explicit CDAnetFieldIndex(const CDAnetFldDef* table);

    const CDAnetFldDef* table() const { return m_table; }
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    // Every id is a letter and two digits and the rows rise strictly in the order of the dictionary
    // walk (cdanet_text::compareIds): then a walk from any row finds exactly what find() finds.
    bool ordered() const { return m_ordered; }

    // The first row whose id equals `id` without regard to case; -1 when there is none.
    int find(CDAnetFieldId id) const
    {
        if (m_keyed) return id.key() < 0 ? -1 : m_rowOfKey[static_cast<size_t>(id.key())];
        return findByText(id.text());
    }
    // What a read needs to know of a row.
    struct Row {
        CDAnetFieldType type;
        int slot;              // the first row with the same id
        uint32_t width;        // the definition's length, 0 when it has none
        uint32_t inOrderWidth; // the width where ZIVAnetMsg's in-order read may take the row (a
                               // width above 0, a type checked as a whole), else 0
        uint64_t wordMask;     // for a row of 1 to 8 bytes whose class ZIVAnetFld::wordNormalForm
                               // checks, the bytes of a little-endian word that hold the value;
                               // 0 for any other row
    };
    const Row& row(int row) const { return m_rows[static_cast<size_t>(row)]; }
    const Row* rows() const { return m_rows.data(); }
    int slot(int row) const { return m_rows[static_cast<size_t>(row)].slot; }
    const CDAnetFieldType& type(int row) const { return m_rows[static_cast<size_t>(row)].type; }
    // The rows of the id keys (kKeyCount entries, -1 for none) of an ordered dictionary; nullptr
    // for any other, whose ids are found by the dictionary walk.
    const int16_t* orderedRowsOfKeys() const { return m_ordered ? m_rowOfKey.data() : nullptr; }
    // The row of a definition that is part of this dictionary; -1 for any other.
    int rowOf(const CDAnetFldDef* definition) const;

private:
    int findByText(const char* id) const;

    const CDAnetFldDef* m_table;
    std::vector<Row> m_rows;
    std::vector<int16_t> m_rowOfKey; // per id key: the first row with that id, -1 for none
    bool m_keyed = true;             // every id has a key
    bool m_ordered = true;
};
