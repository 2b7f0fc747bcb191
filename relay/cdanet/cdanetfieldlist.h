// relay/cdanet/cdanetfieldlist.h -- CDAnetFieldList: the fields of one CDAnet message as compact
// records over one value buffer, with an index of each field id's occurrences.
#pragma once

#include "relay/cdanet/cdanet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The field list of a ZIVAnetMsg, owned by it. Records are kept in list (wire) order and only ever
// appended or cleared all at once; each holds its definition and the span of its value in one
// buffer. Fields are indexed by "slot": the dictionary's number for a field id (the message's
// CDAnetFieldIndex), so that the n-th occurrence of an id is found in constant time; a field whose
// id the dictionary lacks has no slot (-1) and is found by a scan. clear() keeps every buffer, so a
// message parsed again and again allocates nothing once its buffers have grown to its messages.
//
// While the records are laid out in list order with no gaps, the value buffer is the wire itself.
// A value that changes width elsewhere than at the end moves to the end, and the next writeWire
// puts the buffer back in order. A message read from its wire first copies the whole wire into the
// buffer (mirrorWire): each field read in order then finds its bytes already in place.
class CDAnetFieldList {
public:
    // `slots`: how many slots the dictionary has.
    explicit CDAnetFieldList(size_t slots = 0);

    // Starts over with another number of slots; the list must be empty.
    void setSlotCount(size_t slots);
    // Removes every record, keeping the storage.
    void clear();

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // Appends a field of `definition` in `slot` (-1: none) with room for `width` bytes of value, and
    // returns where its value goes: the caller writes all `width` bytes before the next change of
    // the list.
    char* append(const CDAnetFldDef* definition, int slot, size_t width)
    {
        m_mirroring = false; // the new value overwrites the wire's copy
        if (width > m_valuesCapacity - m_valuesSize) growValues(width);
        return addRecord(definition, slot, width);
    }

    // Copies `wire` into the empty list's value buffer, so that appendMirrored can take the fields
    // read from it in order without copying them.
    void mirrorWire(std::string_view wire);
    // Appends a field whose value is the `width` bytes at `wireOffset` of the mirrored wire and
    // returns where they are, to be normalised in place; nullptr when the buffer does not hold them
    // there (then use append).
    char* appendMirrored(const CDAnetFldDef* definition, int slot, size_t width, size_t wireOffset)
    {
        if (!mirrors(wireOffset)) return nullptr;
        return addRecord(definition, slot, width);
    }
    // True when the value buffer holds the mirrored wire from `wireOffset` on, where the next
    // value goes.
    bool mirrors(size_t wireOffset) const { return m_mirroring && wireOffset == m_valuesSize; }
    // The mirrored wire's eight bytes at `wireOffset` (where mirrors() holds), as one word; the
    // bytes past the end of the wire are zeros.
    uint64_t mirroredWord(size_t wireOffset) const
    {
        uint64_t word;
        std::memcpy(&word, m_values.get() + wireOffset, sizeof word);
        return word;
    }
    // appendMirrored for the in-order read, which calls nothing: false, with nothing changed, when
    // the buffer does not hold the value there or the records or the slot's run are full.
    bool tryAppendMirrored(const CDAnetFldDef* definition, int slot, size_t width, size_t wireOffset)
    {
        if (!mirrors(wireOffset) || m_count == m_recordCapacity) return false;
        Occurrences& o = m_slots[static_cast<size_t>(slot)];
        const bool fresh = o.generation != m_generation;
        if (!fresh && o.count - 1 == o.capacity) return false;
        const uint32_t record = static_cast<uint32_t>(m_count++);
        m_records[record] = Record{definition, static_cast<uint32_t>(m_valuesSize), static_cast<uint32_t>(width)};
        m_valuesSize += width;
        addOccurrence(o, fresh, record);
        return true;
    }

    // Gives record `record` room for a new value of `width` bytes, as append does.
    char* rewrite(size_t record, size_t width);

