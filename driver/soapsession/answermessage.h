// driver/soapsession/answermessage.h -- CAnswerMessage: the SOAP message of an insurer's answer as
// gSOAP's XML parser reads it, kept so that it is judged before the parser hands any of it on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether message holds a NUL character in any form: a zero byte, or a numeric character reference
// that gSOAP reads as 0. gSOAP takes a reference's number from the (at most) seven characters after
// its '&', up to its ';', and 0 when no digit starts them: so "&#0;", "&#000;", "&#x0;" and "&#X00;",
// but also "&#;" and "&#0000001;" (whose last digit it never reads). XML has no NUL in any spelling,
// and the parser ends the text it hands on at one, so that whatever follows would go unseen.
bool holdsNulCharacter(std::string_view message);

// The body of the answer of the attempt under way, byte for byte as the XML parser reads it: after
// the HTTP head, de-chunked and inflated (an encrypted part as it arrived). The session's receive
// hooks fill it; the session judges it once the call has returned. Owned by the session and used on
// its thread.
class CAnswerMessage {
public:
    // gSOAP has read an HTTP head: the body starts. What came before was the head, with the body's
    // first bytes, which gSOAP hands over again once it knows how the body is coded.
    void startBody() { m_text.clear(); }
    // Bytes as gSOAP hands them to its parser.
    void add(const char* data, size_t length) { m_text.append(data, length); }
    // Drops the message and the memory it held: the next attempt starts empty.
    void release() { std::string().swap(m_text); }

    const std::string& text() const { return m_text; }
    bool holdsNul() const { return holdsNulCharacter(m_text); }

private:
    std::string m_text; // bounded by the context's recv_maxlength (kMaxSoapAnswerLength)
};
