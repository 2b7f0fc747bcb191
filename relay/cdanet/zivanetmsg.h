// relay/cdanet/zivanetmsg.h -- the CDAnet message engine: one message of one version read from its
// wire text or re-expressed from a message of another version, its fields, the readers that the
// version layouts call, regeneration of the wire, and the CDAnet errors recorded while reading (held
// in a CDAnetErrorList; the dictionary in a CDAnetDictionary, the date rules in a CDAnetCalendar).
#pragma once

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/cdanetcalendar.h"
#include "relay/cdanet/cdanetdictionary.h"
#include "relay/cdanet/cdaneterrorindex.h"
#include "relay/cdanet/cdaneterrorlist.h"
#include "relay/cdanet/cdanetfieldid.h"
#include "relay/cdanet/cdanetfieldindex.h"
#include "relay/cdanet/cdanetfieldlist.h"
#include "relay/cdanet/zivanetfld.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One CDAnet message. The version classes (ZIVAnet2Msg, ZIVAnet3Msg, ZIVAnet4Msg) set the version and
// the field dictionary in their constructors and override the parseTxNN reader of every transaction
// they lay out; the base behaviour answers an unknown request with error 124 and keeps only the
// header of an unknown response. Created and owned by the CDAnet payload; used by one thread at a time.
// Reading never stops at a bad field and never reads outside the wire: each problem becomes a
// recorded CDAnet error and parse returns their count.
//
// The fields are compact records over one value buffer (CDAnetFieldList), indexed by id, and kept
// with all their storage from one parse to the next: a message that is parsed again and again
// allocates nothing once it has seen its largest message.
class ZIVAnetMsg {
public:
    explicit ZIVAnetMsg(const char* wire = nullptr);
    virtual ~ZIVAnetMsg();
    ZIVAnetMsg(const ZIVAnetMsg&) = delete;
    ZIVAnetMsg& operator=(const ZIVAnetMsg&) = delete;

    // ---- Transaction codes and direction.
    // Base: a REQUEST accepts request codes only; any other direction accepts both kinds.
    virtual bool isValidTransactionCode(int code);
    // Code 0 means the message's own code.
    virtual bool isRequest(int code = 0) { return cdanetIsRequestCode(code != 0 ? code : m_transactionCode); }
    virtual bool isResponse(int code = 0) { return cdanetIsResponseCode(code != 0 ? code : m_transactionCode); }
    // Stored and handed to every field created afterwards.
    virtual void setCustomFieldValidator(CDAnetFldValidator validator);

    // ---- Content.
    // A non-empty text becomes the wire, nullptr or "" empties it; then fields, errors and the source
    // are cleared.
    void setWire(const char* wire) { setWire(std::string_view(wire != nullptr ? wire : "")); }
    void setWire(std::string_view wire);
    void setWire(const std::string& wire) { setWire(std::string_view(wire)); }
    // Reads from `source` (not owned; must outlive the next parse and stay unchanged during it)
    // instead of a wire; clears fields, errors and the wire.
    void setSource(ZIVAnetMsg* source);
    ZIVAnetMsg* getSource() const { return m_source; }
    void deleteFields();
    void deleteErrors() { m_errors.clear(); }

    // ---- Parsing; each returns the number of recorded errors.
    // nullptr keeps the current wire and source and clears fields and errors.
    int parse(const char* wire);
    // Re-expresses `source` in this message's version, then writes the record length into A07 when
    // this message has an A07.
    int parse(ZIVAnetMsg* source);
    // Expects what the two calls above leave: no fields, no errors, read position 0.
    int parse();
    int parseHeader();

    // ---- Readers for the layouts. Each reads the next field, appends it, advances the read position
    // and records its errors; each returns the raw text read (wire characters or the source's stored
    // value), "" when nothing was read. A field that does not fit in the rest of the wire is left out
    // and the read position stays. `index` is the occurrence (the group counter); in the plain reader
    // an index below 0 reads occurrence 0 at width -index.
    //
    // The readField forms return a view of that text: of this message's wire or of the source's
    // values, valid until this message's wire or source is set again or the source changes. The
    // parseField forms return a copy.
    std::string_view readField(CDAnetFieldId id, int mandatory, int index)
    {
        // The usual read costs no more than a call to readInOrder: inline, with the literal's key.
        const std::string_view raw = readInOrder(id.key(), mandatory, index);
        return raw.data() != nullptr ? raw : readAnyPlainField(id, mandatory, index);
    }
    std::string_view readField(CDAnetFieldId id, int mandatory, const char* const* list, int index);
    std::string_view readField(CDAnetFieldId id, const char* defaultValue, int index);
    std::string_view readField(CDAnetFieldId id, int mandatory, int min, int max, int index);
    // Width given by the message itself (G40 after G39, F47 after F46); a negative length reads 0.
    std::string_view readFieldLen(CDAnetFieldId id, int length, int mandatory, int index);
    // Checks and normalises a Canadian postal code against the province text; returns the
    // normalised code ("" when the field is empty).
    std::string readPostalCodeField(CDAnetFieldId id, std::string_view province);