    // The record of the occurrence of a slot (from 0, list order); -1 when there is none.
    long find(int slot, int occurrence) const
    {
        if (slot < 0 || occurrence < 0) return -1;
        const Occurrences& o = m_slots[static_cast<size_t>(slot)];
        if (o.generation != m_generation || static_cast<uint32_t>(occurrence) >= o.count) return -1;
        return occurrence == 0 ? o.first : m_pool[o.start + static_cast<uint32_t>(occurrence) - 1];
    }
    // The same for a field without a slot, found by its id (without regard to case).
    long findWithoutSlot(std::string_view id, int occurrence) const
    {
        return m_withoutSlot.empty() || occurrence < 0 ? -1 : scanWithoutSlot(id, occurrence);
    }
    // How many occurrences a slot has.
    int occurrences(int slot) const
    {
        if (slot < 0) return 0;
        const Occurrences& o = m_slots[static_cast<size_t>(slot)];
        return o.generation == m_generation ? static_cast<int>(o.count) : 0;
    }

    const CDAnetFldDef* definition(size_t record) const { return m_records[record].definition; }
    size_t width(size_t record) const { return m_records[record].width; }
    std::string_view value(size_t record) const
    {
        const Record& r = m_records[record];
        return std::string_view(m_values.get() + r.offset, r.width);
    }
    // Sum of the widths of all records.
    size_t totalWidth() const { return m_valuesSize - m_unusedBytes; }
    // True when `p` points into the value buffer (a value being copied within the list).
    bool holds(const char* p) const
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        const uintptr_t start = reinterpret_cast<uintptr_t>(m_values.get());
        return at >= start && at - start < m_valuesCapacity;
    }

    // Replaces `wire` with the values of all records concatenated in list order.
    void writeWire(std::string& wire);

private:
    struct Record {
        const CDAnetFldDef* definition; // not owned
        uint32_t offset;                // first byte of the value in m_values
        uint32_t width;                 // bytes of the value
    };
    // The records of one slot's occurrences: the first here, the later ones in a run of m_pool.
    // Valid only while `generation` is the list's: clear() empties every slot by starting a new one.
    // A slot keeps its run from one generation to the next, so that a message read again needs
    // no new runs.
    struct Occurrences {
        uint32_t generation;
        uint32_t first;    // record of occurrence 0
        uint32_t count;    // occurrences
        uint32_t start;    // where occurrence 1 is in m_pool
        uint32_t capacity; // room for later occurrences at start
    };

    // Adds a record for the next `width` bytes of the value buffer, which has room for them.
    char* addRecord(const CDAnetFldDef* definition, int slot, size_t width)
    {
        if (m_count == m_recordCapacity) growRecords();
        const uint32_t record = static_cast<uint32_t>(m_count++);
        m_records[record] = Record{definition, static_cast<uint32_t>(m_valuesSize), static_cast<uint32_t>(width)};
        char* value = m_values.get() + m_valuesSize;
        m_valuesSize += width;
        if (slot >= 0) {
            Occurrences& o = m_slots[static_cast<size_t>(slot)];
            const bool fresh = o.generation != m_generation;
            if (!fresh && o.count - 1 == o.capacity) moveLaterOccurrences(o);
            addOccurrence(o, fresh, record);
        } else {
            m_withoutSlot.push_back(record);
        }
        return value;
    }
    // Adds a record to a slot whose run has room for it.
    void addOccurrence(Occurrences& o, bool fresh, uint32_t record)
    {
        if (fresh) {
            o.generation = m_generation;
            o.first = record;
            o.count = 1;
        } else {
            m_pool[o.start + o.count - 1] = record;
            ++o.count;
        }
    }
    // Gives a slot's later occurrences a larger run at the end of the pool.
    void moveLaterOccurrences(Occurrences& o);
    long scanWithoutSlot(std::string_view id, int occurrence) const;
    void growValues(size_t width);
    void growRecords();
    void putValuesInOrder();

    std::unique_ptr<Record[]> m_records; // list order, m_count used
    size_t m_count = 0;
    size_t m_recordCapacity = 0;
    std::vector<Occurrences> m_slots; // one per slot
    std::vector<uint32_t> m_pool;     // record numbers of later occurrences, each slot's in a run
    size_t m_poolUsed = 0;            // entries of m_pool given to runs
    uint32_t m_generation = 1;        // the slots of this generation are in use
    std::unique_ptr<char[]> m_values; // the values, m_valuesSize bytes used
    size_t m_valuesSize = 0;
    size_t m_valuesCapacity = 0;
    size_t m_unusedBytes = 0;            // bytes of m_values left behind by values that moved
    std::vector<uint32_t> m_withoutSlot; // the records without a slot
    bool m_inOrder = true;               // m_values holds the values in list order without gaps
    bool m_mirroring = false;            // m_values beyond m_valuesSize holds the mirrored wire's bytes
                                         // at the same offsets
};
