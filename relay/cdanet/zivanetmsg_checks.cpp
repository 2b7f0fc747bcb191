// relay/cdanet/zivanetmsg_checks.cpp -- the checking half of the CDAnet message engine: the readers
// (the in-order read of the usual field, the general read from the wire or a source, and the list,
// default, range, length and postal readers with their checks) and the errors they record (the
// error table, lookup by field id and kind word or by code, duplicates, the cap of ten, priority
// errors, the carrier's own codes of a response, and reading them in English or French).
#include "relay/cdanet/zivanetmsg.h"

#include "relay/cdanet/cdanet_text.h"

#include <algorithm>
#include <climits>
#include <cstring>

using cdanet_text::rtrimSpace;
using cdanet_text::scanInt;

// The general read (readCore) is inlined into each reader that makes it.
#define CDANET_HOT [[gnu::always_inline]] inline
// Marks the outcome that nearly every read has, so that the compiler lays out that path first.
#define CDANET_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)

namespace {

// Width of the plain reader: -index for a negative index, else the definition's (-1).
int64_t plainWidth(int index) { return index < 0 ? -static_cast<int64_t>(index) : -1; }

// A value list's entry equals the value without regard to case; the value holds no NUL byte.
bool equalsEntry(const char* entry, std::string_view value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char e = static_cast<unsigned char>(entry[i]);
        const unsigned char v = static_cast<unsigned char>(value[i]);
        if (e == '\0') return false;
        if (e != v && cdanet_text::foldLower(e) != cdanet_text::foldLower(v)) return false;
    }
    return entry[value.size()] == '\0';
}

// The first entry of a list of texts equal to `value` without regard to case; nullptr for none.
const char* const* findEntry(const char* const* list, std::string_view value)
{
    if (value.empty()) {
        for (; *list != nullptr; ++list)
            if ((*list)[0] == '\0') return list;
        return nullptr;
    }
    const unsigned char first = cdanet_text::foldLower(static_cast<unsigned char>(value[0]));
    for (; *list != nullptr; ++list)
        if (cdanet_text::foldLower(static_cast<unsigned char>((*list)[0])) == first && equalsEntry(*list, value))
            return list;
    return nullptr;
}

bool isCanadianProvince(std::string_view province) { return findEntry(VAL_CDA_CANPROV, province) != nullptr; }

// Letters a Canadian postal code may begin with in each province (upper case, compared without
// regard to case); nullptr for any other text.
const char* postalLettersOf(std::string_view province)
{
    static const struct {
        const char* province;
        const char* letters;
    } kFirstLetters[] = {
        {"AB", "T"}, {"BC", "V"}, {"LB", "A"}, {"NF", "A"}, {"NL", "A"},   {"MB", "R"},
        {"NB", "E"}, {"NS", "B"}, {"NT", "X"}, {"NU", "X"}, {"ON", "KLMNP"}, {"PE", "C"},
        {"PQ", "GHJ"}, {"QC", "GHJ"}, {"SK", "S"}, {"YT", "Y"},
    };
    if (province.empty()) return nullptr;
    const unsigned char first = cdanet_text::foldLower(static_cast<unsigned char>(province[0]));
    for (const auto& row : kFirstLetters)
        if (cdanet_text::foldLower(static_cast<unsigned char>(row.province[0])) == first &&
            equalsEntry(row.province, province))
            return row.letters;
    return nullptr;
}

// The list reader's check of a trimmed value: equal to an entry, or, when longer than the first
// entry, a string of codes (the surfaces MOD) whose every character starts some entry (letters
// compared with bit 0x20 set on both sides).
bool listAccepts(const char* const* list, std::string_view trimmed)
{
    if (list == nullptr || list[0] == nullptr) return false;
    if (trimmed.size() == 1 && list[0][0] != '\0' && trimmed[0] != '\0') {
        // The usual check, a one-letter code against one-letter entries, written out.
        const unsigned char code = cdanet_text::foldLower(static_cast<unsigned char>(trimmed[0]));
        for (const char* const* entry = list; *entry != nullptr; ++entry)
            if (cdanet_text::foldLower(static_cast<unsigned char>((*entry)[0])) == code && (*entry)[1] == '\0')
                return true;
        return false;
    }
    // Longer than the first entry: that entry ends within the value's length.
    bool longer = false;
    for (size_t i = 0; i < trimmed.size() && !longer; ++i) longer = list[0][i] == '\0';
    if (longer) {
        for (const char ch : trimmed) {
            const unsigned char c = static_cast<unsigned char>(ch);
            bool found = false;
            for (const char* const* entry = list; *entry != nullptr && !found; ++entry)
                found = (*entry)[0] != '\0' && (static_cast<unsigned char>((*entry)[0]) | 0x20) == (c | 0x20);
            if (!found) return false;
        }
        return true;
    }
    // Compared as C strings: a value holding a NUL byte is compared up to it.
    size_t length = 0;
    while (length < trimmed.size() && trimmed[length] != '\0') ++length;
    return findEntry(list, trimmed.substr(0, length)) != nullptr;
}

