// relay/payloadcdanet/payloadcdanet.h -- CPayloadCDAnet: a message body holding one CDAnet message,
// read and written by named properties, parsed, generated and translated between CDAnet versions.
#pragma once

#include "relay/cdanet/zivanetmsg.h"
#include "relay/msgpart/payload.h"

#include <memory>
#include <string>

// One CDAnet message as a payload. The stream holds the CDAnet text: the message as received before
// parse() (kept verbatim, code page 850, so a message that fails validation can still be logged and
// returned as it came), the generated message after generate() or translate().
//
// The payload owns one ZIVAnetMsg of the current version (2, 3 or 4), created by setVersion (through
// the "Version" property or parse) and destroyed with the payload or when a parse cannot set a
// version. Without a message every text property reads empty and the field properties are ignored.
// CDAnet errors are data: parse and translate succeed whatever the message holds; callers read
// "errorCount" and the error texts. Owned by one session and used by one thread at a time.
//
// Properties written (names without regard to case): "Version", "ValidVersions",
// "MessageDirection", "TransactionCode", "LocalProviderNumber", "Wire", "Error", and any CDAnet field
// id with its occurrence as index (below 0: occurrence 0 at width -index). Read as text:
// "ValidVersions", "MessageDirection", "LocalProviderNumber", "ErrorMessages", "ErrorDetails",
// "NotesDetails" and the field ids; read as numbers: "errorCount", "Version", "TransactionCode" and
// any field id.
class CPayloadCDAnet : public CPayload {
public:
    CPayloadCDAnet(int sessionId, CLogger* log, CConfig* cfg, const char* name);
    ~CPayloadCDAnet() override;

    // Empties the message (fields, errors, source) but keeps it, then clears the error state; the
    // payload's text stays.
    void erase() override;
    // Whether the field id has that occurrence; 0 without a message.
    int propertyExists(const char* name, int index) override;
    using CPayload::setProperty;
    void setProperty(const char* name, const char* value, int index) override;
    std::string getPropertyStr(const char* name, int index) override;
    long getPropertyInt(const char* name, int index) override;

    using CPayload::parse;
    // Reads the payload's text as a CDAnet message of the version its A03 states (or the default
    // version). Returns 0, also when CDAnet errors were recorded, or 6012 when the text is too short
    // for a header or no version can be set; the message is then deleted.
    unsigned long parse() override;
    // The number of recorded CDAnet errors (0 without a message), each logged at level 5.
    unsigned long validate() override;
    // Replaces the text with the message's regenerated wire, unless that is empty or the message is
    // a response its version keeps as the header alone (its code has no layout there), whose text is
    // more than its fields. Returns 0.
    unsigned long generate() override;
    // Makes this payload the message of `source` (a CPayloadCDAnet) re-expressed in this payload's
    // version, and its text that message's wire. A response whose code has no layout in its version
    // or in this one is taken as it stands (without trailing CR and LF) when both versions are the
    // same. Returns 0, or 6012 with an empty text when this payload has no message, the source is not
    // a CDAnet payload, the request's code has no layout in this version, or such a response comes
    // in another version. The source must outlive the call only.
    unsigned long translate(CMsgPart* source) override;
    // Stored; the message receives it at the next parse.
    void setCustomFieldValidator(CPayloadFieldValidator validator) override;

    // Keeps a message of the same version as it is, replaces one of another accepted version, and
    // creates one of version 2, 3 or 4 when there is none (ValidVersions does not restrict that
    // first one). Returns 0 or 6012; a rejected version leaves the version at 0 and any message as
    // it was.
    virtual unsigned long setVersion(int version);
    // The text read as a decimal number (0 when not one), handed on to the message when one exists.
    virtual void setTransactionCode(std::string code);
    // "REQUEST" or "RESPONSE"; the message receives it at the next parse.
    virtual void setDirection(std::string direction);
    // One line "%03d: <English text>" per distinct error, each ended by a line feed.
    virtual std::string getErrorMessages();
    // "<code>:<English text>:<fields>:<instance or nothing>" per error, joined by "|".
    virtual std::string getErrorDetails();
    // "<G41>:<G45>:<G26>" per note line that G11 counts, joined by "|".
    virtual std::string getNoteDetails();
    // Non-zero when version is a single digit listed in ValidVersions.
    virtual int isValidVersion(int version);
    // The first digit of ValidVersions; 0 when it is empty or does not begin with a digit.
    virtual int getDefaultVersion();

    // A fresh message of version 2, 3 or 4; nullptr for any other version.
    static std::unique_ptr<ZIVAnetMsg> newMessage(int version);
    // Whether the version (2, 3 or 4) lays out transaction `code` beyond the header; false for any
    // other version or code.
    static bool hasLayout(int version, int code);

    // The message of the current version; nullptr before a version is set. Owned by the payload.
    ZIVAnetMsg* getCDAnetMsg() const { return m_message.get(); }

private:
    void deleteMessage();
    void setErrorProperty(const char* value, int index);
    void fillResponseFromRequest(CPayloadCDAnet& request);
    // The message is a response whose code its version does not lay out: only its header is read.
    bool keptAsHeader() const;
    void trace(const std::string& text);

    std::unique_ptr<ZIVAnetMsg> m_message;        // nullptr until a version is set
    std::string m_messageDirection;               // handed to the message at each parse
    int m_transactionCode = 0;                    // last code set, or read from A04 by getPropertyInt
    int m_version = 0;                            // 2, 3 or 4 while a message exists; 0 otherwise
    std::string m_validVersions = "432";          // accepted versions; the first is the default one
    std::string m_localProviderNumber;            // written into A01 of payloads translated from this one
    CPayloadFieldValidator m_validator = nullptr; // handed to the message at each parse
};