    std::string parseField(const char* id, int mandatory, int index)
    {
        return std::string(readField(id, mandatory, index));
    }
    std::string parseField(const char* id, int mandatory, const char* const* list, int index)
    {
        return std::string(readField(id, mandatory, list, index));
    }
    std::string parseField(const char* id, const char* defaultValue, int index)
    {
        return std::string(readField(id, defaultValue, index));
    }
    std::string parseField(const char* id, int mandatory, int min, int max, int index)
    {
        return std::string(readField(id, mandatory, min, max, index));
    }
    std::string parseFieldLen(const char* id, int length, int mandatory, int index)
    {
        return std::string(readFieldLen(id, length, mandatory, index));
    }
    std::string parsePostalCodeField(const char* id, const char* province)
    {
        return readPostalCodeField(id, province != nullptr ? province : "");
    }

    // ---- Field access.
    // The index-th occurrence (from 0, list order) of an id, compared without regard to case;
    // nullptr when absent. A read-only view owned by the message (see ZIVAnetFld).
    const ZIVAnetFld* getField(const char* id, int index) const;
    // The stored value of an occurrence, "" when absent; fieldValue is its view, valid until this
    // message's fields next change.
    std::string getFieldValue(const char* id, int index) const { return std::string(fieldValue(id, index)); }
    std::string_view fieldValue(CDAnetFieldId id, int index) const;
    // The width of an occurrence, 0 when absent.
    int fieldWidth(CDAnetFieldId id, int index) const;
    bool fieldExists(const char* id, int index) const { return findRecord(id, index) >= 0; }
    // index below 0: occurrence 0 at width -index. A missing occurrence is appended at the END of the
    // list; an id the dictionary lacks is ignored. No error is recorded.
    void setFieldValue(const char* id, std::string_view value, int index) { setFieldValueOf(id, value, index); }
    void setFieldValue(const char* id, const char* value, int index);
    void setFieldValue(const char* id, const std::string& value, int index)
    {
        setFieldValue(id, std::string_view(value), index);
    }
    void setFieldValue(const char* id, long value, int index);
    void setFieldValue(const char* id, int value, int index) { setFieldValue(id, static_cast<long>(value), index); }
    // Appends a new field; width -1 means the definition's. An unknown id gives CDANET_FLD_INVALID.
    CDAnetFldStatus addField(const CDAnetFldDef* def, std::string_view value, std::string_view defaultValue, int width);
    CDAnetFldStatus addField(const char* id, std::string_view value, std::string_view defaultValue, int width);
    // The dictionary row of an id; nullptr when absent. Moves the definition cursor to it.
    const CDAnetFldDef* getFieldDef(const char* id);
    // The same without moving the cursor, for readers of a message that is not being parsed.
    const CDAnetFldDef* findFieldDef(CDAnetFieldId id) const;
    // The version's dictionary, ended by a row whose id is nullptr; nullptr before one is set.
    const CDAnetFldDef* fieldTable() const { return m_dictionary.table(); }
    int getFieldLength(const char* id);
    // Sum of the fields' widths; the wire's length when there are none.
    long getRecordLength() const { return static_cast<long>(m_fields.empty() ? m_wireLength : m_fields.totalWidth()); }
    size_t getFieldCount() const { return m_fields.size(); }
    // Whether A07 (occurrence 0) reads as the wire's length in characters.
    bool statesWireLength() const;
    // Whether the last parse of the wire met a field of the layout beyond the wire's end (the text
    // was cut short): that field was recorded as missing, not read.
    bool readPastEnd() const { return m_readPastEnd; }
    // How many characters of the wire the last parse left after the last field its layout read: 0
    // when the layout read them all, for a message read from a source, and once the wire has been
    // regenerated from the fields.
    size_t unreadLength() const
    {
        return m_source == nullptr && m_readPosition < m_wireLength ? m_wireLength - m_readPosition : 0;
    }
    // Regenerates the wire first when the message has fields.
    const std::string& getWire()
    {
        if (!m_fields.empty()) generateWire();
        return m_wire;
    }
    void generateWire();

