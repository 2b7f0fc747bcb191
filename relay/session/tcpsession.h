// relay/session/tcpsession.h -- CTcpSession: a session over one buffered TCP/TLS connection, with
// login and logout scripts run over it.
#pragma once

#include "relay/bufsocket/bufsocket.h"
#include "relay/session/session.h"

#include <string>

// A session that owns one connection (an accepted one, or one a server session makes later). The
// socket is used only by the thread that serves the session.
//
// Scripts are text files of lines "SEND <text>", "WAIT <text>" and "PAUSE <milliseconds>"; a text in
// double quotes keeps its blanks and commas, and caret notation ("^M") gives control characters.
// Blank lines and lines starting with ';' or '#' are skipped. Each SEND sends only its own bytes and
// each WAIT waits for its text in input that arrives after it starts. Script traffic may carry logon
// secrets, so its dumps are masked and its lines are never logged.
class CTcpSession : public CSession {
public:
    // fd: an accepted connection the session takes over, or -1 for none yet.
    CTcpSession(int fd, int sessionId, CLogger* log, CConfig* cfg, const char* section);
    ~CTcpSession() override;

    // Runs the script at path over the connection (checkOnly: only checks its lines). A missing or
    // unreadable file (an empty path too) is no script: 0. A bad line records 6035 with "<path>
    // line <n>"; a failed transfer records the socket's code. Returns the recorded code.
    unsigned long executeScript(std::string path, int checkOnly) override;
    // Adds "clientAddress" (the peer's dotted address) and "listenPort" and "listenAddress" (both the
    // connection's local port in decimal) to the base's names.
    std::string getPropertyStr(const char* name) override;

    std::string getPeerName();
    int getPeerPort();
    // A subject field ("CN", "OU") of the peer's TLS certificate; empty without one.
    std::string getPeerSubjectField(const char* field);

protected:
    // Runs one script line; 0 or the code it recorded. lineNumber names the line in errors.
    unsigned long executeScriptLine(char* line, const std::string& path, int lineNumber, int checkOnly);
    unsigned long scriptSend(const char* text, int checkOnly);
    unsigned long scriptWait(const char* text, int checkOnly);
    unsigned long invalidScriptLine(const std::string& path, int lineNumber);

    CBufSocket m_socket;
};
