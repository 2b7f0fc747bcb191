// driver/soapsession/answermessage.h -- CAnswerMessage: the SOAP message of an insurer's answer as it
// arrived, kept so that it is judged before the parser hands any of it on; and CPassingTextCheck, the
// judgement of the text a receive filter (the decryption) hands the parser, which is not kept.
#pragma once

#include "driver/soapsession/answerframing.h"

#include <cstddef>
#include <string>
#include <string_view>

// What a SOAP message holds that the parser must never read. gSOAP ends the text it hands on at a
// NUL, and reads an overlong form of 0 (C0 80, E0 80 80, ...) as one: whatever follows would go
// unseen, by the signature check too. XML has no NUL in any spelling, and its UTF-8 (RFC 3629) none
// of the other forms either. Nor does a SOAP Envelope hold two Bodies, of which gSOAP reads one at
// most.
enum class AnswerTextFault {
    None,
    Nul,              // a zero byte, or a numeric character reference that gSOAP reads as 0 (below)
    Overlong,         // C0, C1, or E0 80-9F, F0 80-8F: a character in more bytes than it takes
    Surrogate,        // ED A0-BF: U+D800 to U+DFFF
    AboveUnicode,     // F4 90-BF: above U+10FFFF
    NeverUtf8,        // F5 to FF
    CutShort,         // a lead byte without all of its continuation bytes
    LoneContinuation, // 80-BF where no lead byte wants one
    SecondBody,       // a second Body of the Envelope (CAnswerMessage::judge)
    // Of the HTTP head (CAnswerMessage::refuseUnreadHead), which gSOAP fails to read: no part of the
    // answer is read as the insurer sent it.
    LongStatusLine, // a status line longer than gSOAP reads
    LongHeadLine,   // a header line longer than gSOAP reads
};

// The first fault of a text. gSOAP takes a reference's number from the (at most) seven characters
// after its '&', up to its ';', and 0 when no digit starts them: so "&#0;", "&#000;", "&#x0;" and
// "&#X00;", but also "&#;" and "&#0000001;" (whose last digit it never reads) are NULs.
struct AnswerTextVerdict {
    AnswerTextFault fault = AnswerTextFault::None;
    size_t offset = 0;      // of the fault's first byte in the text judged
    bool decrypted = false; // the text judged is the one decrypted from the message, not the message
    size_t lineLimit = 0;   // LongStatusLine, LongHeadLine: the most bytes of such a line gSOAP reads
};

// The reason a refusal of the answer gives for verdict (a fault): the NUL as ever, ill-formed UTF-8
// with what was found and its offset, a second Body as such, a head line too long with gSOAP's limit.
std::string refusalReason(const AnswerTextVerdict& verdict);

// The judgement of a text that passes in pieces and is not kept, in one pass over its bytes. Pieces
// are judged as the text whole: a UTF-8 sequence that a piece's end cuts short is carried over in
// its state, and a reference whose seven characters a piece's end cuts short (with no ';' before
// them) is held, at most those seven characters, until the next piece completes it. At the text's
// end both are judged on what there is. A text judged whole is one piece.
class CPassingTextCheck {
public:
    void add(std::string_view piece);
    // The first fault of the text so far, taken as ended: read as UTF-8, its first NUL or
    // ill-formed sequence; read as Latin-1 (every byte a character), its first NUL.
    AnswerTextVerdict verdict(bool utf8) const;
    // The processing instructions it holds: a '?' after a '<' and blanks, wherever it stands.
    // Counted only while no NUL is found: of use for a text without one.
    size_t instructions() const { return m_instructions; }
    // The start tags whose local name (what follows the first ':' of the tag's name, or the whole name)
    // is Body, read as gSOAP reads a tag's name: blanks may follow the '<'. Every SOAP message holds
    // one; a second may be a second Body of the Envelope, which only its namespace tells. Counted
    // while no NUL is found, wherever they stand (a comment or CDATA section included).
    size_t bodyTags() const { return m_bodyTags; }
    // The offset of the '<' of the first (0) or second (1) of them; 0 when there is no such tag.
    size_t bodyTagAt(size_t index) const { return index < kBodyTagsKept ? m_bodyTagAt[index] : 0; }
    // Whether a start tag whose local name is Fault stands in the text.
    bool faultTag() const { return m_faultTag; }
    void reset() { *this = CPassingTextCheck(); }

private:
    // A byte of 80 to FF standing at offset in the text, while no ill-formed sequence was found.
    void judgeByte(unsigned char byte, size_t offset);
    void judgeContinuation(unsigned char byte);
    // The reference whose '&' is piece[at]: false when it reads as 0. One that the piece's end cuts
    // short is held, and heldFrom set to `at`: the piece's later '&' are held with it.
    bool judgeReference(std::string_view piece, size_t at, size_t& heldFrom);
    // The references held, completed by the piece's first characters: 0 when the piece is too short
    // to complete them and is held whole behind them, else npos (a NUL found is in m_nul).
    size_t completeHeldReferences(std::string_view piece);
    // piece[at] is a '?': an instruction when a '<' and blanks (of this piece or the ones before)
    // stand before it.
    void countInstruction(std::string_view piece, size_t at);
    // The first ill-formed sequence is kept; the sequence under way ends.
    void illFormed(AnswerTextFault fault, size_t offset);
    // Reads on from piece[from] the name of the tag under way (its '<' read before, maybe in an earlier
    // piece), without moving the judgement's own position: its bytes are judged as any others. A name
    // the piece's end cuts short goes on in the next piece.
    void scanTagName(std::string_view piece, size_t from);
    void tagNameEnded();

