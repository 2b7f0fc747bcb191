// driver/vivazfileclientsession.cpp -- CVivazFileClientSession: request file in, answer file out.
#include "driver/vivazfileclientsession.h"

#include "driver/vivazerr.h"
#include "relay/config/config.h"

#include <cerrno>
#include <vector>

namespace {

// errno when it says something, else the driver's own code, so that a short transfer is never
// taken for success.
unsigned long systemErrorOr(unsigned long fallback)
{
    // Callers set errno to 0 before the call they check; otherwise a stale errno could be
    // reported. A short fread or fwrite that leaves errno at 0 yields the fallback, for example
    // 1033 for a read.
    return errno != 0 ? static_cast<unsigned long>(errno) : fallback;
}

} // namespace

// The FILE pointers are taken with get(), so the entry keeps the files. The entry's status and
// suffix preset the response envelope's header.
CVivazFileClientSession::CVivazFileClientSession(const CSubmissionEntry& entry, int sessionId, CLogger* log,
                                                 CConfig* cfg, const char* section, CServerSessions* pool)
    : CVivazClientSession(sessionId, log, cfg, section, pool),
      m_inputPath(entry.inputPath),
      m_outputPath(entry.outputPath),
      m_inputFile(entry.inputFile.get()),
      m_tempOutputFile(entry.tempOutputFile.get()),
      m_inputSize(entry.inputSize)
{
    setDestinationId(entry.destinationId);
    m_suffix = entry.suffix;
    m_submissionStatus = entry.status;
}

CVivazFileClientSession::~CVivazFileClientSession() = default;

// Serves exactly one request: the first call returns 1 and every later call returns 0.
int CVivazFileClientSession::waitForRequest()
{
    if (m_served != 0) return 0;
    m_served = 1;
    return 1;
}

// PayloadType is taken from the "Destination <id>" section, falling back to the session's own
// section when that is empty.
unsigned long CVivazFileClientSession::recvRequestMsg()
{
    setResponseError(0, "");
    const std::string section = "Destination " + getDestinationId();
    m_payloadType = getCfg()->getValueStr(section.c_str(), "PayloadType");
    if (m_payloadType.empty()) m_payloadType = getCfg()->getValueStr(getSection().c_str(), "PayloadType");
    return populateRequest();
}

// A missing input file or envelope is not an error and returns 0 with nothing read.
unsigned long CVivazFileClientSession::populateRequest()
{
    CMsgEnvelope* inputMsg = getInputMsg();
    if (m_inputFile == nullptr || inputMsg == nullptr) return 0;
    unsigned long code = 0;
    std::string text;
    errno = 0;
    long length = -1;
    if (fseek(m_inputFile, 0, SEEK_END) != 0 || (length = ftell(m_inputFile)) < 0) {
        code = systemErrorOr(VIVAZ_READ_INPUT_ERROR);
    } else {
        // A non-negative m_inputSize caps the read. For example, a 500-byte file with m_inputSize
        // 300 reads 300 bytes.
        if (m_inputSize >= 0 && length > m_inputSize) length = static_cast<long>(m_inputSize);
        rewind(m_inputFile);
        // The extra byte stays zero, so the buffer is always terminated for the std::string built
        // from it.
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
        errno = 0;
        if (fread(buffer.data(), 1, static_cast<size_t>(length), m_inputFile) != static_cast<size_t>(length)) {
            code = systemErrorOr(VIVAZ_READ_INPUT_ERROR);
        } else {
            text = std::string(buffer.data()); // cut at the first zero byte
            CBufStream data;
            data.str(text);
            logMessage("Read " + std::to_string(text.size()) + " bytes from input file " + m_inputPath, &data);
            // Trailing CR, LF and BEL are stripped only after logging, so the log shows the bytes
            // as read. For example, "ABC\r\n" becomes "ABC".
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '\a'))
                text.pop_back();
        }
    }
    if (code != 0) {
        writeLog(logError, GetVivazErrorMsg(code, "", 1), nullptr);
        return setError(code, "", "");
    }
    // The text goes into the input envelope for parseRequestMsg to parse.
    inputMsg->str(text);
    return 0;
}

unsigned long CVivazFileClientSession::sendResponseMsg()
{
    CMsgEnvelope* outputMsg = getOutputMsg();
    if (m_tempOutputFile == nullptr || outputMsg == nullptr) return 0;
    const std::string envelope = outputMsg->str();
    errno = 0;
    // A short write becomes errno, or 1001 when errno says nothing. The envelope is logged only
    // after a full write.
    if (fwrite(envelope.data(), 1, envelope.size(), m_tempOutputFile) != envelope.size()) {
        const unsigned long code = systemErrorOr(VIVAZ_GENERAL_ERROR);
        writeLog(logError, "Failure writing to output file " + m_outputPath, nullptr);
        return setError(code, "", "");
    }
    CBufStream data;
    data.str(envelope);
    logMessage("Wrote " + std::to_string(envelope.size()) + " bytes to output file " + m_outputPath, &data);
    return 0;
}
