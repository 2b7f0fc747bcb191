// relay/cdanet/zivanetmsg.cpp -- the CDAnet message engine: content, header, field access, wire
// regeneration and the date rules. The readers and the errors they record live in
// zivanetmsg_checks.cpp.
#include "relay/cdanet/zivanetmsg.h"

#include "relay/cdanet/cdanet_text.h"
#include "relay/string_utils/clock.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>

using cdanet_text::equalsNoCase;
using cdanet_text::scanInt;
using cdanet_text::scanInt64;

namespace {

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (any year), so that dates
// before 1970 count like any other.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int digitsValue(const char* digits, size_t count)
{
    int value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 10 + (digits[i] - '0');
    return value;
}

// Reads the parts YYYY, MM and DD (characters 0-3, 4-5, 6-7) each as "%d" would.
bool readDateParts(std::string_view date, int* year, int* month, int* day)
{
    if (date.size() < 8) return false;
    if (cdanet_chars::allDigits(date.substr(0, 8))) {
        *year = digitsValue(date.data(), 4);
        *month = digitsValue(date.data() + 4, 2);
        *day = digitsValue(date.data() + 6, 2);
        return true;
    }
    return scanInt(date.substr(0, 4), year) && scanInt(date.substr(4, 2), month) && scanInt(date.substr(6, 2), day);
}

} // namespace

// ---------------------------------------------------------------- construction and content

ZIVAnetMsg::ZIVAnetMsg(const char* wire)
{
    if (wire != nullptr) setWire(wire);
}

ZIVAnetMsg::~ZIVAnetMsg() = default;

void ZIVAnetMsg::setWire(const char* wire) { setWire(std::string_view(wire != nullptr ? wire : "")); }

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
}

void ZIVAnetMsg::deleteErrors() { m_errors.clear(); }

void ZIVAnetMsg::setFieldTable(const CDAnetFldDef* table)
{
    m_ownIndex = table != nullptr ? std::make_unique<CDAnetFieldIndex>(table) : nullptr;
    if (m_ownIndex != nullptr) {
        setFieldTable(*m_ownIndex);
        return;
    }
    deleteFields();
    m_fieldIndex = nullptr;
    m_rowOfKey = nullptr;
    m_rows = nullptr;
    updateInOrderReads();
    m_fieldTable = nullptr;
    m_fieldCursor = nullptr;
    m_fields.setSlotCount(0);
}

void ZIVAnetMsg::setFieldTable(const CDAnetFieldIndex& index)
{
    deleteFields();
    m_fieldIndex = &index;
    m_rowOfKey = index.orderedRowsOfKeys();
    m_rows = index.rows();
    updateInOrderReads();
    m_fieldTable = index.table();
    m_fieldCursor = nullptr;
    m_fields.setSlotCount(static_cast<size_t>(index.rowCount()));
}

void ZIVAnetMsg::setCustomFieldValidator(CDAnetFldValidator validator)
{
    m_validator = validator;
    updateInOrderReads();
}

void ZIVAnetMsg::updateInOrderReads()
{
    m_inOrderRowOfKey = m_source == nullptr && m_validator == nullptr ? m_rowOfKey : nullptr;
}

// ---------------------------------------------------------------- codes, direction, version

bool ZIVAnetMsg::isRequest(int code)
{
    const int c = code != 0 ? code : m_transactionCode;
    return c >= 1 && c <= 9;
}

bool ZIVAnetMsg::isResponse(int code)
{
    const int c = code != 0 ? code : m_transactionCode;
    return (c >= 11 && c <= 16) || c == 18 || c == 19 || c == 21 || c == 23 || c == 24;
}

bool ZIVAnetMsg::isValidTransactionCode(int code)
{
    if (m_direction == CDANET_REQUEST) return isRequest(code);
    return isRequest(code) || isResponse(code);
}

void ZIVAnetMsg::setDirection(const char* direction)
{
    if (equalsNoCase(direction, "REQUEST")) m_direction = CDANET_REQUEST;
    else if (equalsNoCase(direction, "RESPONSE")) m_direction = CDANET_RESPONSE;
    else m_direction = CDANET_UNKNOWN;
}

void ZIVAnetMsg::setDirection(int direction)
{
    m_direction = (direction == CDANET_REQUEST || direction == CDANET_RESPONSE) ? direction : CDANET_UNKNOWN;
}

void ZIVAnetMsg::setVersion(int version)
{
    m_version = version;
    m_fieldCursor = nullptr;
}

void ZIVAnetMsg::setVersion(const char* version)
{
    int v = 0;
    if (version == nullptr || !scanInt(version, &v)) v = 0;
    setVersion(v);
}

void ZIVAnetMsg::setTransactionCode(int code)
{
    m_transactionCode = (isRequest(code) || isResponse(code)) ? code : 0;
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
    if (m_fieldCursor == nullptr) m_fieldCursor = m_fieldTable;
    // Every date rule of this parse measures against the same day, read at the first rule.
    m_inParse = true;
    m_todayKnown = false;
    m_copies.clear();
    if (m_source == nullptr) m_fields.mirrorWire(m_wire);
    // A translated message keeps none of its own reading errors, only the carrier's codes: they
    // are not even recorded.
    m_discardErrors = m_source != nullptr;
    parseHeader();
    dispatchTransaction();
    m_discardErrors = false;
    if (m_source != nullptr) {
        deleteErrors();
    } else if (!hasError(4) && !hasError(124)) {
        checkMessageLength();
    }
    extractErrors();
    m_inParse = false;
    return getErrorCount();
}