    // What the scan knows of the tag under way: none, its '<' (and blanks), or its name.
    enum class TagScan : unsigned char { None, AfterLt, InName };
    static constexpr size_t kBodyTagsKept = 2;
    static constexpr size_t kLocalNameKept = 5; // "Fault"; a longer local name is neither

    size_t m_offset = 0; // of the next piece's first byte in the text
    AnswerTextVerdict m_nul;
    AnswerTextVerdict m_illFormed; // the first ill-formed sequence; no more are looked for
    // The sequence under way: continuation bytes still wanted, the range of the next one, what a
    // continuation byte out of that range makes the sequence, and where its lead byte stands.
    unsigned m_wanted = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
    AnswerTextFault m_outOfRange = AnswerTextFault::CutShort;
    size_t m_leadAt = 0;
    std::string m_open;     // from the '&' of the first reference cut short; at most seven characters
    size_t m_openAt = 0;    // its offset in the text
    bool m_afterLt = false; // the last byte but blanks was '<'
    size_t m_instructions = 0;
    TagScan m_tag = TagScan::None;
    size_t m_tagAt = 0;        // the offset of the '<' of the tag under way
    bool m_prefixRead = false; // its name's first ':' was read: what follows is the local name
    char m_localName[kLocalNameKept] = {};
    size_t m_localSize = 0; // kLocalNameKept + 1 once it is longer than kept
    size_t m_bodyTags = 0;
    size_t m_bodyTagAt[kBodyTagsKept] = {};
    bool m_faultTag = false;
};

