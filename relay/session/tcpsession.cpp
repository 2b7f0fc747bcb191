// relay/session/tcpsession.cpp -- CTcpSession: the connection's properties and the script runner.
#include "relay/session/tcpsession.h"

#include "relay/fileio/fileutil.h"
#include "relay/relayerr/relayerr.h"
#include "relay/string_utils/string_utils.h"
#include "relay/thread/thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// One read of a script: at most 125 characters; a longer line is read, and counted, in pieces.
const int kScriptReadSize = 126;
// Room for one SEND or WAIT text after caret conversion, terminator included.
const unsigned kScriptTextSize = 128;
const char* const kScriptDelimiters = " ,\t\n";

// A whole non-negative decimal number of milliseconds.
bool readMilliseconds(const char* piece, unsigned long& ms)
{
    if (piece == nullptr || *piece < '0' || *piece > '9') return false;
    errno = 0;
    char* end = nullptr;
    ms = std::strtoul(piece, &end, 10);
    return errno == 0 && *end == '\0';
}

} // namespace

CTcpSession::CTcpSession(int fd, int sessionId, CLogger* log, CConfig* cfg, const char* section)
    : CSession(sessionId, log, cfg, section)
{
    m_socket.setSocket(fd);
    m_socket.setSessionId(sessionId);
    m_socket.setLog(log);
}

CTcpSession::~CTcpSession() = default;

unsigned long CTcpSession::executeScript(std::string path, int checkOnly)
{
    writeLog(logTrace, "CTcpSession::executeScript(" + path + ")", nullptr);
    setError(0, "", "");
    FilePtr file(path.empty() ? nullptr : std::fopen(path.c_str(), "re"));
    if (!file) return setError(getError(), "", "");

    unsigned long rc = 0;
    char line[kScriptReadSize];
    for (int lineNumber = 1; rc == 0 && std::fgets(line, sizeof line, file.get()) != nullptr; ++lineNumber)
        rc = executeScriptLine(line, path, lineNumber, checkOnly);
    file.reset();

    writeLog(logTrace, "Completed script execution", nullptr);
    return rc;
}

// The keyword is the first piece between blanks, commas, tabs and line feeds; the text of SEND and
// WAIT is what follows it up to the next double quote (so a quoted text keeps its blanks and
// commas), the number of PAUSE the next piece.
unsigned long CTcpSession::executeScriptLine(char* line, const std::string& path, int lineNumber, int checkOnly)
{
    char* rest = nullptr;
    const char* keyword = strtok_r(line, kScriptDelimiters, &rest);
    if (keyword == nullptr || keyword[0] == ';' || keyword[0] == '#') return 0;

    if (strcmpi(keyword, "SEND") == 0 || strcmpi(keyword, "WAIT") == 0) {
        const char* text = strtok_r(nullptr, "\"", &rest);
        if (text == nullptr) return invalidScriptLine(path, lineNumber);
        return strcmpi(keyword, "SEND") == 0 ? scriptSend(text, checkOnly) : scriptWait(text, checkOnly);
    }
    if (strcmpi(keyword, "PAUSE") == 0) {
        unsigned long ms = 0;
        if (!readMilliseconds(strtok_r(nullptr, kScriptDelimiters, &rest), ms))
            return invalidScriptLine(path, lineNumber);
        if (!checkOnly) kvt::Thread::sleep(ms);
        return 0;
    }
    return invalidScriptLine(path, lineNumber);
}

unsigned long CTcpSession::scriptSend(const char* text, int checkOnly)
{
    char bytes[kScriptTextSize];
    const unsigned count = str2ctrl(bytes, sizeof bytes, text);
    if (checkOnly) return 0;
    CBufStream out; // this line's bytes only
    out.write(bytes, count);
    if (m_socket.sendBuf(out, true) < 0) {
        const unsigned long code = m_socket.getError();
        return setError(code != 0 ? code : static_cast<unsigned long>(EIO), "", "");
    }
    return 0;
}

unsigned long CTcpSession::scriptWait(const char* text, int checkOnly)
{
    char awaited[kScriptTextSize];
    str2ctrl(awaited, sizeof awaited, text);
    const int length = static_cast<int>(std::strlen(awaited)); // a converted NUL ends the text
    if (checkOnly) return 0;
    CBufStream in; // only input that arrives from now on can match
    if (m_socket.recvVarLenBuf(in, nullptr, 0, reinterpret_cast<unsigned char*>(awaited), length, true) < 0) {
        const unsigned long code = m_socket.getError();
        return setError(code != 0 ? code : static_cast<unsigned long>(EIO), "", "");
    }
    return 0;
}

unsigned long CTcpSession::invalidScriptLine(const std::string& path, int lineNumber)
{
    return setError(RELAY_INVALID_SCRIPT, path + stringfmt(" line %d", lineNumber), "");
}

std::string CTcpSession::getPropertyStr(const char* name)
{
    if (name == nullptr) return std::string();
    if (strcmpi(name, "clientAddress") == 0) return getPeerName();
    if (strcmpi(name, "listenPort") == 0 || strcmpi(name, "listenAddress") == 0)
        return stringfmt("%d", m_socket.getHostPort());
    return CSession::getPropertyStr(name);
}

std::string CTcpSession::getPeerName()
{
    return m_socket.getPeerName();
}

int CTcpSession::getPeerPort()
{
    return m_socket.getPeerPort();
}

std::string CTcpSession::getPeerSubjectField(const char* field)
{
    return m_socket.sslGetPeerSubjectField(field);
}