void ZIVAnetMsg::checkMessageLength()
{
    int64_t stated = 0;
    const bool readable = scanInt64(fieldValue("A07", 0), &stated);
    if (!readable || stated < 0 || static_cast<uint64_t>(stated) != m_wireLength)
        addFieldError("A07", CDAnetErrorIndex::ANY, 1, 0);
}

int ZIVAnetMsg::dispatchTransaction()
{
    switch (m_transactionCode) {
    case 1: return parseTx01();
    case 2: return parseTx02();
    case 3: return parseTx03();
    case 4: return parseTx04();
    case 5: return parseTx05();
    case 6: return parseTx06();
    case 7: return parseTx07();
    case 8: return parseTx08();
    case 9: return parseTx09();
    case 11: return parseTx11();
    case 12: return parseTx12();
    case 13: return parseTx13();
    case 14: return parseTx14();
    case 15: return parseTx15();
    case 16: return parseTx16();
    case 18: return parseTx18();
    case 19: return parseTx19();
    case 21: return parseTx21();
    case 23: return parseTx23();
    case 24: return parseTx24();
    default: return getErrorCount();
    }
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
        if (isValidTransactionCode(number)) m_transactionCode = number;
        else addFieldError("A04", CDAnetErrorIndex::ANY, 0, 0);
    }
    return getErrorCount();
}

// Requests that a version does not lay out are refused; responses keep their header only.
int ZIVAnetMsg::refuseTransaction()
{
    addFieldError("A04", CDAnetErrorIndex::SUPPORTED, 1, 0);
    return getErrorCount();
}

int ZIVAnetMsg::parseTx01() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx02() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx03() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx04() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx05() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx06() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx07() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx08() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx09() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx11() { return getErrorCount(); }
int ZIVAnetMsg::parseTx12() { return getErrorCount(); }
int ZIVAnetMsg::parseTx13() { return getErrorCount(); }
int ZIVAnetMsg::parseTx14() { return getErrorCount(); }
int ZIVAnetMsg::parseTx15() { return getErrorCount(); }
int ZIVAnetMsg::parseTx16() { return getErrorCount(); }
int ZIVAnetMsg::parseTx18() { return getErrorCount(); }
int ZIVAnetMsg::parseTx19() { return refuseTransaction(); }
int ZIVAnetMsg::parseTx21() { return getErrorCount(); }
int ZIVAnetMsg::parseTx23() { return getErrorCount(); }
int ZIVAnetMsg::parseTx24() { return getErrorCount(); }

// ---------------------------------------------------------------- field access

// The dictionary walk from the last hit, for a dictionary that is not strictly ordered.
int ZIVAnetMsg::walkToRow(const char* id)
{
    const CDAnetFldDef* row = m_fieldCursor != nullptr ? m_fieldCursor : m_fieldTable;
    int lastStep = 0; // +1 forward, -1 backward: the walk never turns
    while (row->id != nullptr) {
        const int order = cdanet_text::compareIds(row->id, id);
        if (order == 0) {
            m_fieldCursor = row;
            return static_cast<int>(row - m_fieldTable);
        }
        if (order < 0) {
            if (lastStep < 0) return -1;
            ++row;
            lastStep = 1;
        } else {
            if (lastStep > 0 || row == m_fieldTable) return -1;
            --row;
            lastStep = -1;
        }
    }
    return -1;
}

long ZIVAnetMsg::findRecord(CDAnetFieldId id, int index) const
{
    if (id.text() == nullptr || index < 0) return -1;
    const int row = m_fieldIndex != nullptr ? m_fieldIndex->find(id) : -1;
    if (row >= 0) return m_fields.find(m_fieldIndex->slot(row), index);
    return m_fields.findWithoutSlot(id.text(), index);
}

