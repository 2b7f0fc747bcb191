// driver/vivazclientsession.h -- CVivazClientSession: the office side of the driver, common to its
// front ends (request file, REST).
#pragma once

#include "relay/session/clientsession.h"

#include <istream>
#include <string>

// One office request without a socket of its own: the front end puts the CDAnet request into the
// input envelope, the framework's loop parses it and forwards it through a destination session,
// and the answer comes back translated into the office's version inside the response envelope
// (CMsgZuv) with status "0" or "1001". Runs on one thread (the batch loop's or a REST connection's).
class CVivazClientSession : public CClientSession {
public:
    CVivazClientSession(int sessionId, CLogger* log, CConfig* cfg, const char* section, CServerSessions* pool);
    ~CVivazClientSession() override;

    // CDAnet input and output payloads, a plain input envelope and the response envelope; the
    // buffers already made are kept. 0.
    unsigned long createMsgBuffers() override;
    // Socket time-outs become 1002; warnings are logged, never stored. Returns the mapped code.
    unsigned long setError(unsigned long code, std::string argument, std::string detail) override;
    // "submissionStatus" ("0", or "1001" once any error was seen) and "sequence" (A02 without
    // leading zeros; "0" when nothing remains or when A02 holds anything but digits), any case;
    // other names as the framework's.
    std::string getPropertyStr(const char* name) override;
    // Parses the office's request; the parser's code on failure, 1001 when its A02 is not a number
    // or its text is not the whole message, so that such a claim never reaches the insurer.
    unsigned long parseRequestMsg() override;
    // Translates the insurer's answer into the office's version and generates the envelope. 0;
    // failures are recorded and show as status 1001.
    unsigned long generateResponseMsg() override;
    // True once per pending request.
    int waitForRequest() override;

    virtual void populateResponseHeader();
    // text at level 4; data is dumped only when the logger writes level 5.
    void logMessage(std::string text, std::istream* data);

protected:
    // output: the insurer's answer translated into the office's version; answer: as the insurer
    // sent it; request: the office's claim.
    void fillPayeeFromRequest(CPayload& output, CPayload& answer, CPayload& request);
    unsigned long checkAnswer(CPayload& answer, CPayload& request);
    // 0 when `output` still states the insurer's verdict, benefits and amounts, else 1001, logged as
    // a refused answer. What the office's version has no place for otherwise is named at level 3,
    // the amounts it holds within others at level 4.
    unsigned long checkTranslation(CPayload& output, CPayload& answer);
    // Logs the faults and the whole answer at level 1; returns 1001.
    unsigned long refuseAnswer(CPayload& answer, const std::string& faults);

    int m_submissionStatus = 0;
    std::string m_sequence;
    std::string m_suffix;
    int m_requestPending = 0;
};
