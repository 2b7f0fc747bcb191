// relay/cdanet/cdaneterrorindex.h -- CDAnetErrorIndex: the error table's rows by field id and kind
// word, worked out once for the process.
#pragma once

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanetfieldid.h"

#include <cstdint>
#include <vector>

// The rows that ZIVAnetMsg::addError records for a field id with one of the kind words the engine
// uses, resolved from the error table once: for each id key and kind, the first row that lists the
// id and whose English text contains the kind (without regard to case), or else the id's first row.
// Immutable after construction; shared by every message of every thread.
class CDAnetErrorIndex {
public:
    // The kind words of the readers and layouts.
    enum Kind : uint8_t {
        ANY,       // no word: the id's first row
        MISSING,   // "Missing"
        INVALID,   // "Invalid" (also "invalid")
        SUPPORTED, // "supported": error 124 of A04
        FUTURE,    // "future": error 74 of F09
        MORE_THAN, // "more than": error 75 of F09
        KIND_COUNT,
        OTHER = KIND_COUNT, // a word the index does not know: the caller searches the table
    };

    // The index of ZIVAnetMsg::errorDefs, built on first use.
    static const CDAnetErrorIndex& instance();

    // nullptr and "" are ANY; the words above match without regard to case.
    static Kind kindOf(const char* word);

    // The row to record for a field key and a known kind; nullptr when no row lists the id.
    const CDAnetErrDef* row(int key, Kind kind) const
    {
        const int16_t entry = key < 0 ? -1 : m_entryOfKey[static_cast<size_t>(key)];
        return entry < 0 ? nullptr : m_entries[static_cast<size_t>(entry)].rows[kind];
    }
    // The first row of a code; nullptr for a code the table lacks.
    const CDAnetErrDef* rowOfCode(int code) const;

    // The table search itself, for ids and kinds the index does not cover: the first row whose field
    // list contains the upper-cased id and whose English text contains the kind (any text for
    // nullptr or ""), falling back on the id's first row when a kind was given.
    static const CDAnetErrDef* search(const CDAnetErrDef* table, const char* id, const char* kind);

private:
    explicit CDAnetErrorIndex(const CDAnetErrDef* table);

    struct Entry {
        const CDAnetErrDef* rows[KIND_COUNT];
    };
    const CDAnetErrDef* m_table;
    std::vector<int16_t> m_entryOfKey; // per field key: its entry, -1 when no row lists the id
    std::vector<Entry> m_entries;
    std::vector<const CDAnetErrDef*> m_rowOfCode; // per code up to the largest: first row, or nullptr
};
