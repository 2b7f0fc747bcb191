// relay/msgpart/msgenvelope.cpp -- CMsgEnvelope: delegation to the payload and the fixed order of
// the header, payload and footer steps.
#include "relay/msgpart/msgenvelope.h"

CMsgEnvelope::CMsgEnvelope(int sessionId, CLogger* log, CConfig* cfg, const char* name)
    : CMsgPart(sessionId, log, cfg, name)
{
}

CMsgEnvelope::~CMsgEnvelope() = default;

void CMsgEnvelope::erase()
{
    // A null payload is skipped; the base erase only resets the error state, so the envelope's own
    // text is left in place.
    if (m_payload != nullptr) m_payload->erase();
    CMsgPart::erase();
}

int CMsgEnvelope::propertyExists(const char* name, int index)
{
    return m_payload != nullptr ? m_payload->propertyExists(name, index) : 0;
}

void CMsgEnvelope::setProperty(const char* name, const char* value, int index)
{
    if (m_payload != nullptr) m_payload->setProperty(name, value, index);
}

// Through the envelope's own const char* form, so that a subclass overriding that form sees it.
void CMsgEnvelope::setProperty(const char* name, std::string value, int index)
{
    setProperty(name, value.c_str(), index);
}

void CMsgEnvelope::setProperty(const char* name, long value, int index)
{
    // The payload's own long form runs, so its formatting decides the text (the base turns the
    // number into "%ld" text and passes it to its const char* form); the envelope's const char*
    // form is not reached.
    if (m_payload != nullptr) m_payload->setProperty(name, value, index);
}

void CMsgEnvelope::setProperty(const char* name, unsigned long value, int index)
{
    if (m_payload != nullptr) m_payload->setProperty(name, value, index);
}

std::string CMsgEnvelope::getPropertyStr(const char* name, int index)
{
    return m_payload != nullptr ? m_payload->getPropertyStr(name, index) : std::string();
}

unsigned long CMsgEnvelope::validate()
{
    return m_payload != nullptr ? m_payload->validate() : 0;
}

unsigned long CMsgEnvelope::parse()
{
    writeLog(logTrace, "CMsgEnvelope::parse()", nullptr);
    // result keeps the first non-zero code, so a failing header step leaves the payload unparsed
    // and the footer unread.
    unsigned long result = parseHeader();
    if (result == 0) result = parsePayload();
    if (result == 0) result = parseFooter();
    return result;
}

unsigned long CMsgEnvelope::generate()
{
    // Every generation starts from an empty text, so the header, payload and footer steps build it
    // afresh each time.
    replaceText(std::string());
    if (m_payload != nullptr) m_payload->generate(); // the payload's text must exist before any header step runs
    unsigned long result = generateHeader();
    if (result == 0) result = generatePayload();
    if (result == 0) result = generateFooter();
    return result;
}

void CMsgEnvelope::setPayload(CPayload* payload)
{
    m_payload = payload;
}

CPayload* CMsgEnvelope::getPayload()
{
    return m_payload;
}

unsigned long CMsgEnvelope::parseHeader()
{
    // The default hooks consume and add nothing and succeed, so a plain envelope's text is the
    // payload's text alone.
    return 0;
}

unsigned long CMsgEnvelope::parsePayload()
{
    if (m_payload == nullptr) return 0;
    // The whole text goes to the payload, header and footer included, because the default header
    // step consumes nothing.
    m_payload->str(str());
    m_payload->clear();
    // The payload's code becomes this step's result; CPayloadCDAnet returns 0 even when CDAnet
    // errors were recorded, so the footer step still runs.
    return m_payload->parse();
}

unsigned long CMsgEnvelope::parseFooter()
{
    return 0;
}

unsigned long CMsgEnvelope::generateHeader()
{
    return 0;
}

unsigned long CMsgEnvelope::generatePayload()
{
    if (m_payload == nullptr) return 0;
    // This is the payload's second generate within one envelope generate; only this result counts.
    // CPayloadCDAnet's generate only replaces its text with the current wire, so running it twice
    // yields the same text.
    const unsigned long result = m_payload->generate();
    if (result == 0) {
        const std::string text = m_payload->str();
        // Writing data() with size(), rather than a C string, keeps any bytes after a NUL in the
        // payload's text.
        write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return result;
}

unsigned long CMsgEnvelope::generateFooter()
{
    return 0;
}
