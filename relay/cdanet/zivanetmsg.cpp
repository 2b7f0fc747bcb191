// relay/cdanet/zivanetmsg.cpp -- the CDAnet message engine: content, header, the readers that the
// layouts call (the in-order read of the usual field, the general read from the wire or a source,
// and the list, default, range, length and postal readers), field access and wire regeneration.
// The errors live in CDAnetErrorList, the date rules in CDAnetCalendar.
#include "relay/cdanet/zivanetmsg.h"

#include "relay/cdanet/cdanet_text.h"
#include "relay/cdanet/cdanetvaluecheck.h"

#include <charconv>
#include <climits>
#include <cstring>

using cdanet_text::equalsNoCase;
using cdanet_text::rtrimSpace;
using cdanet_text::scanInt;
using cdanet_text::scanInt64;

// The general read (readCore) is inlined into each reader that makes it.
#define CDANET_HOT [[gnu::always_inline]] inline
// Marks the outcome that nearly every read has, so that the compiler lays out that path first.
#define CDANET_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)

namespace {

// Width of the plain reader: -index for a negative index, else the definition's (-1).
int64_t plainWidth(int index)
{
    return index < 0 ? -static_cast<int64_t>(index) : -1;
}

// The field ids of a procedure line: an error of one of them names the line as its instance.
bool isProcedureKey(int key)
{
    switch (key) {
    case 507:
    case 508:
    case 509:
    case 510:
    case 511:
    case 512:
    case 513: // F07-F13
    case 516:
    case 517: // F16, F17
    case 534:
    case 535:
    case 536: // F34-F36
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------- construction and content

ZIVAnetMsg::ZIVAnetMsg(const char* wire)
{
    if (wire != nullptr) setWire(wire);
}

ZIVAnetMsg::~ZIVAnetMsg() = default;

void ZIVAnetMsg::setWire(std::string_view wire)
{
    m_wire.assign(wire.data(), wire.size());
    m_wireLength = m_wire.size();
    deleteFields();
    deleteErrors();
    m_source = nullptr;
    updateInOrderReads();
}

void ZIVAnetMsg::setSource(ZIVAnetMsg* source)
{
    m_source = source;
    updateInOrderReads();
    deleteFields();
    deleteErrors();
    m_wire.clear();
    m_wireLength = 0;
}

void ZIVAnetMsg::deleteFields()
{
    m_fields.clear();
    m_readPosition = 0;
    m_readPastEnd = false;
}

void ZIVAnetMsg::setFieldTable(const CDAnetFldDef* table)
{
    deleteFields();
    m_dictionary.set(table);
    dictionaryChanged();
}

void ZIVAnetMsg::setFieldTable(const CDAnetFieldIndex& index)
{
    deleteFields();
    m_dictionary.set(index);
    dictionaryChanged();
}

void ZIVAnetMsg::dictionaryChanged()
{
    updateInOrderReads();
    m_fields.setSlotCount(static_cast<size_t>(m_dictionary.rowCount()));
}

void ZIVAnetMsg::setCustomFieldValidator(CDAnetFldValidator validator)
{
    m_validator = validator;
    updateInOrderReads();
}

void ZIVAnetMsg::updateInOrderReads()
{
    m_inOrderRowOfKey = m_source == nullptr && m_validator == nullptr ? m_dictionary.orderedRowsOfKeys() : nullptr;
}

// ---------------------------------------------------------------- codes, direction, version

bool ZIVAnetMsg::isValidTransactionCode(int code)
{
    if (m_direction == CDANET_REQUEST) return isRequest(code);
    return isRequest(code) || isResponse(code);
}

void ZIVAnetMsg::setDirection(const char* direction)
{
    if (equalsNoCase(direction, "REQUEST"))
        m_direction = CDANET_REQUEST;
    else if (equalsNoCase(direction, "RESPONSE"))
        m_direction = CDANET_RESPONSE;
    else
        m_direction = CDANET_UNKNOWN;
}

void ZIVAnetMsg::setVersion(const char* version)
{
    int v = 0;
    if (version == nullptr || !scanInt(version, &v)) v = 0;
    setVersion(v);
}

void ZIVAnetMsg::setTransactionCode(const char* code)
{
    int c = 0;
    if (code == nullptr || !scanInt(code, &c)) c = 0;
    setTransactionCode(c);
}

void ZIVAnetMsg::detectTransactionCode()
{
    if (m_wire.size() >= 22) setTransactionCode(m_wire.substr(20, 2).c_str());
}

// ---------------------------------------------------------------- parsing

int ZIVAnetMsg::parse(const char* wire)
{
    if (wire != nullptr) {
        setWire(wire);
    } else {
        deleteFields();
        deleteErrors();
    }
    return parse();
}

int ZIVAnetMsg::parse(ZIVAnetMsg* source)
{
    setSource(source);
    parse();
    // A message laid out without A07 gets none: the length is only written where the layout has it.
    const int a07Width = fieldWidth("A07", 0);
    if (findRecord("A07", 0) >= 0) setFieldValue("A07", getRecordLength(), -a07Width);
    return getErrorCount();
}

int ZIVAnetMsg::parse()
{
    m_dictionary.startCursor();
    // Every date rule of this parse measures against the same day, read at the first rule.
    m_calendar.startParse();
    m_copies.clear();
    if (m_source == nullptr) m_fields.mirrorWire(m_wire);
    // A translated message keeps none of its own reading errors, only the carrier's codes: they
    // are not even recorded.
    m_errors.setDiscarding(m_source != nullptr);
    parseHeader();
    dispatchTransaction();
    m_errors.setDiscarding(false);
    if (m_source != nullptr) {
        deleteErrors();
    } else if (!hasError(4) && !hasError(124)) {
        checkMessageLength();
    }
    extractErrors();
    m_calendar.endParse();
    return getErrorCount();
}

void ZIVAnetMsg::checkMessageLength()
{
    if (!statesWireLength()) addFieldError("A07", CDAnetErrorIndex::ANY, 1, 0);
}

bool ZIVAnetMsg::statesWireLength() const
{
    int64_t stated = 0;
    return scanInt64(fieldValue("A07", 0), &stated) && stated >= 0 && static_cast<uint64_t>(stated) == m_wireLength;
}

int ZIVAnetMsg::dispatchTransaction()
{
    // The transaction readers by code (called virtually through the pointers); nullptr: no code.
    using Reader = int (ZIVAnetMsg::*)();
    static const Reader kReaders[] = {
        nullptr,
        &ZIVAnetMsg::parseTx01,
        &ZIVAnetMsg::parseTx02,
        &ZIVAnetMsg::parseTx03,
        &ZIVAnetMsg::parseTx04,
        &ZIVAnetMsg::parseTx05,
        &ZIVAnetMsg::parseTx06,
        &ZIVAnetMsg::parseTx07,
        &ZIVAnetMsg::parseTx08,
        &ZIVAnetMsg::parseTx09,
        nullptr,
        &ZIVAnetMsg::parseTx11,
        &ZIVAnetMsg::parseTx12,
        &ZIVAnetMsg::parseTx13,
        &ZIVAnetMsg::parseTx14,
        &ZIVAnetMsg::parseTx15,
        &ZIVAnetMsg::parseTx16,
        nullptr,
        &ZIVAnetMsg::parseTx18,
        &ZIVAnetMsg::parseTx19,
        nullptr,
        &ZIVAnetMsg::parseTx21,
        nullptr,
        &ZIVAnetMsg::parseTx23,
        &ZIVAnetMsg::parseTx24,
    };
    const int code = m_transactionCode;
    if (code < 0 || code >= static_cast<int>(sizeof kReaders / sizeof kReaders[0]) || kReaders[code] == nullptr)
        return getErrorCount();
    return (this->*kReaders[code])();
}

int ZIVAnetMsg::parseHeader()
{
    static const char* const kVersionTexts[] = {"02", "03", "04"};
    const char* allowed[4] = {nullptr, nullptr, nullptr, nullptr};
    size_t count = 0;
    for (size_t i = 0; i < m_validVersions.size() && i < 3; ++i) {
        const char digit = m_validVersions[i];
        if (digit >= '2' && digit <= '4') allowed[count++] = kVersionTexts[digit - '2'];
    }

    readField("A01", 1, 0);
    readField("A02", 1, 0);
    const std::string_view a03 = readField("A03", 1, allowed, 0);
    int number = 0;
    // A numeric A03 always states this message's own version afterwards.
    if (scanInt(a03, &number) && number != m_version) setFieldValue("A03", static_cast<long>(m_version), 0);

    const std::string_view a04 = readField("A04", 1, 0);
    if (m_transactionCode != 0) {
        setFieldValue("A04", static_cast<long>(m_transactionCode), 0);
    } else if (scanInt(a04, &number)) {
        if (isValidTransactionCode(number))
            m_transactionCode = number;
        else
            addFieldError("A04", CDAnetErrorIndex::ANY, 0, 0);
    }
    return getErrorCount();
}

// Requests that a version does not lay out are refused; responses keep their header only.
int ZIVAnetMsg::refuseTransaction()
{
    addFieldError("A04", CDAnetErrorIndex::SUPPORTED, 1, 0);
    return getErrorCount();
}

int ZIVAnetMsg::parseTx01()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx02()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx03()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx04()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx05()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx06()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx07()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx08()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx09()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx11()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx12()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx13()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx14()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx15()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx16()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx18()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx19()
{
    return refuseTransaction();
}
int ZIVAnetMsg::parseTx21()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx23()
{
    return getErrorCount();
}
int ZIVAnetMsg::parseTx24()
{
    return getErrorCount();
}

// ---------------------------------------------------------------- field access

long ZIVAnetMsg::findRecord(CDAnetFieldId id, int index) const
{
    if (id.text() == nullptr || index < 0) return -1;
    const CDAnetFieldIndex* fieldIndex = m_dictionary.index();
    const int row = fieldIndex != nullptr ? fieldIndex->find(id) : -1;
    if (row >= 0) return m_fields.find(fieldIndex->slot(row), index);
    return m_fields.findWithoutSlot(id.text(), index);
}

const ZIVAnetFld* ZIVAnetMsg::getField(const char* id, int index) const
{
    const long record = findRecord(id, index);
    if (record < 0) return nullptr;
    const size_t at = static_cast<size_t>(record);
    while (m_fieldViews.size() <= at)
        m_fieldViews.push_back(std::make_unique<ZIVAnetFld>(&m_fields, m_fieldViews.size()));
    return m_fieldViews[at].get();
}

std::string_view ZIVAnetMsg::fieldValue(CDAnetFieldId id, int index) const
{
    const long record = findRecord(id, index);
    return record < 0 ? std::string_view() : m_fields.value(static_cast<size_t>(record));
}

int ZIVAnetMsg::fieldWidth(CDAnetFieldId id, int index) const
{
    const long record = findRecord(id, index);
    return record < 0 ? 0 : static_cast<int>(m_fields.width(static_cast<size_t>(record)));
}

void ZIVAnetMsg::setFieldValueOf(CDAnetFieldId id, std::string_view value, int index)
{
    const int row = lookupRow(id);
    if (row < 0) return;
    const int width = index < 0 ? clampWidth(-static_cast<int64_t>(index)) : -1;
    const long record = findRecord(id, index < 0 ? 0 : index);
    if (record >= 0)
        rewriteField(static_cast<size_t>(record), value, width);
    else
        appendField(m_dictionary.definition(row), row, value, std::string_view(), width);
}

void ZIVAnetMsg::setFieldValue(const char* id, const char* value, int index)
{
    setFieldValueOf(id, value != nullptr ? std::string_view(value) : std::string_view(), index);
}

void ZIVAnetMsg::setFieldValue(const char* id, long value, int index)
{
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    setFieldValueOf(id, std::string_view(text, static_cast<size_t>(written.ptr - text)), index);
}

CDAnetFldStatus ZIVAnetMsg::addField(const CDAnetFldDef* def, std::string_view value, std::string_view defaultValue,
                                     int width)
{
    if (def == nullptr) return CDANET_FLD_INVALID;
    const CDAnetFieldIndex* fieldIndex = m_dictionary.index();
    return appendField(def, fieldIndex != nullptr ? fieldIndex->rowOf(def) : -1, value, defaultValue, width);
}

CDAnetFldStatus ZIVAnetMsg::addField(const char* id, std::string_view value, std::string_view defaultValue, int width)
{
    return addField(getFieldDef(id), value, defaultValue, width);
}

inline CDAnetFieldType ZIVAnetMsg::typeOf(const CDAnetFldDef* def, int row) const
{
    return row >= 0 ? m_dictionary.index()->type(row) : CDAnetFieldType::of(def->type);
}

std::string_view ZIVAnetMsg::copyAside(std::string_view value)
{
    m_copies.push_back(std::make_unique<std::string>(value));
    return *m_copies.back();
}

CDAnetFldStatus ZIVAnetMsg::appendField(const CDAnetFldDef* def, int row, std::string_view value,
                                        std::string_view defaultValue, int width)
{
    value = outsideFields(value);
    const CDAnetFieldIndex* fieldIndex = m_dictionary.index();
    int slot = -1;
    if (row >= 0) {
        slot = fieldIndex->slot(row);
    } else if (fieldIndex != nullptr && def->id != nullptr) {
        // A definition from elsewhere joins the occurrences of its id when the dictionary has it.
        const int same = fieldIndex->find(def->id);
        if (same >= 0) slot = fieldIndex->slot(same);
    }
    const size_t target = ZIVAnetFld::widthFor(def, width);
    char* out = m_fields.append(def, slot, target);
    return ZIVAnetFld::normalise(typeOf(def, row), def, m_validator, value, defaultValue, target, out);
}

CDAnetFldStatus ZIVAnetMsg::rewriteField(size_t record, std::string_view value, int width)
{
    value = outsideFields(value);
    const CDAnetFldDef* def = m_fields.definition(record);
    const CDAnetFieldIndex* fieldIndex = m_dictionary.index();
    const int row = fieldIndex != nullptr ? fieldIndex->rowOf(def) : -1;
    const size_t target = ZIVAnetFld::widthFor(def, width);
    char* out = m_fields.rewrite(record, target);
    return ZIVAnetFld::normalise(typeOf(def, row), def, m_validator, value, std::string_view(), target, out);
}

const CDAnetFldDef* ZIVAnetMsg::getFieldDef(const char* id)
{
    const int row = lookupRow(id);
    return row >= 0 ? m_dictionary.definition(row) : nullptr;
}

const CDAnetFldDef* ZIVAnetMsg::findFieldDef(CDAnetFieldId id) const
{
    const CDAnetFieldIndex* index = m_dictionary.index();
    const int row = index != nullptr ? index->find(id) : -1;
    return row >= 0 ? m_dictionary.definition(row) : nullptr;
}

int ZIVAnetMsg::getFieldLength(const char* id)
{
    const CDAnetFldDef* def = getFieldDef(id);
    return def != nullptr ? def->length : 0;
}

void ZIVAnetMsg::generateWire()
{
    m_fields.writeWire(m_wire);
    m_wireLength = m_wire.size();
    extractErrors();
}

// ---------------------------------------------------------------- readers

CDANET_HOT ZIVAnetMsg::FieldRead ZIVAnetMsg::readCore(CDAnetFieldId id, int64_t width, int sourceIndex,
                                                      std::string_view defaultValue)
{
    FieldRead read;

    const int row = lookupRow(id);
    if (row < 0) return read;
    read.known = true;
    const CDAnetFldDef* def = m_dictionary.definition(row);
    const bool widthGiven = width >= 0;
    const size_t take = static_cast<size_t>(widthGiven ? clampWidth(width) : clampWidth(def->length));
    if (m_source != nullptr) {
        read.raw = outsideFields(m_source->fieldValue(id, sourceIndex));
    } else {
        // Written so that no sum can overflow: the field must fit in what is left of the wire.
        if (m_readPosition > m_wire.size() || take > m_wire.size() - m_readPosition) {
            m_readPastEnd = true;
            read.status = CDANET_FLD_MISSING;
            return read;
        }
        read.raw = std::string_view(m_wire).substr(m_readPosition, take);
        // Read in order from the wire, the value is already in the field list: it is only checked
        // (and normalised where it is not in its normal form).
        if (char* value = m_fields.appendMirrored(def, m_dictionary.index()->slot(row), take, m_readPosition)) {
            m_readPosition += take;
            read.status = ZIVAnetFld::normaliseInPlace(m_dictionary.index()->type(row), def, m_validator, read.raw,
                                                       defaultValue, value);
            return read;
        }
        m_readPosition += take;
    }
    read.status = appendField(def, row, read.raw, defaultValue, widthGiven ? static_cast<int>(take) : -1);
    return read;
}

// The usual read, written out: a field of an ordered dictionary, at its width, from the wire, in
// order, already in its normal form and with no error to record; its bytes are already in the field
// list (mirrorWire). Any other read returns a view without data, having changed nothing, and
// readField makes it through readAnyPlainField. Calls nothing, so that it costs little more than
// its loads and stores.
std::string_view ZIVAnetMsg::readInOrder(int key, int mandatory, int index)
{
    if (!CDANET_LIKELY(m_inOrderRowOfKey != nullptr && key >= 0 && index >= 0)) return std::string_view();
    const int row = m_inOrderRowOfKey[key];
    // NOLINTNEXTLINE(bugprone-string-constructor): empty on purpose, still into the wire
    if (row < 0) return std::string_view(m_wire.data(), 0); // not in the dictionary: nothing is read
    const CDAnetFieldIndex::Row& info = m_dictionary.rows()[row];
    const size_t width = info.inOrderWidth;
    const size_t position = m_readPosition;
    const size_t wireSize = m_wire.size();
    if (!CDANET_LIKELY(width != 0 && position <= wireSize && width <= wireSize - position &&
                       m_fields.mirrors(position)))
        return std::string_view();
    const std::string_view value(m_wire.data() + position, width);
    // The field list's copy of the wire can be read eight bytes at a time at any field.
    const CDAnetFldStatus status = info.wordMask != 0
                                       ? ZIVAnetFld::wordNormalForm(info.type, m_fields.mirroredWord(position),
                                                                    info.wordMask)
                                       : ZIVAnetFld::normalForm(info.type, value, std::string_view());
    if (!CDANET_LIKELY(status == CDANET_FLD_SET || (status == CDANET_FLD_MISSING && mandatory == 0)))
        return std::string_view();
    const CDAnetFldDef* def = m_dictionary.definition(row);
    if (!CDANET_LIKELY(m_fields.tryAppendMirrored(def, info.slot, width, position))) return std::string_view();
    m_dictionary.moveCursor(def);
    m_readPosition = position + width;
    return value;
}

int ZIVAnetMsg::readerInstance(CDAnetFieldId id, int index)
{
    const bool procedure = id.key() >= 0 ? isProcedureKey(id.key()) : isProcedureField(id.text());
    if (!procedure) return 0;
    return index == INT_MAX ? INT_MAX : index + 1;
}

void ZIVAnetMsg::recordReadErrors(CDAnetFieldId id, const FieldRead& read, int mandatory, int index)
{
    if (m_errors.discarding()) return;
    if (read.status == CDANET_FLD_INVALID)
        addFieldError(id, CDAnetErrorIndex::INVALID, 0, readerInstance(id, index));
    else if (read.status == CDANET_FLD_MISSING && mandatory != 0)
        addFieldError(id, CDAnetErrorIndex::MISSING, 0, readerInstance(id, index));
}

// The plain reader when the read is not the usual one (see readInOrder).
std::string_view ZIVAnetMsg::readAnyPlainField(CDAnetFieldId id, int mandatory, int index)
{
    const FieldRead read = readCore(id, plainWidth(index), index < 0 ? 0 : index, std::string_view());
    if (!read.known) return std::string_view();
    recordReadErrors(id, read, mandatory, index);
    return read.raw;
}

std::string_view ZIVAnetMsg::readField(CDAnetFieldId id, int mandatory, const char* const* list, int index)
{
    return readListChecked(id, readField(id, mandatory, index), mandatory, list, index);
}

std::string_view ZIVAnetMsg::readListChecked(CDAnetFieldId id, std::string_view raw, int mandatory,
                                             const char* const* list, int index)
{
    const std::string_view trimmed = rtrimSpace(raw);
    if (trimmed.empty() && mandatory == 0) return raw;

    if (!cdanet_check::listAccepts(list, trimmed))
        addFieldError(id, CDAnetErrorIndex::INVALID, 0, readerInstance(id, index));
    return raw;
}

std::string_view ZIVAnetMsg::readField(CDAnetFieldId id, const char* defaultValue, int index)
{
    const std::string_view defaultText = defaultValue != nullptr ? defaultValue : "";
    const FieldRead read = readCore(id, plainWidth(index), index < 0 ? 0 : index, defaultText);
    if (read.status == CDANET_FLD_INVALID) addFieldError(id, CDAnetErrorIndex::INVALID, 0, readerInstance(id, index));
    return read.raw;
}

std::string_view ZIVAnetMsg::readField(CDAnetFieldId id, int mandatory, int min, int max, int index)
{
    const std::string_view raw = readField(id, mandatory, index);
    if (mandatory == 0 && cdanet_text::isEmptyOrZeros(raw)) return raw;
    int number = 0;
    bool passes = scanInt(raw, &number);
    if (passes && !(number == 0 && mandatory == 0)) passes = number >= min && number <= max;
    if (!passes) addFieldError(id, CDAnetErrorIndex::INVALID, 0, readerInstance(id, index));
    return raw;
}

std::string_view ZIVAnetMsg::readFieldLen(CDAnetFieldId id, int length, int mandatory, int index)
{
    const FieldRead read = readCore(id, length < 0 ? 0 : length, index < 0 ? 0 : index, std::string_view());
    if (!read.known) return std::string_view();
    recordReadErrors(id, read, mandatory, index);
    return read.raw;
}

std::string ZIVAnetMsg::readPostalCodeField(CDAnetFieldId id, std::string_view province)
{
    // The province is a C string to the check: a NUL byte ends it.
    province = province.substr(0, province.find('\0'));
    const std::string_view trimmed = rtrimSpace(readField(id, 0, 0));
    if (trimmed.empty()) return std::string();

    bool canadian = cdanet_check::isCanadianProvince(province);
    std::string normalised = cdanet_check::normalisePostalCode(trimmed, &canadian);
    if (canadian) {
        // Each fault records the field's first error row (a repeat of it is dropped as a duplicate).
        for (int fault = cdanet_check::canadianPostalCodeFaults(normalised, province); fault > 0; --fault)
            addFieldError(id, CDAnetErrorIndex::ANY, 0, 0);
    }
    if (normalised != trimmed) setFieldValueOf(id, normalised, 0);
    return normalised;
}

ZIVAnetMsg::SubscriberAddress ZIVAnetMsg::readSubscriberAddress(const char* const* provinces)
{
    readField("D02", 1, 0);
    readField("D03", 1, 0);
    readField("D04", 0, 0);
    SubscriberAddress address;
    address.street = readField("D05", 0, 0);
    readField("D06", 0, 0);
    address.city = readField("D07", 0, 0);
    address.province = readField("D08", 0, provinces, 0);
    readPostalCodeField("D09", address.province);
    return address;
}

// ---------------------------------------------------------------- errors and procedure fields


// Texts are Windows-1252 bytes; the rows are in lookup order (the first qualifying row wins).
const CDAnetErrDef ZIVAnetMsg::errorDefs[] = {
#include "relay/cdanet/cdanet_errordefs.inc"
};

void ZIVAnetMsg::extractErrors()
{
    int count = 0;
    const std::string_view g06 = fieldValue("G06", 0);
    if (g06.empty() || !scanInt(g06, &count)) return;
    // Entries beyond the last G08 have no code and would be skipped anyway; a count far beyond
    // the fields must not cost a loop over it.
    int entries = 0;
    while (entries < count && findRecord("G08", entries) >= 0) ++entries;
    for (int i = 0; i < entries; ++i) {
        int code = 0;
        if (!scanInt(fieldValue("G08", i), &code)) continue;
        int line = 0;
        if (!scanInt(fieldValue("F07", i), &line)) line = 0;
        addError(code, 0, line);
    }
}

bool ZIVAnetMsg::isProcedureField(const char* id)
{
    if (id == nullptr || *id == '\0') return false;
    return std::strstr(".F07.F08.F09.F10.F11.F12.F34.F13.F35.F36.F16.F17.", cdanet_text::upperAscii(id).c_str()) !=
           nullptr;
}
