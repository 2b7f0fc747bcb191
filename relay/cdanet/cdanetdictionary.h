// relay/cdanet/cdanetdictionary.h -- CDAnetDictionary: a message's field dictionary, its index and
// the lookup cursor.
#pragma once

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanetfieldid.h"
#include "relay/cdanet/cdanetfieldindex.h"

#include <cstdint>
#include <memory>

// The version's dictionary (a static table sorted by id, ended by a nullptr id) as one message
// looks rows up in it: through its index, and for a table that is not strictly ordered by the walk
// from the last hit (the cursor), which a strictly ordered table answers the same way at once.
// Owned by its message; used by one thread at a time.
class CDAnetDictionary {
public:
    // A table is indexed for this dictionary alone; nullptr leaves no dictionary. Each resets the cursor.
    void set(const CDAnetFldDef* table);
    // A shared index (the versions' process-wide one), not owned.
    void set(const CDAnetFieldIndex& index);

    const CDAnetFieldIndex* index() const { return m_index; }
    const CDAnetFldDef* table() const { return m_table; }
    const CDAnetFldDef* definition(int row) const { return m_table + row; }
    // The index's rows, and its rows by id key when the table is ordered (else nullptr).
    const CDAnetFieldIndex::Row* rows() const { return m_rows; }
    const int16_t* orderedRowsOfKeys() const { return m_rowOfKey; }
    int rowCount() const { return m_index != nullptr ? m_index->rowCount() : 0; }

    // The row of the last successful lookup; nullptr = the start of the table.
    const CDAnetFldDef* cursor() const { return m_cursor; }
    void moveCursor(const CDAnetFldDef* row) { m_cursor = row; }
    void startCursor()
    {
        if (m_cursor == nullptr) m_cursor = m_table;
    }

    // The row of an id by the walk's rules, moving the cursor; -1 when absent.
    int lookupRow(CDAnetFieldId id)
    {
        if (m_index == nullptr || id.text() == nullptr) return -1;
        if (!m_index->ordered()) return walkToRow(id.text());
        // In a strictly ordered dictionary the walk from any row ends on the id's row or finds nothing.
        const int row = m_index->find(id);
        if (row >= 0) m_cursor = m_table + row;
        return row;
    }

private:
    int walkToRow(const char* id);

    std::unique_ptr<CDAnetFieldIndex> m_ownIndex; // the index of a table no version shares
    const CDAnetFieldIndex* m_index = nullptr;
    const int16_t* m_rowOfKey = nullptr;
    const CDAnetFieldIndex::Row* m_rows = nullptr;
    const CDAnetFldDef* m_table = nullptr;
    const CDAnetFldDef* m_cursor = nullptr;
};
