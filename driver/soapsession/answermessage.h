// driver/soapsession/answermessage.h -- CAnswerMessage: the SOAP message of an insurer's answer as it
// arrived, kept so that it is judged before the parser hands any of it on; and CPassingTextCheck, the
// NUL check of the text a receive filter (the decryption) hands the parser, which is not kept.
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

// holdsNulCharacter for a text that passes in pieces and is not kept. A reference whose seven
// characters a piece's end cuts short (with no ';' before it) is held, at most those seven
// characters, until the next piece completes it; at the text's end it is judged on what there is,
// as holdsNulCharacter judges the pieces joined.
class CPassingTextCheck {
public:
    void add(std::string_view piece);
    bool holdsNul() const { return m_nul || holdsNulCharacter(m_open); }
    void reset()
    {
        m_nul = false;
        m_open.clear();
    }

private:
    // text judged whole but for a reference its end cuts short, which is held in m_open.
    void judge(std::string_view text);

    bool m_nul = false;
    std::string m_open; // from the '&' of the first reference cut short; at most seven characters
};

// The body of the answer of the attempt under way, byte for byte as it arrived: after the HTTP head,
// de-chunked and inflated (a part encrypted for the provider as ciphertext). What the decryption
// hands the parser in that part's place is judged as it passes and not kept. The session's receive
// hooks fill it; the session judges it once the call has returned. Owned by the session and used on
// its thread.
class CAnswerMessage {
public:
    // gSOAP has read an HTTP head: the body starts. What came before was the head, with the body's
    // first bytes, which gSOAP hands over again once it knows how the body is coded.
    void startBody()
    {
        m_text.clear();
        m_filtered.reset();
    }
    // Bytes as they arrived, before any receive filter.
    void add(const char* data, size_t length) { m_text.append(data, length); }
    // Bytes a receive filter (the decryption of a part encrypted for the provider) hands to the
    // parser in place of those that arrived.
    void addFiltered(const char* data, size_t length) { m_filtered.add(std::string_view(data, length)); }
    // Drops the message and the memory it held: the next attempt starts empty.
    void release()
    {
        std::string().swap(m_text);
        m_filtered.reset();
    }

    const std::string& text() const { return m_text; }
    bool holdsNul() const { return holdsNulCharacter(m_text) || m_filtered.holdsNul(); }

private:
    std::string m_text; // bounded by the context's recv_maxlength (kMaxSoapAnswerLength)
    CPassingTextCheck m_filtered;
};
