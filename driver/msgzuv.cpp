// driver/msgzuv.cpp -- CMsgZuv: header fields, generation and parsing of the response envelope.
#include "driver/msgzuv.h"

#include "relay/relayerr/relayerr.h"
#include "relay/string_utils/string_utils.h"

#include <vector>

namespace {

// Used with <=, so a text must be at least 3 bytes long to be parsed.
constexpr unsigned long kMinimumParsableLength = 2; // a text this short holds no header
constexpr int kHeaderScanLength = 20;               // the header is looked for in this many bytes
// More than three pieces are needed: the three fields and something after the third comma within
// the first 20 bytes, as in "12,0,abc,x".
constexpr size_t kHeaderPieces = 3;
const char* const kFailureStatus = "1001";

bool sameName(const char* a, const char* b)
{
    return strcmpi(a, b) == 0;
}

} // namespace

CMsgZuv::CMsgZuv(int sessionId, CLogger* log, CConfig* cfg, const char* name) : CMsgEnvelope(sessionId, log, cfg, name)
{
}

CMsgZuv::~CMsgZuv() = default;

void CMsgZuv::setProperty(const char* name, const char* value, int index)
{
    // A null value is stored as empty text.
    std::string text = value != nullptr ? value : "";
    if (sameName(name, "sequence")) {
        m_sequence = text;
    } else if (sameName(name, "status")) {
        m_status = text;
    } else if (sameName(name, "suffix")) {
        m_suffix = text;
    } else if (sameName(name, "destination")) {
        m_destination = text;
        // The destination is not part of the wire header, so the header length is left as it is.
        return;
    } else {
        CMsgEnvelope::setProperty(name, value, index);
        return;
    }
    // m_headerLength is where parsePayload starts the payload, so it follows every change to the
    // three fields.
    recomputeHeaderLength();
}

void CMsgZuv::setProperty(const char* name, std::string value, int index)
{
    setProperty(name, value.c_str(), index);
}

void CMsgZuv::setProperty(const char* name, long value, int index)
{
    setProperty(name, std::to_string(value).c_str(), index);
}

void CMsgZuv::setProperty(const char* name, unsigned long value, int index)
{
    setProperty(name, std::to_string(value).c_str(), index);
}

std::string CMsgZuv::getPropertyStr(const char* name, int index)
{
    if (sameName(name, "sequence")) return m_sequence;
    if (sameName(name, "status")) return m_status;
    if (sameName(name, "suffix")) return m_suffix;
    if (sameName(name, "destination")) return m_destination;
    return CMsgEnvelope::getPropertyStr(name, index);
}

unsigned long CMsgZuv::parseHeader()
{
    if (length() <= kMinimumParsableLength) return setError(RELAY_INVALID_MESSAGE_FORMAT, "");
    // The fields are cleared so that a header too short to split does not keep the values of an
    // earlier parse.
    m_sequence.clear();
    m_status.clear();
    m_suffix.clear();
    std::vector<std::string> pieces = explode(substr(0, kHeaderScanLength), ',');
    if (pieces.size() > kHeaderPieces) {
        m_sequence = pieces[0];
        m_status = pieces[1];
        m_suffix = pieces[2];
        // For example, "17,0,abc,..." gives 2 + 1 + 3 + 3 = 9, so the payload is read from byte 9.
        recomputeHeaderLength();
    }
    return 0;
}

unsigned long CMsgZuv::parsePayload()
{
    if (m_payload == nullptr || length() <= kMinimumParsableLength) return 0;
    // This is the text left after the header, which is handed to the payload from offset
    // m_headerLength.
    int rest = static_cast<int>(length()) - m_headerLength;
    return m_payload->parse(substr(m_headerLength, rest));
}

unsigned long CMsgZuv::generateHeader()
{
    if (!isValidSequence(m_sequence)) {
        // Offices split the header at its commas: a sequence holding one (from the claim's A02) would
        // move the status they read, so any such answer becomes the failure envelope.
        writeLog(logError, "Sequence \"" + m_sequence + "\" is not a number: answered as failed with sequence 0",
                 nullptr);
        m_sequence = "0";
        m_status = kFailureStatus;
    }
    // The length is recomputed after any replacement so that it matches the text appended next.
    recomputeHeaderLength();
    append(m_sequence + "," + m_status + "," + m_suffix + ",");
    return 0;
}

unsigned long CMsgZuv::generatePayload()
{
    // When generateHeader has replaced the status with "1001", nothing is appended here.
    if (m_payload == nullptr || m_status != "0") return 0;
    m_payload->generate();
    append(m_payload->str());
    return 0;
}

bool CMsgZuv::isValidSequence(const std::string& text)
{
    // "007" passes, while "", "-1" and "1,2" fail.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

void CMsgZuv::recomputeHeaderLength()
{
    // The three commas add 3: sequence "42", status "0" and an empty suffix give 5.
    m_headerLength = static_cast<int>(m_sequence.size() + m_status.size() + m_suffix.size() + 3);
}
