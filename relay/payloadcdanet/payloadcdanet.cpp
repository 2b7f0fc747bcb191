// relay/payloadcdanet/payloadcdanet.cpp -- CPayloadCDAnet: properties, parse, validate, generate,
// translate and the three error and note texts of a CDAnet payload.
#include "relay/payloadcdanet/payloadcdanet.h"

#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet3.h"
#include "relay/cdanet/cdanet4.h"
#include "relay/cdanet/cdanet_text.h"
#include "relay/relayerr/relayerr.h"
#include "relay/string_utils/string_utils.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

// A header is A01-A03 (20 characters) at least; anything shorter is not a CDAnet message.
constexpr size_t kMinimumTextLength = 20;
// Offset and width of A03, the format version, in every version's header.
constexpr size_t kVersionOffset = 18;
constexpr size_t kVersionWidth = 2;
// G11 and F06 have at most two digits in every version; a larger count can only come from a field
// written at another width, and the loops over the counted lines stop there.
constexpr unsigned long kMaxCountedLines = 99;

bool nameIs(const char* name, const char* property)
{
    return strcasecmp(name, property) == 0;
}

// Asks a fresh message of the version to read a header of the code followed by zeros: every layout
// reads A07 among its first fields, and a code without a layout keeps the header alone (a request
// also records error 124). The direction accepts request and response codes alike.
bool probeHasLayout(int version, int code)
{
    std::unique_ptr<ZIVAnetMsg> probe = CPayloadCDAnet::newMessage(version);
    if (!probe) return false;
    probe->setDirection("RESPONSE");
    probe->setTransactionCode(code);
    char header[32];
    std::snprintf(header, sizeof header, "%018d%02d%02d", 0, version, code); // NOLINT(cert-err33-c): the header fits
    probe->parse((std::string(header) + std::string(64, '0')).c_str());
    return probe->fieldExists("A07", 0);
}

// Transaction codes run below 25; per version 2, 3 and 4, whether a code has a layout.
constexpr int kCodeCount = 25;
using LayoutTable = std::array<std::array<bool, kCodeCount>, 3>;

LayoutTable layoutTable()
{
    LayoutTable table{};
    for (int version = 2; version <= 4; ++version)
        for (int code = 0; code < kCodeCount; ++code) table[version - 2][code] = probeHasLayout(version, code);
    return table;
}

std::string withoutTrailingLineEnds(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

} // namespace

std::unique_ptr<ZIVAnetMsg> CPayloadCDAnet::newMessage(int version)
{
    switch (version) {
    case 2:
        return std::make_unique<ZIVAnet2Msg>();
    case 3:
        return std::make_unique<ZIVAnet3Msg>();
    case 4:
        return std::make_unique<ZIVAnet4Msg>();
    default:
        return nullptr;
    }
}

CPayloadCDAnet::CPayloadCDAnet(int sessionId, CLogger* log, CConfig* cfg, const char* name)
    : CPayload(sessionId, log, cfg, name)
{
}

CPayloadCDAnet::~CPayloadCDAnet() = default;

void CPayloadCDAnet::trace(const std::string& text)
{
    writeLog(logTrace, text, nullptr);
}

void CPayloadCDAnet::deleteMessage()
{
    m_message.reset();
    m_version = 0;
}

void CPayloadCDAnet::erase()
{
    if (m_message) m_message->setWire("");
    CPayload::erase();
}

int CPayloadCDAnet::propertyExists(const char* name, int index)
{
    if (!m_message) {
        trace("CPayloadCDAnet::fieldExists(): CDAnetMsg NULL!");
        return 0;
    }
    return name != nullptr && m_message->fieldExists(name, index) ? 1 : 0;
}

void CPayloadCDAnet::setProperty(const char* name, const char* value, int index)
{
    if (name == nullptr) return;
    trace(std::string("CPayloadCDAnet::setProperty(") + name + ", " + (value ? value : "") + ")");
    const std::string text = value != nullptr ? value : "";
    int number = 0;
    if (nameIs(name, "Version")) {
        if (cdanet_text::scanInt(text, &number)) setVersion(number);
    } else if (nameIs(name, "ValidVersions")) {
        m_validVersions = text;
    } else if (nameIs(name, "MessageDirection")) {
        setDirection(text);
    } else if (nameIs(name, "TransactionCode")) {
        setTransactionCode(text);
    } else if (nameIs(name, "LocalProviderNumber")) {
        m_localProviderNumber = text;
    } else if (!m_message) {
        return; // the wire, errors and fields need a message
    } else if (nameIs(name, "Wire")) {
        m_message->setWire(text);
    } else if (nameIs(name, "Error")) {
        setErrorProperty(value, index);
    } else {
        m_message->setFieldValue(name, text, index);
    }
}

// An empty value clears the errors; a number records that code for instance `index`.
void CPayloadCDAnet::setErrorProperty(const char* value, int index)
{
    int code = 0;
    if (value == nullptr || *value == '\0')
        m_message->deleteErrors();
    else if (cdanet_text::scanInt(value, &code))
        m_message->addError(code, 0, index);
}

