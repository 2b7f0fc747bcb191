// relay/msgpart/msgpart.h -- CMsgPart: the base of every message part -- its text, its error
// state, and the property and parse/validate/generate/translate hooks that payloads override.
#pragma once

#include "relay/logger/logger.h"
#include "relay/msgpart/bufstream.h"

#include <istream>
#include <string>

class CConfig;

// One message part of a session: the stream holds the part's text (its input before parse, its
// wire form after generate). The session that creates the part owns it; the logger and the
// configuration are the session's and must outlive the part. Used by one thread at a time.
//
// Every hook has a neutral default. The forms of one operation reach each other through the
// virtual table, so a subclass that overrides setProperty(const char*, const char*, int) receives
// all four setProperty forms, one that overrides getPropertyStr also serves getProperty,
// getPropertyInt and getPropertyUInt, and one that overrides parse() also serves the two parse
// forms with a text and translate. A subclass that overrides one form of an overloaded hook should
// say `using CMsgPart::<hook>;` so that the other forms stay visible.
//
// index is the occurrence of a repeating property (0 for the first); the base only passes it on.
// Results of parse, validate, generate and translate are error codes (0 success), unless a
// subclass documents a count instead.
class CMsgPart : public CBufStream {
public:
    // name is copied; a longer one is cut to its first maxNameLength characters, null gives "".
    CMsgPart(int sessionId, CLogger* log, CConfig* cfg, const char* name);
    ~CMsgPart() override;

    // Clears the error state only; the part's text stays until the next parse or generate.
    void erase() override;
    // With a logger: one line at level with this part's session id, dump (may be null) hex-dumped
    // after it. Without a logger: nothing.
    virtual void writeLog(logLevel level, std::string text, std::istream* dump);

    // Non-zero when the property exists.
    virtual int propertyExists(const char* name, int index);
    virtual void setProperty(const char* name, const char* value, int index);
    virtual void setProperty(const char* name, std::string value, int index);
    virtual void setProperty(const char* name, long value, int index);
    virtual void setProperty(const char* name, unsigned long value, int index);
    virtual std::string getProperty(const char* name, int index);
    virtual std::string getPropertyStr(const char* name, int index);
    // The text property read as a decimal number (leading white space skipped, trailing text
    // ignored); 0 when it is empty or does not begin with a number.
    virtual long getPropertyInt(const char* name, int index);
    virtual unsigned long getPropertyUInt(const char* name, int index);

    virtual unsigned long parse();
    // Replaces the part's text with text (positions at its start), then parse().
    virtual unsigned long parse(std::string text);
    virtual unsigned long parse(const char* text);
    virtual unsigned long validate();
    virtual unsigned long generate();
    // Parses the source's whole text as this part's own.
    virtual unsigned long translate(CMsgPart* source);

    // Records code with its argument and the code's text (with its "Error (%ld): " or
    // "Warning (%ld): " prefix) and returns code. Code 0 clears the text and keeps arg.
    virtual unsigned long setError(unsigned long code, std::string arg);
    virtual unsigned long getError();
    virtual std::string getErrorMsg();
    virtual std::string getErrorMsgArg();

    const char* getName() const { return m_name; }

    static constexpr int maxNameLength = 31;

protected:
    unsigned long m_error = 0;
    std::string m_errorMsg; // empty while m_error is 0
    std::string m_errorArg;
    const int m_sessionId;
    CLogger* const m_log; // borrowed; may be null: then the part writes no log lines
    CConfig* const m_cfg; // borrowed; kept for subclasses, the base never reads it
    char m_name[maxNameLength + 1];
};
