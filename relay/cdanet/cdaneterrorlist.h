// relay/cdanet/cdaneterrorlist.h -- CDAnetErrorList: the CDAnet errors recorded in one message.
#pragma once

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdaneterrorindex.h"
#include "relay/cdanet/cdanetfieldid.h"

#include <cstddef>
#include <vector>

// The error record of one message: at most kMaxErrors errors in recorded order, a code and instance
// at most once. A priority error goes in front and displaces the last one when the list is full;
// any other error is dropped once the list is full. Rows come from the table given at construction
// (the message's errorDefs) and its index. Owned by its message; its storage is kept from one parse
// to the next.
class CDAnetErrorList {
public:
    static constexpr size_t kMaxErrors = 10;

    explicit CDAnetErrorList(const CDAnetErrDef* table) : m_table(table) {}

    // While discarding, nothing is recorded (a translation keeps none of its reading errors).
    void setDiscarding(bool discarding) { m_discarding = discarding; }
    bool discarding() const { return m_discarding; }

    // A field's error by its kind: the first row listing the id whose English text holds the kind
    // word, else the id's first row. An empty id records nothing.
    void recordField(CDAnetFieldId id, CDAnetErrorIndex::Kind kind, int priority, int instance);
    // The same with any kind word (nullptr or "" = any row of the id).
    void recordKind(const char* id, const char* kind, int priority, int instance);
    // The first row of a code; a code the table lacks records nothing.
    void recordCode(int code, int priority, int instance);

    bool has(int code) const;
    size_t size() const { return m_errors.size(); }
    // See ZIVAnetMsg::getError.
    int get(unsigned index, int* instance, const char** text, const char** fields, char language) const;
    void remove(int code, int instance);
    void clear() { m_errors.clear(); }

private:
    // A non-priority error has no place left.
    bool refuses(int priority) const { return m_errors.size() >= kMaxErrors && priority == 0; }
    void record(const CDAnetErrDef* row, int priority, int instance);

    const CDAnetErrDef* m_table;                // static, ended by a zero code
    std::vector<CDAnetErrInstanceDef> m_errors; // recorded order, priority in front
    bool m_discarding = false;
};
