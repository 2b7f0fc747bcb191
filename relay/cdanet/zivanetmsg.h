// relay/cdanet/zivanetmsg.h -- the CDAnet message engine: one message of one version read from its
// wire text or re-expressed from a message of another version, its field instances, the readers that
// the version layouts call, regeneration of the wire, and the CDAnet errors recorded while reading.
#pragma once

#include "relay/cdanet/cdanet.h"
#include "relay/cdanet/zivanetfld.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One CDAnet message. The version classes (ZIVAnet2Msg, ZIVAnet3Msg, ZIVAnet4Msg) set the version and
// the field dictionary in their constructors and override the parseTxNN reader of every transaction
// they lay out; the base behaviour answers an unknown request with error 124 and keeps only the
// header of an unknown response. Created and owned by the CDAnet payload; used by one thread at a time.
// Reading never stops at a bad field and never reads outside the wire: each problem becomes a
// recorded CDAnet error and parse returns their count.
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
    virtual bool isRequest(int code = 0);
    virtual bool isResponse(int code = 0);
    // Stored and handed to every field created afterwards.
    virtual void setCustomFieldValidator(CDAnetFldValidator validator);

    // ---- Content.
    // A non-empty text becomes the wire, nullptr or "" empties it; then fields, errors and the source
    // are cleared.
    void setWire(const char* wire);
    void setWire(const std::string& wire);
    // Reads from `source` (not owned; must outlive the next parse) instead of a wire; clears fields,
    // errors and the wire.
    void setSource(ZIVAnetMsg* source);
    ZIVAnetMsg* getSource() const { return m_source; }
    void deleteFields();
    void deleteErrors();

    // ---- Parsing; each returns the number of recorded errors.
    // nullptr keeps the current wire and source and clears fields and errors.
    int parse(const char* wire);
    // Re-expresses `source` in this message's version, then writes the record length into A07 when
    // this message has an A07.
    int parse(ZIVAnetMsg* source);
    // Expects what the two calls above leave: no fields, no errors, read position 0.
    int parse();
    int parseHeader();

    // ---- Readers for the layouts. Each reads the next field, appends its instance, advances the
    // read position and records its errors; each returns the raw text read (wire characters or the
    // source's stored value), "" when nothing was read. A field that does not fit in the rest of the
    // wire is left out and the read position stays. `index` is the occurrence (the group counter);
    // in the plain reader an index below 0 reads occurrence 0 at width -index.
    std::string parseField(const char* id, int mandatory, int index);
    std::string parseField(const char* id, int mandatory, const char* const* list, int index);
    std::string parseField(const char* id, const char* defaultValue, int index);
    std::string parseField(const char* id, int mandatory, int min, int max, int index);
    // Width given by the message itself (G40 after G39, F47 after F46); a negative length reads 0.
    std::string parseFieldLen(const char* id, int length, int mandatory, int index);
    // Checks and normalises a Canadian postal code against the province text; returns the
    // normalised code ("" when the field is empty).
    std::string parsePostalCodeField(const char* id, const char* province);

    // ---- Field access.
    ZIVAnetFld* getField(const char* id, int index) const;
    std::string getFieldValue(const char* id, int index) const;
    bool fieldExists(const char* id, int index) const;
    // index below 0: occurrence 0 at width -index. A missing occurrence is appended at the END of the
    // list; an id the dictionary lacks is ignored. No error is recorded.
    void setFieldValue(const char* id, const char* value, int index);
    void setFieldValue(const char* id, const std::string& value, int index);
    void setFieldValue(const char* id, long value, int index);
    void setFieldValue(const char* id, int value, int index) { setFieldValue(id, static_cast<long>(value), index); }
    // Appends a new instance; width -1 means the definition's. An unknown id gives CDANET_FLD_INVALID.
    CDAnetFldStatus addField(const CDAnetFldDef* def, const std::string& value,
                             const std::string& defaultValue, int width);
    CDAnetFldStatus addField(const char* id, const std::string& value,
                             const std::string& defaultValue, int width);
    // The dictionary row of an id, walking from the last hit; nullptr when absent.
    const CDAnetFldDef* getFieldDef(const char* id);
    int getFieldLength(const char* id);
    // Sum of the instances' widths; the wire's length when there are none.
    long getRecordLength() const;
    size_t getFieldCount() const { return m_fields.size(); }
    // Regenerates the wire first when the message has fields.
    const std::string& getWire();
    void generateWire();

    // ---- Direction, version and code.
    void setDirection(const char* direction);
    void setDirection(int direction);
    int getDirection() const { return m_direction; }
    void setVersion(int version);
    void setVersion(const char* version);
    int getVersion() const { return m_version; }
    void setValidVersions(const std::string& versions) { m_validVersions = versions; }
    const std::string& getValidVersions() const { return m_validVersions; }
    void setTransactionCode(int code);
    void setTransactionCode(const char* code);
    int getTransactionCode() const { return m_transactionCode; }
    void detectTransactionCode();

    // ---- Rule operations for the layouts. Dates are YYYYMMDD, "today" is relayclock::now() in local
    // time. On the birthday itself the age is still the one of the day before.
    int getAgeYears(const std::string& date) const;
    // Days from the date to today: positive in the past, negative in the future, 0 for "00000000";
    // CDANET_UNREADABLE_DAYS when unreadable or not a real calendar date.
    int64_t getAgeDays(const std::string& date) const;
    static bool isProcedureField(const char* id);

    // ---- Errors (at most 10; an error's code and instance are unique in the list).
    // Records the first row listing `id` whose English text contains `kind` (nullptr or "" = any),
    // falling back on the id's first row. Priority puts it in front, displacing the tenth.
    void addError(const char* id, const char* kind, int priority, int instance);
    void addError(int code, int priority, int instance);
    // Records the error codes a response carries (G06 count, G08 codes, F07 lines).
    void extractErrors();
    // The code of the index-th error (0 when out of range, nothing written); language 'E' or 'F'
    // selects the text, any other gives nullptr.
    int getError(unsigned index, int* instance, const char** text, const char** fields,
                 char language) const;
    int getErrorCount() const { return static_cast<int>(m_errors.size()); }
    void deleteError(int code, int instance);

    static const CDAnetErrDef errorDefs[];
    static constexpr size_t kMaxErrors = 10;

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

    // Sets the version's dictionary (static, sorted, ended by a nullptr id) and restarts the lookup.
    void setFieldTable(const CDAnetFldDef* table);

    int m_version = 0;
    int m_direction = CDANET_UNKNOWN;
    int m_transactionCode = 0;
    size_t m_readPosition = 0;   // offset in m_wire of the next field to read
    size_t m_wireLength = 0;     // length of the wire as last set
    std::string m_wire;
    std::string m_validVersions = "234"; // digits accepted in A03
    ZIVAnetMsg* m_source = nullptr;      // not owned
    const CDAnetFldDef* m_fieldTable = nullptr;  // static dictionary of the version
    const CDAnetFldDef* m_fieldCursor = nullptr; // row of the last successful lookup
    std::vector<std::unique_ptr<ZIVAnetFld>> m_fields;          // reading (and wire) order
    std::vector<std::unique_ptr<CDAnetErrInstanceDef>> m_errors; // recorded order, priority in front
    CDAnetFldValidator m_validator = nullptr;

private:
    // One read of the common core; see the readers above.
    struct FieldRead {
        const CDAnetFldDef* def = nullptr; // nullptr for an unknown id
        std::string raw;                   // wire characters or the source's stored value
        CDAnetFldStatus status = CDANET_FLD_SET;
        bool stored = false;               // an instance was appended
    };
    // width below 0: the definition's width.
    FieldRead readField(const char* id, int64_t width, int sourceIndex, const std::string& defaultValue);
    void recordReadErrors(const char* id, const FieldRead& read, int mandatory, int index);
    int readerInstance(const char* id, int index) const;
    void checkCanadianPostalCode(const char* id, const std::string& code, const char* province);
    // Base reader of the requests a version does not lay out: error 124 in front.
    int refuseTransaction();
    const CDAnetErrDef* findErrorRow(const std::string& upperId, const char* kind) const;
    void recordError(const CDAnetErrDef* row, int priority, int instance);
    bool hasError(int code) const;
    void checkMessageLength();
    int dispatchTransaction();
};
