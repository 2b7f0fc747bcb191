// driver/vivazserversession.h -- CVivazServerSession: the driver's destination session, everything
// about forwarding a claim that does not depend on the transport.
#pragma once

#include "relay/session/serversession.h"

#include <cstdint>
#include <istream>
#include <string>

// One session towards one insurer ("Destination <id>" section). It chooses the CDAnet version the
// destination speaks, builds the outgoing request from the office's request (translated into that
// version, A01 set from the section's Prefix), names the request format and applies the driver's
// error rules. The transport (the SOAP session) derives it and moves the output payload's text out
// and the answer into the input message. Runs on the thread of the client session that holds it.
class CVivazServerSession : public CServerSession {
public:
    CVivazServerSession(std::string destinationId, int sessionId, CLogger* log, CConfig* cfg, const char* section);
    ~CVivazServerSession() override;

    // The version choice and the message buffers, then the [Main] settings. 0 or the base's code.
    unsigned long configure() override;
    // Payload of the section ("cdanet2".."cdanet4", any case); empty: version 2 for an office
    // request of version 2, else 4. Fresh payloads and envelopes each time; 0, or 6022 for an
    // unknown Payload (then the session has no buffers).
    unsigned long createMsgBuffers() override;
    // Empties the input message (so no earlier answer can be read back), translates the client's
    // request into the output payload, sets A01 from Prefix and generates it. 0, or 1001 when
    // the generated request is empty.
    unsigned long generateRequestMsg() override;
    // Socket time-outs 19005 and 19006 become 1002; warnings (5000-5999) are logged at level 3 and
    // not stored; other codes are logged at level 2 with the driver's texts and stored. Returns
    // the code after mapping.
    unsigned long setError(unsigned long code, std::string argument, std::string detail) override;
    // [Main] PayloadType in upper case; "CDANET" gets the request's A03 appended ("CDANET4").
    virtual std::string getRequestFormat();

    // text at level 4; data is dumped only when the logger writes level 5.
    void logMessage(std::string text, std::istream* data);

    // Expands every "%V" of prefix to version, leaving "%%V" as a literal "%V".
    static std::string expandPrefix(std::string prefix, long version);

protected:
    void applyPrefix(CPayload* output);
    std::string chooseVersionName();

    std::string m_payloadName;
    std::string m_rootDir;
    std::string m_proxyServer;
    std::string m_proxyUserId;
    std::string m_proxyPassword;
    int m_readWriteTimeout = 0; // seconds
    int m_connectTimeout = 0;   // seconds
    int m_proxyPort = 0;
    std::int64_t m_maxCrlSize = 0; // bytes: the largest revocation list stored
};