bool isPostalLetter(char c)
{
    return c >= 'A' && c <= 'Z' && c != 'D' && c != 'F' && c != 'I' && c != 'O' && c != 'Q' && c != 'U';
}

// The field ids of a procedure line: an error of one of them names the line as its instance.
bool isProcedureKey(int key)
{
    switch (key) {
    case 507: case 508: case 509: case 510: case 511: case 512: case 513: // F07-F13
    case 516: case 517:                                                   // F16, F17
    case 534: case 535: case 536:                                         // F34-F36
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------- readers

CDANET_HOT ZIVAnetMsg::FieldRead ZIVAnetMsg::readCore(CDAnetFieldId id, int64_t width, int sourceIndex,
                                                     std::string_view defaultValue)
{
    FieldRead read;

    const int row = lookupRow(id);
    if (row < 0) return read;
    read.known = true;
    const CDAnetFldDef* def = m_fieldTable + row;
    const bool widthGiven = width >= 0;
    const size_t take = static_cast<size_t>(widthGiven ? clampWidth(width) : clampWidth(def->length));
    if (m_source != nullptr) {
        read.raw = outsideFields(m_source->fieldValue(id, sourceIndex));
    } else {
        // Written so that no sum can overflow: the field must fit in what is left of the wire.
        if (m_readPosition > m_wire.size() || take > m_wire.size() - m_readPosition) {
            read.status = CDANET_FLD_MISSING;
            return read;
        }
        read.raw = std::string_view(m_wire).substr(m_readPosition, take);
        // Read in order from the wire, the value is already in the field list: it is only checked
        // (and normalised where it is not in its normal form).
        if (char* value = m_fields.appendMirrored(def, m_fieldIndex->slot(row), take, m_readPosition)) {
            m_readPosition += take;
            read.status = ZIVAnetFld::normaliseInPlace(m_fieldIndex->type(row), def, m_validator, read.raw,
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
    if (row < 0) return std::string_view(m_wire.data(), 0); // not in the dictionary: nothing is read
    const CDAnetFieldIndex::Row& info = m_rows[row];
    const size_t width = info.inOrderWidth;
    const size_t position = m_readPosition;
    const size_t wireSize = m_wire.size();
    if (!CDANET_LIKELY(width != 0 && position <= wireSize && width <= wireSize - position &&
                       m_fields.mirrors(position)))
        return std::string_view();
    const std::string_view value(m_wire.data() + position, width);
    // The field list's copy of the wire can be read eight bytes at a time at any field.
    const CDAnetFldStatus status = info.wordMask != 0
                                       ? ZIVAnetFld::wordNormalForm(info.type, m_fields.mirroredWord(position), info.wordMask)
                                       : ZIVAnetFld::normalForm(info.type, value, std::string_view());
    if (!CDANET_LIKELY(status == CDANET_FLD_SET || (status == CDANET_FLD_MISSING && mandatory == 0)))
        return std::string_view();
    const CDAnetFldDef* def = m_fieldTable + row;
    if (!CDANET_LIKELY(m_fields.tryAppendMirrored(def, info.slot, width, position))) return std::string_view();
    m_fieldCursor = def;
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
    if (m_discardErrors) return;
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

    if (!listAccepts(list, trimmed)) addFieldError(id, CDAnetErrorIndex::INVALID, 0, readerInstance(id, index));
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

    bool canadian = isCanadianProvince(province);
    std::string normalised(trimmed.size(), ' ');
    size_t length = 0;
    for (const char c : trimmed) {
        if (c == ' ') continue;
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
        if (upper >= 'A' && upper <= 'Z') canadian = true;
        normalised[length++] = upper;
    }
    normalised.resize(length);
    if (canadian) checkCanadianPostalCode(id, normalised, province);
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

void ZIVAnetMsg::checkCanadianPostalCode(CDAnetFieldId id, std::string_view code, std::string_view province)
{
    if (code.size() != 6 || code[0] == 'W' || code[0] == 'Z') {
        addFieldError(id, CDAnetErrorIndex::ANY, 0, 0);
        return;
    }
    for (size_t i = 0; i < 6; i += 2) {
        if (!isPostalLetter(code[i])) {
            addFieldError(id, CDAnetErrorIndex::ANY, 0, 0);
            return;
        }
    }
    for (size_t i = 1; i < 6; i += 2) {
        if (code[i] < '0' || code[i] > '9') {
            addFieldError(id, CDAnetErrorIndex::ANY, 0, 0);
            break;
        }
    }
    // A blank province is not compared (after trimming, only an empty one is blank).
    const std::string_view provinceKey = rtrimSpace(province);
    if (provinceKey.empty()) return;
    const char* letters = postalLettersOf(provinceKey);
    if (letters != nullptr && std::strchr(letters, code[0]) == nullptr) addFieldError(id, CDAnetErrorIndex::ANY, 0, 0);
}

std::string ZIVAnetMsg::parseField(const char* id, int mandatory, int index)
{
    return std::string(readField(id, mandatory, index));
}

std::string ZIVAnetMsg::parseField(const char* id, int mandatory, const char* const* list, int index)
{
    return std::string(readField(id, mandatory, list, index));
}

std::string ZIVAnetMsg::parseField(const char* id, const char* defaultValue, int index)
{
    return std::string(readField(id, defaultValue, index));
}

std::string ZIVAnetMsg::parseField(const char* id, int mandatory, int min, int max, int index)
{
    return std::string(readField(id, mandatory, min, max, index));
}

std::string ZIVAnetMsg::parseFieldLen(const char* id, int length, int mandatory, int index)
{
    return std::string(readFieldLen(id, length, mandatory, index));
}

std::string ZIVAnetMsg::parsePostalCodeField(const char* id, const char* province)
{
    return readPostalCodeField(id, province != nullptr ? province : "");
}

// ---------------------------------------------------------------- recorded errors

// Texts are Windows-1252 bytes; the rows are in lookup order (the first qualifying row wins).
const CDAnetErrDef ZIVAnetMsg::errorDefs[] = {
#include "relay/cdanet/cdanet_errordefs.inc"
};

bool ZIVAnetMsg::hasError(int code) const
{
    return std::any_of(m_errors.begin(), m_errors.end(), [code](const auto& e) { return e.code == code; });
}

void ZIVAnetMsg::recordError(const CDAnetErrDef* row, int priority, int instance)
{
    if (m_discardErrors) return;
    for (const CDAnetErrInstanceDef& error : m_errors)
        if (error.code == row->code && error.instance == instance) return;
    if (m_errors.capacity() == 0) m_errors.reserve(kMaxErrors);
    const CDAnetErrInstanceDef error{row->code, instance, row->english, row->french, row->fields};
    if (priority != 0) {
        // A priority error displaces the last ones so that it always has a place in front.
        while (m_errors.size() >= kMaxErrors) m_errors.pop_back();
        m_errors.insert(m_errors.begin(), error);
    } else if (m_errors.size() < kMaxErrors) {
        m_errors.push_back(error);
    }
}

void ZIVAnetMsg::addFieldError(CDAnetFieldId id, CDAnetErrorIndex::Kind kind, int priority, int instance)
{
    if (m_discardErrors || (m_errors.size() >= kMaxErrors && priority == 0)) return;
    const CDAnetErrDef* row = nullptr;
    if (id.key() >= 0) {
        row = CDAnetErrorIndex::instance().row(id.key(), kind);
    } else {
        // An empty id would match every row, including those that list no field.
        if (id.text() == nullptr || *id.text() == '\0') return;
        static const char* const kWords[] = {"", "Missing", "Invalid", "supported", "future", "more than"};
        row = CDAnetErrorIndex::search(errorDefs, id.text(), kWords[kind]);
    }
    if (row != nullptr) recordError(row, priority, instance);
}

void ZIVAnetMsg::addError(const char* id, const char* kind, int priority, int instance)
{
    if (id == nullptr || *id == '\0') return;
    const CDAnetErrorIndex::Kind known = CDAnetErrorIndex::kindOf(kind);
    if (known != CDAnetErrorIndex::OTHER) {
        addFieldError(id, known, priority, instance);
        return;
    }
    if (m_errors.size() >= kMaxErrors && priority == 0) return;
    if (const CDAnetErrDef* row = CDAnetErrorIndex::search(errorDefs, id, kind)) recordError(row, priority, instance);
}

void ZIVAnetMsg::addError(int code, int priority, int instance)
{
    if (m_errors.size() >= kMaxErrors && priority == 0) return;
    if (const CDAnetErrDef* row = CDAnetErrorIndex::instance().rowOfCode(code)) recordError(row, priority, instance);
}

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

int ZIVAnetMsg::getError(unsigned index, int* instance, const char** text, const char** fields,
                         char language) const
{
    if (index >= m_errors.size()) return 0;
    const CDAnetErrInstanceDef& error = m_errors[index];
    if (instance != nullptr) *instance = error.instance;
    if (text != nullptr) *text = language == 'E' ? error.english : (language == 'F' ? error.french : nullptr);
    if (fields != nullptr) *fields = error.fields;
    return error.code;
}

void ZIVAnetMsg::deleteError(int code, int instance)
{
    auto it = std::find_if(m_errors.begin(), m_errors.end(),
                           [&](const auto& e) { return e.code == code && e.instance == instance; });
    if (it != m_errors.end()) m_errors.erase(it);
}