    // ---- Direction, version and code.
    void setDirection(const char* direction);
    void setDirection(int direction)
    {
        m_direction = (direction == CDANET_REQUEST || direction == CDANET_RESPONSE) ? direction : CDANET_UNKNOWN;
    }
    int getDirection() const { return m_direction; }
    void setVersion(int version)
    {
        m_version = version;
        m_dictionary.moveCursor(nullptr);
    }
    void setVersion(const char* version);
    int getVersion() const { return m_version; }
    void setValidVersions(const std::string& versions) { m_validVersions = versions; }
    const std::string& getValidVersions() const { return m_validVersions; }
    void setTransactionCode(int code) { m_transactionCode = (isRequest(code) || isResponse(code)) ? code : 0; }
    void setTransactionCode(const char* code);
    int getTransactionCode() const { return m_transactionCode; }
    void detectTransactionCode();

    // ---- Rule operations for the layouts. Dates are YYYYMMDD, "today" is relayclock::now() in local
    // time, taken once per parse. On the birthday itself the age is still the one of the day before.
    int getAgeYears(std::string_view date) const { return m_calendar.ageYears(date); }
    // Days from the date to today: positive in the past, negative in the future, 0 for "00000000";
    // CDANET_UNREADABLE_DAYS when unreadable or not a real calendar date.
    int64_t getAgeDays(std::string_view date) const { return m_calendar.ageDays(date); }
    static bool isProcedureField(const char* id);

    // ---- Errors (at most 10; an error's code and instance are unique in the list).
    // Records the first row listing `id` whose English text contains `kind` (nullptr or "" = any),
    // falling back on the id's first row. Priority puts it in front, displacing the tenth.
    void addError(const char* id, const char* kind, int priority, int instance)
    {
        m_errors.recordKind(id, kind, priority, instance);
    }
    void addError(int code, int priority, int instance) { m_errors.recordCode(code, priority, instance); }
    // Records the error codes a response carries (G06 count, G08 codes, F07 lines).
    void extractErrors();
    // The code of the index-th error (0 when out of range, nothing written); language 'E' or 'F'
    // selects the text, any other gives nullptr.
    int getError(unsigned index, int* instance, const char** text, const char** fields, char language) const
    {
        return m_errors.get(index, instance, text, fields, language);
    }
    int getErrorCount() const { return static_cast<int>(m_errors.size()); }
    void deleteError(int code, int instance) { m_errors.remove(code, instance); }

    static const CDAnetErrDef errorDefs[];
    static constexpr size_t kMaxErrors = CDAnetErrorList::kMaxErrors;

protected:
    // Transaction readers selected by the transaction code; each returns the error count.
    virtual int parseTx01();
    virtual int parseTx02();
    virtual int parseTx03();
    virtual int parseTx04();
    virtual int parseTx05();
    virtual int parseTx06();
    virtual int parseTx07();
    virtual int parseTx08();
    virtual int parseTx09();
    virtual int parseTx11();
    virtual int parseTx12();
    virtual int parseTx13();
    virtual int parseTx14();
    virtual int parseTx15();
    virtual int parseTx16();
    virtual int parseTx18();
    virtual int parseTx19();
    virtual int parseTx21();
    virtual int parseTx23();
    virtual int parseTx24();

    // Sets the version's dictionary (static, ended by a nullptr id) and restarts the lookup. The
    // dictionary is indexed for this message; the versions pass their process-wide index instead.
    void setFieldTable(const CDAnetFldDef* table);
    void setFieldTable(const CDAnetFieldIndex& index);

    // Records an error of a field by its kind (the readers' and layouts' fast path of addError).
    void addFieldError(CDAnetFieldId id, CDAnetErrorIndex::Kind kind, int priority, int instance)
    {
        m_errors.recordField(id, kind, priority, instance);
    }

