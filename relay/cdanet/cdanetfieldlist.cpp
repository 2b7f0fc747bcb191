// relay/cdanet/cdanetfieldlist.cpp -- the compact field records of a CDAnet message.
#include "relay/cdanet/cdanetfieldlist.h"

#include "relay/cdanet/cdanet_text.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

// First room given to a slot's later occurrences; procedure fields occur up to 7 times.
constexpr uint32_t kFirstOccurrences = 8;
// What the 32-bit offsets of the records can address.
constexpr size_t kMaxValueBytes = UINT32_MAX;

} // namespace

CDAnetFieldList::CDAnetFieldList(size_t slots) : m_slots(slots, Occurrences{0, 0, 0, 0, 0}) {}

void CDAnetFieldList::setSlotCount(size_t slots)
{
    clear();
    m_slots.assign(slots, Occurrences{0, 0, 0, 0, 0});
    m_poolUsed = 0;
}

void CDAnetFieldList::clear()
{
    if (++m_generation == 0) {
        // After 2^32 clears the stamps would repeat: every slot is emptied once for real.
        for (Occurrences& o : m_slots) o.generation = 0;
        m_generation = 1;
    }
    // Each slot keeps its run; the pool only grows when a slot needs a larger one.
    m_count = 0;
    m_valuesSize = 0;
    m_unusedBytes = 0;
    m_withoutSlot.clear();
    m_inOrder = true;
    m_mirroring = false;
}

void CDAnetFieldList::mirrorWire(std::string_view wire)
{
    if (m_count != 0) return; // values are already there: fields are appended as usual
    // Eight spare bytes, so that the last field of the wire can be read as one word too.
    if (wire.size() + 8 > m_valuesCapacity) growValues(wire.size() + 8);
    if (!wire.empty()) std::memcpy(m_values.get(), wire.data(), wire.size());
    std::memset(m_values.get() + wire.size(), 0, 8);
    m_mirroring = true;
}

void CDAnetFieldList::growValues(size_t width)
{
    // Offsets are 32 bits: a message of 4 GiB is refused like an allocation that fails.
    if (width > kMaxValueBytes - m_valuesSize) throw std::length_error("CDAnet field values beyond 4 GiB");
    const size_t capacity = std::min(std::max({m_valuesSize + width, 2 * m_valuesCapacity, size_t{256}}),
                                     kMaxValueBytes);
    auto grown = std::make_unique<char[]>(capacity);
    if (m_valuesSize > 0) std::memcpy(grown.get(), m_values.get(), m_valuesSize);
    m_values = std::move(grown);
    m_valuesCapacity = capacity;
    m_mirroring = false; // only the values were kept
}

void CDAnetFieldList::growRecords()
{
    const size_t capacity = std::max(2 * m_recordCapacity, size_t{64});
    auto grown = std::make_unique<Record[]>(capacity);
    std::copy_n(m_records.get(), m_count, grown.get());
    m_records = std::move(grown);
    m_recordCapacity = capacity;
}

void CDAnetFieldList::moveLaterOccurrences(Occurrences& o)
{
    // The old run is left unused: as a slot's run only ever grows, the pool stays within twice
    // what the largest messages read so far need.
    const uint32_t capacity = o.capacity == 0 ? kFirstOccurrences : 2 * o.capacity;
    if (m_poolUsed + capacity > m_pool.size()) m_pool.resize(std::max(m_poolUsed + capacity, 2 * m_pool.size()));
    std::copy_n(m_pool.begin() + o.start, o.capacity, m_pool.begin() + static_cast<long>(m_poolUsed));
    o.start = static_cast<uint32_t>(m_poolUsed);
    o.capacity = capacity;
    m_poolUsed += capacity;
}

char* CDAnetFieldList::rewrite(size_t record, size_t width)
{
    Record& r = m_records[record];
    if (width == r.width) return m_values.get() + r.offset;
    m_mirroring = false;
    if (r.offset + r.width == m_valuesSize) {
        // The last value in the buffer grows or shrinks where it is.
        m_valuesSize = r.offset;
    } else {
        m_inOrder = false;
        m_unusedBytes += r.width;
    }
    r.width = static_cast<uint32_t>(width);
    if (width > m_valuesCapacity - m_valuesSize) growValues(width);
    r.offset = static_cast<uint32_t>(m_valuesSize);
    m_valuesSize += width;
    return m_values.get() + r.offset;
}

long CDAnetFieldList::scanWithoutSlot(std::string_view id, int occurrence) const
{
    int seen = 0;
    for (const uint32_t record : m_withoutSlot) {
        const CDAnetFldDef* definition = m_records[record].definition;
        if (definition->id != nullptr && cdanet_text::equalsNoCase(definition->id, id) && seen++ == occurrence)
            return static_cast<long>(record);
    }
    return -1;
}

void CDAnetFieldList::putValuesInOrder()
{
    const size_t capacity = m_valuesCapacity;
    auto ordered = std::make_unique<char[]>(capacity);
    size_t offset = 0;
    for (size_t i = 0; i < m_count; ++i) {
        Record& r = m_records[i];
        if (r.width > 0) std::memcpy(ordered.get() + offset, m_values.get() + r.offset, r.width);
        r.offset = static_cast<uint32_t>(offset);
        offset += r.width;
    }
    m_unusedBytes = 0;
    m_values = std::move(ordered);
    m_valuesCapacity = capacity;
    m_valuesSize = offset;
    m_inOrder = true;
    m_mirroring = false;
}

void CDAnetFieldList::writeWire(std::string& wire)
{
    if (!m_inOrder) putValuesInOrder();
    if (m_valuesSize == 0)
        wire.clear();
    else
        wire.assign(m_values.get(), m_valuesSize);
}