std::string CPayloadCDAnet::getPropertyStr(const char* name, int index)
{
    if (!m_message) {
        trace("CPayloadCDAnet::getPropertyStr(): CDAnetMsg NULL!");
        return std::string();
    }
    if (name == nullptr) return std::string();
    if (nameIs(name, "ValidVersions")) return m_validVersions;
    if (nameIs(name, "MessageDirection")) return m_messageDirection;
    if (nameIs(name, "LocalProviderNumber")) return m_localProviderNumber;
    if (nameIs(name, "ErrorMessages")) return getErrorMessages();
    if (nameIs(name, "ErrorDetails")) return getErrorDetails();
    if (nameIs(name, "NotesDetails")) return getNoteDetails();
    return m_message->getFieldValue(name, index);
}

long CPayloadCDAnet::getPropertyInt(const char* name, int index)
{
    if (name == nullptr) return 0;
    if (nameIs(name, "errorCount")) {
        if (m_message) return m_message->getErrorCount();
        trace("CPayloadCDAnet::getPropertyInt(): CDAnetMsg NULL!");
        return 0;
    }
    if (nameIs(name, "Version")) return m_version;
    if (nameIs(name, "TransactionCode")) {
        // The first read after a parse with the code unset takes A04; the code then stays.
        if (m_transactionCode == 0 && m_message) {
            int code = 0;
            m_transactionCode = cdanet_text::scanInt(m_message->getFieldValue("A04", 0), &code) ? code : 0;
        }
        return m_transactionCode;
    }
    return CPayload::getPropertyInt(name, index);
}

unsigned long CPayloadCDAnet::setVersion(int version)
{
    if (m_message) {
        if (version == m_version) {
            trace("Reusing existing version object");
            return 0;
        }
        if (!isValidVersion(version)) {
            m_version = 0;
            trace(stringfmt("Invalid version %d", version));
            return RELAY_PAYLOAD_PARSE_ERROR;
        }
        trace("Deleting existing version object");
        deleteMessage();
    }
    m_message = newMessage(version);
    if (!m_message) {
        m_version = 0;
        return RELAY_PAYLOAD_PARSE_ERROR;
    }
    m_version = version;
    trace("Created new version object");
    m_message->setValidVersions(m_validVersions);
    return 0;
}

void CPayloadCDAnet::setTransactionCode(std::string code)
{
    int number = 0;
    m_transactionCode = cdanet_text::scanInt(code, &number) ? number : 0;
    if (m_message) m_message->setTransactionCode(m_transactionCode);
}

void CPayloadCDAnet::setDirection(std::string direction)
{
    m_messageDirection = std::move(direction);
}

int CPayloadCDAnet::isValidVersion(int version)
{
    if (version < 0 || version > 9) return 0;
    return m_validVersions.find(static_cast<char>('0' + version)) != std::string::npos ? 1 : 0;
}

int CPayloadCDAnet::getDefaultVersion()
{
    if (m_validVersions.empty()) return 0;
    const unsigned char first = static_cast<unsigned char>(m_validVersions[0]);
    return first >= '0' && first <= '9' ? first - '0' : 0;
}

void CPayloadCDAnet::setCustomFieldValidator(CPayloadFieldValidator validator)
{
    m_validator = validator;
}

unsigned long CPayloadCDAnet::parse()
{
    const std::string text = withoutTrailingLineEnds(str());
    if (text.size() < kMinimumTextLength) {
        deleteMessage();
        return RELAY_PAYLOAD_PARSE_ERROR;
    }
    int version = 0;
    if (!cdanet_text::scanInt(text.substr(kVersionOffset, kVersionWidth), &version) || !isValidVersion(version))
        version = getDefaultVersion();
    if (const unsigned long rc = setVersion(version)) {
        deleteMessage();
        return rc;
    }
    m_message->setCustomFieldValidator(m_validator);
    m_message->setDirection(m_messageDirection.c_str());
    // Set as a string so that bytes after a NUL are read too; parse(nullptr) keeps that wire.
    m_message->setWire(text);
    m_message->parse(static_cast<const char*>(nullptr));
    return 0;
}

unsigned long CPayloadCDAnet::validate()
{
    if (!m_message) return 0;
    const int count = m_message->getErrorCount();
    if (count == 0) return 0;
    writeLog(logDebug, "CDAnet message errors:", nullptr);
    int instance = 0;
    const char* text = nullptr;
    // NOLINTNEXTLINE(bugprone-infinite-loop): code is read anew each pass
    for (unsigned i = 0; int code = m_message->getError(i, &instance, &text, nullptr, 'E'); ++i)
        writeLog(logDebug, stringfmt("  %d:", instance) + stringfmt("%03d: ", code) + (text ? text : ""), nullptr);
    return static_cast<unsigned long>(count);
}

unsigned long CPayloadCDAnet::generate()
{
    if (m_message && !keptAsHeader()) {
        const std::string& wire = m_message->getWire();
        if (!wire.empty()) replaceText(wire);
    }
    return 0;
}