const ZIVAnetFld* ZIVAnetMsg::getField(const char* id, int index) const
{
    const long record = findRecord(id, index);
    if (record < 0) return nullptr;
    const size_t at = static_cast<size_t>(record);
    while (m_fieldViews.size() <= at) m_fieldViews.push_back(std::make_unique<ZIVAnetFld>(&m_fields, m_fieldViews.size()));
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

std::string ZIVAnetMsg::getFieldValue(const char* id, int index) const { return std::string(fieldValue(id, index)); }

bool ZIVAnetMsg::fieldExists(const char* id, int index) const { return findRecord(id, index) >= 0; }

void ZIVAnetMsg::setFieldValue(const char* id, std::string_view value, int index) { setFieldValueOf(id, value, index); }

void ZIVAnetMsg::setFieldValueOf(CDAnetFieldId id, std::string_view value, int index)
{
    const int row = lookupRow(id);
    if (row < 0) return;
    const int width = index < 0 ? clampWidth(-static_cast<int64_t>(index)) : -1;
    const long record = findRecord(id, index < 0 ? 0 : index);
    if (record >= 0) rewriteField(static_cast<size_t>(record), value, width);
    else appendField(m_fieldTable + row, row, value, std::string_view(), width);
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
    return appendField(def, m_fieldIndex != nullptr ? m_fieldIndex->rowOf(def) : -1, value, defaultValue, width);
}

CDAnetFldStatus ZIVAnetMsg::addField(const char* id, std::string_view value, std::string_view defaultValue, int width)
{
    return addField(getFieldDef(id), value, defaultValue, width);
}

inline CDAnetFieldType ZIVAnetMsg::typeOf(const CDAnetFldDef* def, int row) const
{
    return row >= 0 ? m_fieldIndex->type(row) : CDAnetFieldType::of(def->type);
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
    int slot = -1;
    if (row >= 0) {
        slot = m_fieldIndex->slot(row);
    } else if (m_fieldIndex != nullptr && def->id != nullptr) {
        // A definition from elsewhere joins the occurrences of its id when the dictionary has it.
        const int same = m_fieldIndex->find(def->id);
        if (same >= 0) slot = m_fieldIndex->slot(same);
    }
    const size_t target = ZIVAnetFld::widthFor(def, width);
    char* out = m_fields.append(def, slot, target);
    return ZIVAnetFld::normalise(typeOf(def, row), def, m_validator, value, defaultValue, target, out);
}

CDAnetFldStatus ZIVAnetMsg::rewriteField(size_t record, std::string_view value, int width)
{
    value = outsideFields(value);
    const CDAnetFldDef* def = m_fields.definition(record);
    const int row = m_fieldIndex != nullptr ? m_fieldIndex->rowOf(def) : -1;
    const size_t target = ZIVAnetFld::widthFor(def, width);
    char* out = m_fields.rewrite(record, target);
    return ZIVAnetFld::normalise(typeOf(def, row), def, m_validator, value, std::string_view(), target, out);
}

const CDAnetFldDef* ZIVAnetMsg::getFieldDef(const char* id)
{
    const int row = lookupRow(id);
    return row >= 0 ? m_fieldTable + row : nullptr;
}

int ZIVAnetMsg::getFieldLength(const char* id)
{
    const CDAnetFldDef* def = getFieldDef(id);
    return def != nullptr ? def->length : 0;
}

long ZIVAnetMsg::getRecordLength() const
{
    if (m_fields.empty()) return static_cast<long>(m_wireLength);
    return static_cast<long>(m_fields.totalWidth());
}

const std::string& ZIVAnetMsg::getWire()
{
    if (!m_fields.empty()) generateWire();
    return m_wire;
}

void ZIVAnetMsg::generateWire()
{
    m_fields.writeWire(m_wire);
    m_wireLength = m_wire.size();
    extractErrors();
}

// ---------------------------------------------------------------- date rules

ZIVAnetMsg::LocalDate ZIVAnetMsg::today() const
{
    if (m_inParse && m_todayKnown) return m_today;
    // The local date of the last second asked for on this thread is kept: most messages of a busy
    // second need no time-zone conversion.
    thread_local time_t lastSecond = 0;
    thread_local LocalDate lastDate{0, 0, 0};
    const time_t now = relayclock::now();
    if (lastDate.year == 0 || now != lastSecond) {
        struct tm local {};
        localtime_r(&now, &local);
        lastDate = LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
        lastSecond = now;
    }
    const LocalDate date = lastDate;
    if (m_inParse) {
        m_today = date;
        m_todayDays = daysFromCivil(date.year, date.month, date.day);
        m_todayKnown = true;
    }
    return date;
}

int ZIVAnetMsg::getAgeYears(std::string_view date) const
{
    int year = 0, month = 0, day = 0;
    if (date.size() != 8 || date == "00000000" || !readDateParts(date, &year, &month, &day)) return 0;
    const LocalDate now = today();
    int64_t age = static_cast<int64_t>(now.year) - year;
    if (month > now.month || (month == now.month && day >= now.day)) --age;
    return static_cast<int>(age);
}

int64_t ZIVAnetMsg::getAgeDays(std::string_view date) const
{
    int year = 0, month = 0, day = 0;
    if (!readDateParts(date, &year, &month, &day)) return CDANET_UNREADABLE_DAYS;
    if (year == 0 && month == 0 && day == 0) return 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return CDANET_UNREADABLE_DAYS;
    return todayInDays() - daysFromCivil(year, month, day);
}

int64_t ZIVAnetMsg::todayInDays() const
{
    const LocalDate now = today();
    if (m_inParse) return m_todayDays;
    return daysFromCivil(now.year, now.month, now.day);
}

bool ZIVAnetMsg::isProcedureField(const char* id)
{
    if (id == nullptr || *id == '\0') return false;
    return std::strstr(".F07.F08.F09.F10.F11.F12.F34.F13.F35.F36.F16.F17.",
                       cdanet_text::upperAscii(id).c_str()) != nullptr;
}