    // The subscriber's name and address as every version lays them out: D02 to D09, the province
    // checked against `provinces` and the postal code against the province. Returns the texts the
    // payee rule needs, as read.
    struct SubscriberAddress {
        std::string_view street;   // D05
        std::string_view city;     // D07
        std::string_view province; // D08
    };
    SubscriberAddress readSubscriberAddress(const char* const* provinces);

    // The dictionary row where the last lookup succeeded; nullptr = the start of the table.
    const CDAnetFldDef* fieldCursor() const { return m_dictionary.cursor(); }

    int m_version = 0;
    int m_direction = CDANET_UNKNOWN;
    int m_transactionCode = 0;
    size_t m_readPosition = 0;  // offset in m_wire of the next field to read
    bool m_readPastEnd = false; // a read since the fields were last deleted lay beyond the wire
    size_t m_wireLength = 0;    // length of the wire as last set
    std::string m_wire;
    std::string m_validVersions = "234"; // digits accepted in A03
    ZIVAnetMsg* m_source = nullptr;      // not owned
    CDAnetFieldList m_fields;            // reading (and wire) order
    CDAnetFldValidator m_validator = nullptr;

private:
    // One read of the common core; see the readers above.
    struct FieldRead {
        bool known = false;   // the dictionary has the id
        std::string_view raw; // wire characters or the source's stored value
        CDAnetFldStatus status = CDANET_FLD_SET;
    };
    // Widths arrive as ints from the layouts (-index, a count read from the message); a width that
    // the int range cannot hold is held at INT_MAX so that it never fits a wire.
    static int clampWidth(int64_t width)
    {
        if (width < 0) return 0;
        return width > INT_MAX ? INT_MAX : static_cast<int>(width);
    }
    // width below 0: the definition's width.
    FieldRead readCore(CDAnetFieldId id, int64_t width, int sourceIndex, std::string_view defaultValue);
    std::string_view readInOrder(int key, int mandatory, int index);
    void updateInOrderReads();
    [[gnu::noinline]] std::string_view readAnyPlainField(CDAnetFieldId id, int mandatory, int index);
    void recordReadErrors(CDAnetFieldId id, const FieldRead& read, int mandatory, int index);
    static int readerInstance(CDAnetFieldId id, int index);
    std::string_view readListChecked(CDAnetFieldId id, std::string_view raw, int mandatory, const char* const* list,
                                     int index);

    // The row of an id by the dictionary walk's rules, moving the cursor; -1 when absent.
    int lookupRow(CDAnetFieldId id) { return m_dictionary.lookupRow(id); }
    // After the dictionary changed: no fields, a slot per row.
    void dictionaryChanged();
    // The record of an occurrence of an id; -1 when absent.
    long findRecord(CDAnetFieldId id, int index) const;
    // Appends a field of dictionary row `row` (or of a definition outside the dictionary, row -1).
    CDAnetFldStatus appendField(const CDAnetFldDef* def, int row, std::string_view value, std::string_view defaultValue,
                                int width);
    CDAnetFldStatus rewriteField(size_t record, std::string_view value, int width);
    CDAnetFieldType typeOf(const CDAnetFldDef* def, int row) const;
    // A value that lies in this message's own value buffer is copied aside before the buffer moves.
    std::string_view outsideFields(std::string_view value)
    {
        return value.empty() || !m_fields.holds(value.data()) ? value : copyAside(value);
    }
    std::string_view copyAside(std::string_view value);
    void setFieldValueOf(CDAnetFieldId id, std::string_view value, int index);

    // Base reader of the requests a version does not lay out: error 124 in front.
    int refuseTransaction();
    bool hasError(int code) const { return m_errors.has(code); }
    void checkMessageLength();
    int dispatchTransaction();

    CDAnetDictionary m_dictionary; // the version's dictionary and lookup cursor
    // The dictionary's rows by id key while a read can take the in-order path (no source, no custom validator), else
    // nullptr; kept by updateInOrderReads whenever one of them changes.
    const int16_t* m_inOrderRowOfKey = nullptr;
    mutable std::vector<std::unique_ptr<ZIVAnetFld>> m_fieldViews; // getField's views, by record
    std::vector<std::unique_ptr<std::string>> m_copies;            // values copied aside during one parse
    CDAnetErrorList m_errors{errorDefs};                           // recorded while reading, or carried by a response
    CDAnetCalendar m_calendar;                                     // today for the date rules of a parse
};