unsigned long CPayloadCDAnet::translate(CMsgPart* source)
{
    replaceText(std::string());
    auto* other = dynamic_cast<CPayloadCDAnet*>(source);
    if (!m_message || other == nullptr) return RELAY_PAYLOAD_PARSE_ERROR;

    // The message reads its source only while it parses; an empty stand-in serves a source payload
    // that has no message yet.
    ZIVAnetMsg empty;
    ZIVAnetMsg* sourceMsg = other->getCDAnetMsg() != nullptr ? other->getCDAnetMsg() : &empty;
    m_message->parse(sourceMsg);
    const int code = m_message->getTransactionCode();
    const int version = m_message->getVersion();
    // A request this version cannot lay out would go out as a bare header: refuse it instead.
    if (m_message->isRequest() && !hasLayout(version, code)) return RELAY_PAYLOAD_PARSE_ERROR;
    // A response that either version keeps as its header alone has fields for nothing more: in
    // another version its text would be lost, in the same one it stays as it is.
    if (m_message->isResponse() && sourceMsg->isResponse() &&
        !(hasLayout(version, code) && hasLayout(sourceMsg->getVersion(), code))) {
        if (sourceMsg->getVersion() != version) return RELAY_PAYLOAD_PARSE_ERROR;
        replaceText(withoutTrailingLineEnds(other->str()));
        return 0;
    }

    if (!other->m_localProviderNumber.empty()) setProperty("A01", other->m_localProviderNumber, 0);
    if (strcasecmp(m_messageDirection.c_str(), "RESPONSE") == 0 &&
        strcasecmp(other->m_messageDirection.c_str(), "REQUEST") == 0)
        fillResponseFromRequest(*other);
    replaceText(m_message->getWire());
    return 0;
}

bool CPayloadCDAnet::hasLayout(int version, int code)
{
    // Which version lays out which code never changes: the answers are worked out once.
    static const LayoutTable kLayouts = layoutTable();
    if (version < 2 || version > 4 || code < 0 || code >= kCodeCount) return false;
    return kLayouts[version - 2][code];
}

bool CPayloadCDAnet::keptAsHeader() const
{
    return m_message && m_message->isResponse() && !hasLayout(m_message->getVersion(), m_message->getTransactionCode());
}

// A response built from a request: the total of the request's fees when the response has none, and
// the insured's language when the response leaves it blank.
void CPayloadCDAnet::fillResponseFromRequest(CPayloadCDAnet& request)
{
    if (m_message->fieldExists("G04", 0) && getPropertyInt("G04", 0) == 0) {
        const long lines = request.getPropertyInt("F06", 0);
        long total = 0;
        for (int i = 0; i < lines && i < static_cast<int>(kMaxCountedLines); ++i)
            total += request.getPropertyInt("F12", i) + request.getPropertyInt("F13", i) +
                     request.getPropertyInt("F36", i);
        if (total != 0) setProperty("G04", total, 0);
    }
    if (m_message->fieldExists("G27", 0) && cdanet_text::rtrimSpace(m_message->getFieldValue("G27", 0)).empty())
        setProperty("G27", request.getPropertyStr("D10", 0), 0);
}

std::string CPayloadCDAnet::getErrorMessages()
{
    std::string text;
    if (!m_message) return text;
    const char* english = nullptr;
    // NOLINTNEXTLINE(bugprone-infinite-loop): code is read anew each pass
    for (unsigned i = 0; int code = m_message->getError(i, nullptr, &english, nullptr, 'E'); ++i) {
        const std::string line = stringfmt("%03d: ", code) + (english ? english : "");
        if (text.find(line) == std::string::npos) text += line + "\n";
    }
    return text;
}

std::string CPayloadCDAnet::getErrorDetails()
{
    std::string text;
    if (!m_message) return text;
    int instance = 0;
    const char* english = nullptr;
    const char* fields = nullptr;
    // NOLINTNEXTLINE(bugprone-infinite-loop): code is read anew each pass
    for (unsigned i = 0; int code = m_message->getError(i, &instance, &english, &fields, 'E'); ++i) {
        if (i > 0) text += "|";
        text += stringfmt("%d:", code) + (english ? english : "") + ":" + (fields ? fields : "") + ":";
        if (instance != 0) text += std::to_string(instance);
    }
    return text;
}

std::string CPayloadCDAnet::getNoteDetails()
{
    std::string text;
    if (!m_message) return text;
    const std::string count(cdanet_text::withoutLeadingZeros(m_message->fieldValue("G11", 0)));
    const unsigned long lines = std::min(std::strtoul(count.c_str(), nullptr, 10), kMaxCountedLines);
    for (unsigned long i = 0; i < lines; ++i) {
        const int index = static_cast<int>(i);
        if (i > 0) text += "|";
        text.append(m_message->fieldValue("G41", index)).append(":");
        text.append(cdanet_text::withoutLeadingZeros(m_message->fieldValue("G45", index))).append(":");
        text.append(cdanet_text::rtrimSpace(m_message->fieldValue("G26", index)));
    }
    return text;
}
