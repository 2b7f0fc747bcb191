// relay/cdanet/zivanetmsg.cpp -- the CDAnet message engine: content, header, readers, field access,
// wire regeneration and the date rules. Error recording lives in zivanetmsg_errors.cpp.
#include "relay/cdanet/zivanetmsg.h"

#include "relay/cdanet/cdanet_date.h"
#include "relay/cdanet/cdanet_text.h"

#include <climits>
#include <cstring>

using cdanet_date::daysFromCivil;
using cdanet_date::daysInMonth;
using cdanet_date::LocalDate;
using cdanet_date::readDateParts;
using cdanet_date::today;
using cdanet_text::compareIds;
using cdanet_text::equalsNoCase;
using cdanet_text::rtrimSpace;
using cdanet_text::scanInt;
using cdanet_text::scanInt64;
using cdanet_text::upperAscii;

namespace {

// Widths arrive as ints from the layouts (-index, a count read from the message); a width that the
// int range cannot hold is held at INT_MAX so that it never fits a wire.
int clampWidth(int64_t width)
{
    if (width < 0) return 0;
    return width > INT_MAX ? INT_MAX : static_cast<int>(width);
}

// Width of the plain reader: -index for a negative index, else the definition's (-1).
int64_t plainWidth(int index) { return index < 0 ? -static_cast<int64_t>(index) : -1; }

bool isCanadianProvince(const char* province)
{
    for (const char* const* p = VAL_CDA_CANPROV; *p != nullptr; ++p)
        if (equalsNoCase(*p, province)) return true;
    return false;
}

// Letters a Canadian postal code may begin with in each province; nullptr for any other text.
const char* postalLettersOf(const std::string& province)
{
    static const struct {
        const char* province;
        const char* letters;
    } kFirstLetters[] = {
        {"AB", "T"}, {"BC", "V"}, {"LB", "A"}, {"NF", "A"}, {"NL", "A"},   {"MB", "R"},
        {"NB", "E"}, {"NS", "B"}, {"NT", "X"}, {"NU", "X"}, {"ON", "KLMNP"}, {"PE", "C"},
        {"PQ", "GHJ"}, {"QC", "GHJ"}, {"SK", "S"}, {"YT", "Y"},
    };
    for (const auto& row : kFirstLetters)
        if (province == row.province) return row.letters;
    return nullptr;
}

bool isPostalLetter(char c) { return c >= 'A' && c <= 'Z' && std::strchr("DFIOQU", c) == nullptr; }

} // namespace

// ---------------------------------------------------------------- construction and content

ZIVAnetMsg::ZIVAnetMsg(const char* wire)
{
    if (wire != nullptr) setWire(wire);
}

ZIVAnetMsg::~ZIVAnetMsg() = default;

void ZIVAnetMsg::setWire(const char* wire) { setWire(std::string(wire != nullptr ? wire : "")); }

void ZIVAnetMsg::setWire(const std::string& wire)
{
    m_wire = wire;
    m_wireLength = m_wire.size();
    deleteFields();
    deleteErrors();
    m_source = nullptr;
}

void ZIVAnetMsg::setSource(ZIVAnetMsg* source)
{
    m_source = source;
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
    m_fieldTable = table;
    m_fieldCursor = nullptr;
}

void ZIVAnetMsg::setCustomFieldValidator(CDAnetFldValidator validator) { m_validator = validator; }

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
    if (const ZIVAnetFld* a07 = getField("A07", 0)) setFieldValue("A07", getRecordLength(), -a07->getLength());
    return getErrorCount();
}

int ZIVAnetMsg::parse()
{
    if (m_fieldCursor == nullptr) m_fieldCursor = m_fieldTable;
    parseHeader();
    dispatchTransaction();
    if (m_source != nullptr) {
        // A translated message keeps none of its own reading errors, only the carrier's codes.
        deleteErrors();
    } else if (!hasError(4) && !hasError(124)) {
        checkMessageLength();
    }
    extractErrors();
    return getErrorCount();
}

