// driver/msgzuv.h -- CMsgZuv: the response envelope every answer to an office travels in.
#pragma once

#include "relay/msgpart/msgenvelope.h"

#include <string>

// Wire form, no blanks and no line end: sequence "," status "," suffix "," and then, only when the
// status is exactly "0", the CDAnet response in the office's version. The sequence is the request's
// A02 without leading zeros (digits only: anything else gives the failure envelope with sequence
// 0), the status "0" or "1001", the suffix the request file's suffix (empty for REST). The payload
// is borrowed (the client session owns it); "destination" is kept only as a property. Used by one
// thread at a time.
class CMsgZuv : public CMsgEnvelope {
public:
    CMsgZuv(int sessionId, CLogger* log, CConfig* cfg, const char* name);
    ~CMsgZuv() override;

    // "sequence", "status", "suffix" and "destination" (any case) are the envelope's own; any
    // other name goes to the payload. The number forms pass through the text form.
    void setProperty(const char* name, const char* value, int index) override;
    void setProperty(const char* name, std::string value, int index) override;
    void setProperty(const char* name, long value, int index) override;
    void setProperty(const char* name, unsigned long value, int index) override;
    std::string getPropertyStr(const char* name, int index) override;

    // 6011 when the text is 2 bytes or shorter. Otherwise the fields are cleared and, when the
    // first 20 bytes split at ',' (empty pieces dropped) give 4 or more pieces, the first three
    // become sequence, status and suffix; with fewer the fields stay empty. Returns 0 then.
    unsigned long parseHeader() override;
    // Hands the text after the header to the payload and returns its parse result; 0 without a
    // payload or when the text is 2 bytes or shorter.
    unsigned long parsePayload() override;
    // Appends the three header fields, each followed by ','. A sequence that is not a decimal number
    // (empty, or holding anything but digits) is logged and makes the failure envelope: sequence "0",
    // status "1001", and so no message.
    unsigned long generateHeader() override;
    // Appends the payload's generated text when there is a payload and the status is exactly "0".
    unsigned long generatePayload() override;

    int getHeaderLength() const { return m_headerLength; }

    // True when text may stand as the sequence: one or more decimal digits and nothing else.
    static bool isValidSequence(const std::string& text);

private:
    void recomputeHeaderLength();

    std::string m_sequence;
    std::string m_status;
    std::string m_suffix;
    std::string m_destination;
    int m_headerLength = 3; // lengths of the three fields plus their three commas
};
