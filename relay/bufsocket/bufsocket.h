// relay/bufsocket/bufsocket.h -- CBufSocket: the connection a TCP session owns; moves whole
// CBufStream buffers, receives framed replies and logs the traffic and the TLS details.
#pragma once

#include "relay/logger/logger.h"
#include "relay/msgpart/bufstream.h"
#include "relay/xsocket/xsocket.h"

// A CXSocket that knows its session's logger and id. Owned by one TCP session and used only by
// that session's thread. The logger is borrowed and must outlive every transfer; without one the
// socket works but writes no lines.
//
// Transfers go in pieces of at most pieceSize bytes: sent bytes are read from the buffer's start,
// received bytes are written at its write position. A transfer that returns -1 leaves its cause in
// getError(); a transfer refuses to start (-1) while an earlier failure is still recorded, until a
// successful operation or a new connection clears it.
//
// Traffic lines name the byte count and the peer. At logger level 5 and above they carry a hex
// dump of the buffer; a caller that passes sensitive = true (passwords of a login script, for
// instance) gets every byte of that dump shown as '*', so the content never reaches the log.
class CBufSocket : public CXSocket {
public:
    static constexpr int pieceSize = 1024;

    CBufSocket();
    ~CBufSocket() override;

    void setLog(CLogger* log) { m_log = log; }
    void setSessionId(int sessionId) { m_sessionId = sessionId; }

    // Sends the whole content of buf (its read position then back at the start). Bytes sent
    // (0 for an empty buffer, which logs nothing), or -1.
    int sendBuf(CBufStream& buf, bool sensitive = false);
    // Receives exactly n bytes into buf. n, or -1 (what arrived stays in buf).
    int recvBuf(CBufStream& buf, unsigned long n, bool sensitive = false);
    // Receives a reply into buf: header (may be null) must open it, and with a trailer (may be
    // null) everything up to and including the trailer's first occurrence is read, the bytes
    // behind it stay on the connection. Without a trailer: what the first read brings plus what is
    // already waiting behind it. The whole reply must arrive within the read/write time-out
    // (19005 otherwise). Bytes received, or -1 (19004 for a wrong header; what arrived stays in
    // buf and is logged).
    int recvVarLenBuf(CBufStream& buf, unsigned char* header, int headerLen, unsigned char* trailer, int trailerLen,
                      bool sensitive = false);

    // One traffic line for the bytes from buf's read position to its end; the position stays.
    void logSend(CBufStream& buf, bool sensitive = false);
    void logRecv(CBufStream& buf, bool sensitive = false);

    // TLS only: the negotiated protocol version at level 5. Returns 0.
    int sslLogNegotiatedProtocol();
    // TLS only: the peer certificate at level 5 -- with fields (subject field names, ended by a
    // null entry) one line of /NAME=value pairs and its validity, without fields its whole
    // subject. Returns 0.
    int sslLogPeerCertificateInfo(const char* const* fields);

private:
    void writeLine(logLevel level, const std::string& text, std::istream* dump);
    // "<verb> <count> bytes <preposition> <peer>" and, at level 5, the bytes (masked when sensitive).
    void logTraffic(const char* verb, const char* preposition, CBufStream& buf, bool sensitive);
    // recv that goes on after an interruption by a signal: bytes (> 0) or -1.
    int recvSome(unsigned char* area, int size);
    // Reads exactly n bytes that a peek has shown waiting and writes them into buf. n or -1.
    int recvPeeked(CBufStream& buf, unsigned char* area, int n);

    CLogger* m_log = nullptr; // borrowed from the owning session
    int m_sessionId = 0;
};