void ZIVAnetMsg::checkMessageLength()
{
    int64_t stated = 0;
    const bool readable = scanInt64(getFieldValue("A07", 0), &stated);
    if (!readable || stated < 0 || static_cast<uint64_t>(stated) != m_wireLength) addError("A07", "", 1, 0);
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
    std::vector<const char*> allowed;
    for (size_t i = 0; i < m_validVersions.size() && i < 3; ++i) {
        const char digit = m_validVersions[i];
        if (digit >= '2' && digit <= '4') allowed.push_back(kVersionTexts[digit - '2']);
    }
    allowed.push_back(nullptr);

    parseField("A01", 1, 0);
    parseField("A02", 1, 0);
    const std::string a03 = parseField("A03", 1, allowed.data(), 0);
    int number = 0;
    // A numeric A03 always states this message's own version afterwards.
    if (scanInt(a03, &number) && number != m_version) setFieldValue("A03", static_cast<long>(m_version), 0);

    const std::string a04 = parseField("A04", 1, 0);
    if (m_transactionCode != 0) {
        setFieldValue("A04", static_cast<long>(m_transactionCode), 0);
    } else if (scanInt(a04, &number)) {
        if (isValidTransactionCode(number)) m_transactionCode = number;
        else addError("A04", nullptr, 0, 0);
    }
    return getErrorCount();
}

