// relay/msgpart/msgpart.cpp -- CMsgPart: error recording, the chaining of the property forms and
// the neutral defaults of the hooks.
#include "relay/msgpart/msgpart.h"

#include "relay/relayerr/relayerr.h"
#include "relay/xsocket/errortext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

CMsgPart::CMsgPart(int sessionId, CLogger* log, CConfig* cfg, const char* name)
    : m_sessionId(sessionId), m_log(log), m_cfg(cfg)
{
    // Zero-filling first keeps m_name terminated: strncpy copies at most 31 bytes and adds no NUL
    // for a name of 31 characters or more, so byte 32 stays zero.
    std::memset(m_name, 0, sizeof m_name);
    if (name != nullptr) std::strncpy(m_name, name, maxNameLength);
}

CMsgPart::~CMsgPart() = default;

void CMsgPart::erase()
{
    setError(0, "");
}

void CMsgPart::writeLog(logLevel level, std::string text, std::istream* dump)
{
    if (m_log != nullptr) m_log->write(level, text, dump, m_sessionId);
}

int CMsgPart::propertyExists(const char* /*name*/, int /*index*/)
{
    return 0;
}

void CMsgPart::setProperty(const char* /*name*/, const char* /*value*/, int /*index*/) {}

void CMsgPart::setProperty(const char* name, std::string value, int index)
{
    // Routed through the virtual const char* form, so an override there also receives string
    // values; the pointer is valid only for this call.
    setProperty(name, value.c_str(), index);
}

void CMsgPart::setProperty(const char* name, long value, int index)
{
    char text[32];
    // The chain runs long, then std::string, then const char*: -42 becomes "-42" and reaches the
    // overridden const char* form.
    std::snprintf(text, sizeof text, "%ld", value); // NOLINT(cert-err33-c): any long fits
    setProperty(name, std::string(text), index);
}

void CMsgPart::setProperty(const char* name, unsigned long value, int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lu", value); // NOLINT(cert-err33-c): any long fits
    setProperty(name, std::string(text), index);
}

std::string CMsgPart::getProperty(const char* name, int index)
{
    // Virtual dispatch makes a subclass's getPropertyStr answer here too.
    return getPropertyStr(name, index);
}

std::string CMsgPart::getPropertyStr(const char* /*name*/, int /*index*/)
{
    return std::string();
}

// strtol and strtoul read what "%ld" and "%lu" read, but stay defined when the number overflows.
long CMsgPart::getPropertyInt(const char* name, int index)
{
    const std::string text = getPropertyStr(name, index);
    // "  12ab" gives 12; "" or "ab" gives 0; an overflowing number gives LONG_MAX or LONG_MIN.
    return std::strtol(text.c_str(), nullptr, 10);
}

unsigned long CMsgPart::getPropertyUInt(const char* name, int index)
{
    const std::string text = getPropertyStr(name, index);
    // strtoul accepts a sign and negates: "-1" gives ULONG_MAX.
    return std::strtoul(text.c_str(), nullptr, 10);
}

unsigned long CMsgPart::parse()
{
    return 0;
}

unsigned long CMsgPart::parse(std::string text)
{
    // The text is replaced first so that the subclass's parse() reads the new text from its start.
    replaceText(text);
    return parse();
}

unsigned long CMsgPart::parse(const char* text)
{
    // Null becomes an empty text, so parse still runs and the subclass decides; CPayloadCDAnet
    // returns 6012 for a text that short.
    return parse(std::string(text != nullptr ? text : ""));
}

unsigned long CMsgPart::validate()
{
    return 0;
}

unsigned long CMsgPart::generate()
{
    return 0;
}

unsigned long CMsgPart::translate(CMsgPart* source)
{
    // A null source parses an empty text instead of failing early.
    return parse(source != nullptr ? source->str() : std::string());
}

unsigned long CMsgPart::setError(unsigned long code, std::string arg)
{
    // Only non-zero codes are logged, so erase() writes no log line.
    if (code != 0)
        writeLog(logTrace, "CMsgPart::setError(" + std::to_string(static_cast<long>(code)) + ", \"" + arg + "\")",
                 nullptr);
    m_error = code;
    m_errorArg = arg;
    m_errorMsg = code != 0 ? GetRelayErrorMsg(code, arg, 1) : std::string();
    // Returning code lets a caller record an error and return it in one statement.
    return code;
}

unsigned long CMsgPart::getError()
{
    return m_error;
}

std::string CMsgPart::getErrorMsg()
{
    return m_errorMsg;
}

std::string CMsgPart::getErrorMsgArg()
{
    return m_errorArg;
}
