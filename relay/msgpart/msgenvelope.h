// relay/msgpart/msgenvelope.h -- CMsgEnvelope: a message part that wraps one payload between a
// header and a footer.
#pragma once

#include "relay/msgpart/msgpart.h"
#include "relay/msgpart/payload.h"

#include <string>

// Wraps one borrowed payload: destroying or erasing the envelope never destroys the payload, and
// the payload must outlive its use through the envelope (the session owns both). Properties and
// validate pass straight to the payload. Subclasses (the driver's response envelope) override the
// header, payload and footer hooks; parse and generate run them in that order and stop at the
// first that returns non-zero.
class CMsgEnvelope : public CMsgPart {
public:
    CMsgEnvelope(int sessionId, CLogger* log, CConfig* cfg, const char* name);
    ~CMsgEnvelope() override;

    // Erases the payload (its own erase), then clears the envelope's error state; texts stay.
    void erase() override;

    using CMsgPart::parse;
    // Without a payload: 0, nothing, "" and 0; with one, its answer.
    int propertyExists(const char* name, int index) override;
    void setProperty(const char* name, const char* value, int index) override;
    void setProperty(const char* name, std::string value, int index) override;
    void setProperty(const char* name, long value, int index) override;
    void setProperty(const char* name, unsigned long value, int index) override;
    std::string getPropertyStr(const char* name, int index) override;
    unsigned long validate() override;

    // parseHeader, parsePayload, parseFooter, each only while the one before returned 0.
    unsigned long parse() override;
    // Empties the text, lets the payload generate itself once (its result is not looked at),
    // then generateHeader, generatePayload, generateFooter, each only while the one before
    // returned 0. Generating twice gives the same text.
    unsigned long generate() override;

    // Attaches payload (may be null), replacing an earlier one, which is left alone.
    virtual void setPayload(CPayload* payload);
    virtual CPayload* getPayload();
    virtual unsigned long parseHeader();
    // Gives the payload the envelope's whole text and returns the payload's parse().
    virtual unsigned long parsePayload();
    virtual unsigned long parseFooter();
    virtual unsigned long generateHeader();
    // Runs the payload's generate(); when that returns 0, writes the payload's whole text at the
    // envelope's write position. A subclass whose header was added with append() must append the
    // payload too: after append() the write position is at the start and would overwrite it.
    virtual unsigned long generatePayload();
    virtual unsigned long generateFooter();

protected:
    CPayload* m_payload = nullptr; // borrowed
};