// Requests that a version does not lay out are refused; responses keep their header only.
int ZIVAnetMsg::refuseTransaction()
{
    addError("A04", "supported", 1, 0);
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

// ---------------------------------------------------------------- readers

ZIVAnetMsg::FieldRead ZIVAnetMsg::readField(const char* id, int64_t width, int sourceIndex,
                                            const std::string& defaultValue)
{
    FieldRead read;
    read.def = getFieldDef(id);
    if (read.def == nullptr) return read;
    const bool widthGiven = width >= 0;
    const size_t take = static_cast<size_t>(widthGiven ? clampWidth(width) : clampWidth(read.def->length));
    if (m_source != nullptr) {
        read.raw = m_source->getFieldValue(id, sourceIndex);
    } else {
        // Written so that no sum can overflow: the field must fit in what is left of the wire.
        if (m_readPosition > m_wire.size() || take > m_wire.size() - m_readPosition) {
            read.status = CDANET_FLD_MISSING;
            return read;
        }
        read.raw = m_wire.substr(m_readPosition, take);
        m_readPosition += take;
    }
    read.status = addField(read.def, read.raw, defaultValue, widthGiven ? static_cast<int>(take) : -1);
    read.stored = true;
    return read;
}

int ZIVAnetMsg::readerInstance(const char* id, int index) const
{
    if (!isProcedureField(id)) return 0;
    return index == INT_MAX ? INT_MAX : index + 1;
}

void ZIVAnetMsg::recordReadErrors(const char* id, const FieldRead& read, int mandatory, int index)
{
    if (read.status == CDANET_FLD_INVALID) addError(id, "Invalid", 0, readerInstance(id, index));
    else if (read.status == CDANET_FLD_MISSING && mandatory != 0) addError(id, "Missing", 0, readerInstance(id, index));
}

std::string ZIVAnetMsg::parseField(const char* id, int mandatory, int index)
{
    FieldRead read = readField(id, plainWidth(index), index < 0 ? 0 : index, std::string());
    if (read.def == nullptr) return std::string();
    recordReadErrors(id, read, mandatory, index);
    return read.raw;
}

std::string ZIVAnetMsg::parseField(const char* id, int mandatory, const char* const* list, int index)
{
    const std::string raw = parseField(id, mandatory, index);
    const std::string trimmed = rtrimSpace(raw);
    if (trimmed.empty() && mandatory == 0) return raw;

    bool passes = false;
    if (list != nullptr && list[0] != nullptr) {
        if (trimmed.size() > std::strlen(list[0])) {
            // A string of codes, such as the surfaces MOD: each character starts some entry.
            passes = true;
            for (unsigned char c : trimmed) {
                bool found = false;
                for (const char* const* entry = list; *entry != nullptr && !found; ++entry)
                    found = (*entry)[0] != '\0' && (static_cast<unsigned char>((*entry)[0]) | 0x20) == (c | 0x20);
                if (!found) {
                    passes = false;
                    break;
                }
            }
        } else {
            for (const char* const* entry = list; *entry != nullptr && !passes; ++entry)
                passes = equalsNoCase(*entry, trimmed.c_str());
        }
    }
    if (!passes) addError(id, "Invalid", 0, readerInstance(id, index));
    return raw;
}

std::string ZIVAnetMsg::parseField(const char* id, const char* defaultValue, int index)
{
    FieldRead read = readField(id, plainWidth(index), index < 0 ? 0 : index,
                               defaultValue != nullptr ? defaultValue : "");
    if (read.status == CDANET_FLD_INVALID) addError(id, "Invalid", 0, readerInstance(id, index));
    return read.raw;
}

std::string ZIVAnetMsg::parseField(const char* id, int mandatory, int min, int max, int index)
{
    const std::string raw = parseField(id, mandatory, index);
    if (mandatory == 0 && raw.find_first_not_of('0') == std::string::npos) return raw; // empty or zeros
    int number = 0;
    bool passes = scanInt(raw, &number);
    if (passes && !(number == 0 && mandatory == 0)) passes = number >= min && number <= max;
    if (!passes) addError(id, "Invalid", 0, readerInstance(id, index));
    return raw;
}

std::string ZIVAnetMsg::parseFieldLen(const char* id, int length, int mandatory, int index)
{
    FieldRead read = readField(id, length < 0 ? 0 : length, index < 0 ? 0 : index, std::string());
    if (read.def == nullptr) return std::string();
    recordReadErrors(id, read, mandatory, index);
    return read.raw;
}

std::string ZIVAnetMsg::parsePostalCodeField(const char* id, const char* province)
{
    const std::string trimmed = rtrimSpace(parseField(id, 0, 0));
    if (trimmed.empty()) return std::string();

    const char* provinceText = province != nullptr ? province : "";
    bool canadian = isCanadianProvince(provinceText);
    std::string normalised;
    for (char c : trimmed)
        if (c != ' ') normalised += c;
    normalised = upperAscii(normalised);
    for (char c : normalised)
        if (c >= 'A' && c <= 'Z') canadian = true;

    if (canadian) checkCanadianPostalCode(id, normalised, provinceText);
    if (normalised != trimmed) setFieldValue(id, normalised, 0);
    return normalised;
}

void ZIVAnetMsg::checkCanadianPostalCode(const char* id, const std::string& code, const char* province)
{
    if (code.size() != 6 || code[0] == 'W' || code[0] == 'Z') {
        addError(id, nullptr, 0, 0);
        return;
    }
    for (size_t i = 0; i < 6; i += 2) {
        if (!isPostalLetter(code[i])) {
            addError(id, nullptr, 0, 0);
            return;
        }
    }
    for (size_t i = 1; i < 6; i += 2) {
        if (code[i] < '0' || code[i] > '9') {
            addError(id, nullptr, 0, 0);
            break;
        }
    }
    const std::string provinceKey = upperAscii(rtrimSpace(province));
    if (provinceKey.find_first_not_of(' ') == std::string::npos) return;
    const char* letters = postalLettersOf(provinceKey);
    if (letters != nullptr && std::strchr(letters, code[0]) == nullptr) addError(id, nullptr, 0, 0);
}

// ---------------------------------------------------------------- field access

ZIVAnetFld* ZIVAnetMsg::getField(const char* id, int index) const
{
    if (id == nullptr || index < 0) return nullptr;
    int seen = 0;
    for (const auto& field : m_fields) {
        if (field->getId() != nullptr && equalsNoCase(field->getId(), id) && seen++ == index) return field.get();
    }
    return nullptr;
}

std::string ZIVAnetMsg::getFieldValue(const char* id, int index) const
{
    const ZIVAnetFld* field = getField(id, index);
    return field != nullptr ? field->getValue() : std::string();
}

bool ZIVAnetMsg::fieldExists(const char* id, int index) const { return getField(id, index) != nullptr; }

void ZIVAnetMsg::setFieldValue(const char* id, const std::string& value, int index)
{
    const CDAnetFldDef* def = getFieldDef(id);
    if (def == nullptr) return;
    const int width = index < 0 ? clampWidth(-static_cast<int64_t>(index)) : -1;
    if (ZIVAnetFld* field = getField(id, index < 0 ? 0 : index)) field->setValue(value, std::string(), width);
    else addField(def, value, std::string(), width);
}

void ZIVAnetMsg::setFieldValue(const char* id, const char* value, int index)
{
    setFieldValue(id, std::string(value != nullptr ? value : ""), index);
}

void ZIVAnetMsg::setFieldValue(const char* id, long value, int index)
{
    setFieldValue(id, std::to_string(value), index);
}

CDAnetFldStatus ZIVAnetMsg::addField(const CDAnetFldDef* def, const std::string& value,
                                     const std::string& defaultValue, int width)
{
    if (def == nullptr) return CDANET_FLD_INVALID;
    auto field = std::make_unique<ZIVAnetFld>(def, m_validator);
    const CDAnetFldStatus status = field->setValue(value, defaultValue, width);
    m_fields.push_back(std::move(field));
    return status;
}

CDAnetFldStatus ZIVAnetMsg::addField(const char* id, const std::string& value,
                                     const std::string& defaultValue, int width)
{
    return addField(getFieldDef(id), value, defaultValue, width);
}

const CDAnetFldDef* ZIVAnetMsg::getFieldDef(const char* id)
{
    if (m_fieldTable == nullptr || id == nullptr) return nullptr;
    const CDAnetFldDef* row = m_fieldCursor != nullptr ? m_fieldCursor : m_fieldTable;
    int lastStep = 0; // +1 forward, -1 backward: the walk never turns
    while (row->id != nullptr) {
        const int order = compareIds(row->id, id);
        if (order == 0) {
            m_fieldCursor = row;
            return row;
        }
        if (order < 0) {
            if (lastStep < 0) return nullptr;
            ++row;
            lastStep = 1;
        } else {
            if (lastStep > 0 || row == m_fieldTable) return nullptr;
            --row;
            lastStep = -1;
        }
    }
    return nullptr;
}

int ZIVAnetMsg::getFieldLength(const char* id)
{
    const CDAnetFldDef* def = getFieldDef(id);
    return def != nullptr ? def->length : 0;
}

long ZIVAnetMsg::getRecordLength() const
{
    if (m_fields.empty()) return static_cast<long>(m_wireLength);
    long total = 0;
    for (const auto& field : m_fields) total += field->getLength();
    return total;
}

const std::string& ZIVAnetMsg::getWire()
{
    if (!m_fields.empty()) generateWire();
    return m_wire;
}

void ZIVAnetMsg::generateWire()
{
    std::string wire;
    for (const auto& field : m_fields) wire += field->getValue();
    m_wire = std::move(wire);
    m_wireLength = m_wire.size();
    extractErrors();
}

// ---------------------------------------------------------------- date rules

int ZIVAnetMsg::getAgeYears(const std::string& date) const
{
    int year = 0, month = 0, day = 0;
    if (date.size() != 8 || date == "00000000" || !readDateParts(date, &year, &month, &day)) return 0;
    const LocalDate now = today();
    int64_t age = static_cast<int64_t>(now.year) - year;
    if (month > now.month || (month == now.month && day >= now.day)) --age;
    return static_cast<int>(age);
}

int64_t ZIVAnetMsg::getAgeDays(const std::string& date) const
{
    int year = 0, month = 0, day = 0;
    if (!readDateParts(date, &year, &month, &day)) return CDANET_UNREADABLE_DAYS;
    if (year == 0 && month == 0 && day == 0) return 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return CDANET_UNREADABLE_DAYS;
    const LocalDate now = today();
    return daysFromCivil(now.year, now.month, now.day) - daysFromCivil(year, month, day);
}

bool ZIVAnetMsg::isProcedureField(const char* id)
{
    if (id == nullptr || *id == '\0') return false;
    return std::strstr(".F07.F08.F09.F10.F11.F12.F34.F13.F35.F36.F16.F17.", upperAscii(id).c_str()) != nullptr;
}