// The body of the answer of the attempt under way, byte for byte as it arrived: after the HTTP head,
// de-chunked and inflated (a part encrypted for the provider as ciphertext). What the decryption
// hands the parser in that part's place is judged as it passes and not kept. Only a body that gSOAP's
// XML parser reads is the answer's SOAP message: the body of an HTTP error status, which gSOAP reads
// as the error's text or not at all (see parseAnswerHead), is neither kept nor judged. An answer
// whose head gSOAP fails to read on a line too long keeps what was read instead, head and all (see
// refuseUnreadHead). The body's framing (CAnswerFraming) says whether the connection cut it short.
// The session's receive hooks fill it; the session judges it once the call has returned. Owned by
// the session and used on its thread.
class CAnswerMessage {
public:
    // gSOAP has read an HTTP head: the body starts, framed as framing says; first: its bytes read
    // along with the head, as they came. What came before was the head, with the body's first bytes,
    // which gSOAP hands over again once it knows how the body is coded. parsed: gSOAP's XML parser
    // reads the body; when false, nothing of it is kept.
    void startBody(bool parsed, const AnswerBodyFraming& framing = {}, std::string_view first = {})
    {
        m_text.clear();
        m_filtered.reset();
        m_parsed = parsed;
        m_framing.startBody(framing, first);
    }
    // gSOAP's head parser has failed, unread: the bytes it holds that it has not read yet. True when
    // it failed on a line of the head longer than its buffer for that line (statusLineBuffer,
    // headerLineBuffer) holds, as the bytes read show: up to the byte it gave up on, which is the
    // last it read. The answer is then what was read so far, head and all, kept as it is (nothing
    // more is); judge() gives the line's fault. False for a failure of another kind.
    bool refuseUnreadHead(size_t unread, size_t statusLineBuffer, size_t headerLineBuffer);
    // Bytes as the connection gave them (after TLS, before de-chunking, inflation or any filter).
    void arrived(const char* data, size_t length) { m_framing.arrived(std::string_view(data, length)); }
    // The connection gave no more bytes: it ended, or failed (not a receive time-out, nor the
    // attempt's end).
    void connectionEnded() { m_framing.connectionEnded(); }
    // After the call: why the body is not whole, when the connection ended before the end its head
    // announces ("the connection ended after 312 of the 1000 bytes its Content-Length announces", or
    // "... before its last chunk"); empty otherwise. What gSOAP gives as a fault for such an answer
    // (SOAP_EOF, "message transfer interrupted or timed out") is its own account, not the insurer's.
    std::string cutShort() const { return m_framing.cutShort(); }
    // Bytes as they arrived, before any receive filter.
    void add(const char* data, size_t length)
    {
        if (m_parsed) m_text.append(data, length);
    }
    // Bytes a receive filter (the decryption of a part encrypted for the provider) hands to the
    // parser in place of those that arrived.
    void addFiltered(const char* data, size_t length) { m_filtered.add(std::string_view(data, length)); }
    // Drops the message and the memory it held: the next attempt starts empty.
    void release()
    {
        std::string().swap(m_text);
        m_filtered.reset();
        m_parsed = true;
        m_holdsFault = false;
        m_unreadHead = AnswerTextVerdict();
        m_framing.reset();
    }

    const std::string& text() const { return m_text; }
    // Whether the parser read a message of the attempt: a body under a status it parses, not empty.
    bool holdsMessage() const { return m_parsed && !m_text.empty(); }
    // The fault of a head gSOAP failed to read (refuseUnreadHead), which no SOAP message follows.
    // Else the first fault of the message as it arrived, else of the text decrypted from it; each read in
    // the encoding gSOAP reads it in. gSOAP reads what follows an XML declaration naming ISO-8859-...
    // or latin... as Latin-1, wherever the declaration stands, and what follows one naming UTF-8 as
    // UTF-8 again: a message is read as Latin-1 when it opens with the one and holds no other
    // instruction, the decrypted text included; any other as UTF-8. A body the parser does not read
    // has no fault.
    // Then, of a message without such a fault, a second Body of the Envelope: an element Body in the
    // SOAP 1.1 or 1.2 envelope namespace (the one gSOAP takes for its SOAP-ENV, under whatever
    // prefix), wherever it stands (in the Header, inside the Body, after it). The same pass counts
    // the tags named Body; only a message with two or more is read again, with its namespace
    // declarations, for those that are the Envelope's. The decrypted text is not kept: a tag named
    // Body in it counts as one of the Envelope's, whatever its namespace (an encrypted part holds
    // no Body of its own).
    AnswerTextVerdict judge();
    // After judge(): whether the message, or the text decrypted from it, holds a tag named Fault. A
    // fault without one was raised on the daemon's side (by the WS-Security plug-in, say), not sent
    // by the insurer.
    bool holdsFault() const { return m_holdsFault; }

private:
    // The second Body of the Envelope, if there is one (see judge); arrived: the message's own check.
    AnswerTextVerdict secondBody(const CPassingTextCheck& arrived) const;

    std::string m_text; // bounded by the context's recv_maxlength (kMaxSoapAnswerLength)
    CPassingTextCheck m_filtered;
    // The parser reads what arrives: true until a head says otherwise (an answer without an HTTP
    // head goes to the parser whole).
    bool m_parsed = true;
    bool m_holdsFault = false;
    AnswerTextVerdict m_unreadHead; // the head line gSOAP failed on (refuseUnreadHead)
    CAnswerFraming m_framing;
};
