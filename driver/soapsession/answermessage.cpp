// driver/soapsession/answermessage.cpp -- the judgement of an insurer's SOAP message, whole or passing:
// a NUL in any form, or UTF-8 that is not well-formed, in one pass over its bytes that also counts the
// tags named Body; and the Envelope's Bodies of a message with more than one such tag.
#include "driver/soapsession/answermessage.h"

#include "driver/codepage.h"
#include "relay/string_utils/string_utils.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The characters gSOAP reads after a reference's '&' at most, its ';' not counted.
constexpr size_t kReferenceWindow = 7;
// The characters of an instruction's content gSOAP looks at for an encoding.
constexpr size_t kInstructionWindow = 63;

bool isDigit(char c, bool hexadecimal)
{
    const char lower = static_cast<char>(c | 0x20);
    return (c >= '0' && c <= '9') || (hexadecimal && lower >= 'a' && lower <= 'f');
}

// reference: what follows an '&' up to its ';' or the window's end. Only a numeric one ('#') has a
// number; it reads as 0 when the digits that start its number are all zeros, or there are none.
bool readsAsZero(std::string_view reference)
{
    if (reference.empty() || reference.front() != '#') return false;
    const bool hexadecimal = reference.size() > 1 && (reference[1] == 'x' || reference[1] == 'X');
    for (const char c : reference.substr(hexadecimal ? 2 : 1)) {
        if (!isDigit(c, hexadecimal)) break;
        if (c != '0') return false;
    }
    return true;
}

// gSOAP's blanks: what it skips between '<' and '?', and reads as a space inside an instruction.
bool isBlank(unsigned char c)
{
    return c <= 0x20;
}

// Bytes that need no look: ASCII but the NUL, '&' (a reference), '?' (an instruction) and '<' (a tag).
bool isPlain(unsigned char c)
{
    return c < 0x80 && c != '\0' && c != '&' && c != '?' && c != '<';
}

constexpr uint64_t kEachByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Non-zero when one of the word's bytes is zero.
uint64_t zeroByteIn(uint64_t word)
{
    return (word - kEachByte) & ~word & kHighBits;
}

bool plainWord(uint64_t word)
{
    return ((word & kHighBits) | zeroByteIn(word) | zeroByteIn(word ^ (kEachByte * '&')) |
            zeroByteIn(word ^ (kEachByte * '?')) | zeroByteIn(word ^ (kEachByte * '<'))) == 0;
}

// The first byte from `at` on that is not plain, eight at a time while there are eight; size when none.
size_t plainUpTo(const unsigned char* bytes, size_t size, size_t at)
{
    for (; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        if (!plainWord(word)) break;
    }
    while (at < size && isPlain(bytes[at])) ++at;
    return at;
}

// The reference whose '&' is text[at], as gSOAP reads it from what the text holds.
struct Reference {
    bool cutShort; // the text's end comes before its seven characters and its ';'
    bool zero;     // it reads as 0 (judged on what there is when cut short)
};

Reference referenceAt(std::string_view text, size_t at)
{
    const std::string_view window = text.substr(at + 1, kReferenceWindow);
    const size_t end = window.find(';');
    return {end == std::string_view::npos && window.size() < kReferenceWindow, readsAsZero(window.substr(0, end))};
}

// The first reference of text (from the '&' of one the text's end cut short) that reads as 0, judged on
// what there is; fault None when none does.
AnswerTextVerdict heldReferenceNul(std::string_view text, size_t offset)
{
    for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1))
        if (referenceAt(text, at).zero) return {AnswerTextFault::Nul, offset + at, false};
    return {};
}

size_t skipBlanks(std::string_view text, size_t at)
{
    while (at < text.size() && isBlank(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

// Whether the message opens (after a UTF-8 byte-order mark and blanks, if any) with an instruction
// that gSOAP takes for a declaration of Latin-1: the first 63 characters of its content, up to its
// first '?' and with blanks read as spaces, begin "xml " and hold " encoding=", and what follows that
// and one more character begins "iso-8859-" or "latin" (letters in any case). gSOAP may take more
// spellings for it; a message it reads as Latin-1 that this does not is judged as UTF-8.
bool opensWithLatin1Declaration(std::string_view message)
{
    size_t at = skipBlanks(message, message.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
    if (at >= message.size() || message[at] != '<') return false;
    at = skipBlanks(message, at + 1);
    if (at >= message.size() || message[at] != '?') return false;
    std::string_view content = message.substr(at + 1, kInstructionWindow);
    content = content.substr(0, content.find('?'));
    char read[kInstructionWindow];
    for (size_t i = 0; i < content.size(); ++i)
        read[i] = isBlank(static_cast<unsigned char>(content[i])) ? ' ' : content[i];
    const std::string_view instruction(read, content.size());
    if (instruction.substr(0, 4) != "xml ") return false;
    const size_t name = instruction.find(" encoding=");
    constexpr size_t kToValue = sizeof(" encoding=") - 1 + 1; // and the quote, whatever it is
    if (name == std::string_view::npos || name + kToValue > instruction.size()) return false;
    const std::string value = lower(std::string(instruction.substr(name + kToValue)));
    return value.rfind("iso-8859-", 0) == 0 || value.rfind("latin", 0) == 0;
}

const char* faultText(AnswerTextFault fault)
{
    switch (fault) {
    case AnswerTextFault::Overlong:
        return "an overlong form";
    case AnswerTextFault::Surrogate:
        return "a surrogate";
    case AnswerTextFault::AboveUnicode:
        return "a character above U+10FFFF";
    case AnswerTextFault::NeverUtf8:
        return "a byte UTF-8 never holds";
    case AnswerTextFault::CutShort:
        return "a lead byte without all of its continuation bytes";
    case AnswerTextFault::LoneContinuation:
        return "a continuation byte without its lead byte";
    case AnswerTextFault::None:
    case AnswerTextFault::Nul:
    case AnswerTextFault::SecondBody:
    case AnswerTextFault::LongStatusLine:
    case AnswerTextFault::LongHeadLine:
        break;
    }
    return "";
}

// What ends a tag's name for gSOAP.
bool endsName(unsigned char c)
{
    return isBlank(c) || c == '/' || c == '>' || c == '<';
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether text matches pattern as gSOAP matches a namespace with a pattern of its table: letters in any
// case, '-' for any one character, and one '*' (at most) for any run of characters.
bool matchesPattern(std::string_view text, std::string_view pattern)
{
    const size_t star = pattern.find('*');
    const std::string_view head = pattern.substr(0, star);
    const std::string_view tail = star == std::string_view::npos ? std::string_view() : pattern.substr(star + 1);
    if (star == std::string_view::npos ? text.size() != head.size() : text.size() < head.size() + tail.size())
        return false;
    const auto same = [](std::string_view part, std::string_view with) {
        for (size_t i = 0; i < with.size(); ++i)
            if (with[i] != '-' && lowerAscii(part[i]) != lowerAscii(with[i])) return false;
        return true;
    };
    return same(text.substr(0, head.size()), head) && same(text.substr(text.size() - tail.size()), tail);
}

// The namespaces gSOAP reads as its SOAP-ENV: SOAP 1.1's, and SOAP 1.2's by the pattern of its table.
bool isSoapEnvelopeNamespace(std::string_view uri)
{
    return matchesPattern(uri, "http://schemas.xmlsoap.org/soap/envelope/") ||
           matchesPattern(uri, "http://www.w3.org/*/soap-envelope");
}

// An attribute's value as the parser reads it: character references and the five predefined entities
// replaced (a namespace may be spelled with them); anything else as it stands.
std::string attributeValue(std::string_view raw)
{
    static const std::pair<std::string_view, char> kEntities[] = {{"lt", '<'},
                                                                  {"gt", '>'},
                                                                  {"amp", '&'},
                                                                  {"quot", '"'},
                                                                  {"apos", '\''}};
    std::string value;
    for (size_t at = 0; at < raw.size(); ++at) {
        const size_t end = raw[at] == '&' ? raw.find(';', at) : std::string_view::npos;
        if (end == std::string_view::npos) {
            value += raw[at];
            continue;
        }
        const std::string_view name = raw.substr(at + 1, end - at - 1);
        bool known = false;
        if (!name.empty() && name.front() == '#') {
            const bool hexadecimal = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            unsigned long code = 0;
            for (const char c : name.substr(hexadecimal ? 2 : 1)) {
                if (!isDigit(c, hexadecimal) || code > 0x10FFFF) break;
                code = code * (hexadecimal ? 16 : 10) +
                       static_cast<unsigned long>(c <= '9' ? c - '0' : lowerAscii(c) - 'a' + 10);
            }
            appendUtf8(value, static_cast<char32_t>(code));
            known = true;
        }
        for (const auto& [entity, character] : kEntities)
            if (!known && name == entity) {
                value += character;
                known = true;
            }
        if (!known) {
            value += raw[at];
            continue;
        }
        at = end;
    }
    return value;
}

// The namespace declarations in scope while a message is read: each open element's, innermost last.
class NamespaceScopes {
public:
    void open() { m_marks.push_back(m_bindings.size()); }
    void declare(std::string prefix, std::string uri) { m_bindings.emplace_back(std::move(prefix), std::move(uri)); }
    void close()
    {
        if (m_marks.empty()) return;
        m_bindings.resize(m_marks.back());
        m_marks.pop_back();
    }
    // The namespace prefix ("" the default one) stands for; null when none is declared.
    const std::string* find(std::string_view prefix) const
    {
        for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
            if (it->first == prefix) return &it->second;
        return nullptr;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_bindings;
    std::vector<size_t> m_marks;
};

// The Bodies of the Envelope a message holds, and where the second one starts.
struct EnvelopeBodies {
    size_t count = 0;
    size_t secondAt = 0;
};

// What follows a start tag's name (from `at`): its attributes, up to and past the tag's end. Namespace
// declarations go into scopes; empty tells an empty-element tag. Read leniently, as a parser that
// takes more than XML allows would: a value without quotes ends at a blank or the tag's end.
size_t readAttributes(std::string_view xml, size_t at, NamespaceScopes& scopes, bool& empty)
{
    empty = false;
    for (;;) {
        at = skipBlanks(xml, at);
        if (at >= xml.size()) return at;
        if (xml[at] == '>') return at + 1;
        if (xml[at] == '/') {
            empty = at + 1 < xml.size() && xml[at + 1] == '>';
            if (empty) return at + 2;
            ++at;
            continue;
        }
        const size_t nameAt = at;
        while (at < xml.size() && !endsName(static_cast<unsigned char>(xml[at])) && xml[at] != '=') ++at;
        if (at == nameAt && xml[at] != '=') return at; // a '<': the tag ends before it
        const std::string_view name = xml.substr(nameAt, at - nameAt);
        at = skipBlanks(xml, at);
        if (at >= xml.size() || xml[at] != '=') continue;
        at = skipBlanks(xml, at + 1);
        if (at >= xml.size()) return at;
        size_t end = 0;
        std::string_view raw;
        if (xml[at] == '"' || xml[at] == '\'') {
            end = xml.find(xml[at], at + 1);
            if (end == std::string_view::npos) return xml.size();
            raw = xml.substr(at + 1, end - at - 1);
            ++end;
        } else {
            end = at;
            while (end < xml.size() && !isBlank(static_cast<unsigned char>(xml[end])) && xml[end] != '>') ++end;
            raw = xml.substr(at, end - at);
        }
        if (name == "xmlns")
            scopes.declare("", attributeValue(raw));
        else if (name.substr(0, 6) == "xmlns:")
            scopes.declare(std::string(name.substr(6)), attributeValue(raw));
        at = end;
    }
}

// Where what opens with xml[at] ("<!--", "<![CDATA[", "<!DOCTYPE ...", "<?") ends, past its end;
// npos when it is not such a thing.
size_t skipMarkup(std::string_view xml, size_t at)
{
    const auto past = [&](std::string_view end, size_t from) {
        const size_t found = xml.find(end, from);
        return found == std::string_view::npos ? xml.size() : found + end.size();
    };
    if (xml.substr(at, 3) == "!--") return past("-->", at + 3);
    if (xml.substr(at, 8) == "![CDATA[") return past("]]>", at + 8);
    if (xml[at] == '?') return past("?>", at + 1);
    if (xml[at] != '!') return std::string_view::npos;
    const size_t end = xml.find_first_of("[>", at);
    if (end == std::string_view::npos) return xml.size();
    return xml[end] == '>' ? end + 1 : past(">", past("]", end));
}

// The Bodies of the Envelope in xml: elements whose local name is Body in a SOAP envelope namespace,
// resolved through the namespace declarations in scope as gSOAP resolves them (an undeclared
// prefix is no namespace). Comments, CDATA sections, instructions and the document type hold none.
EnvelopeBodies envelopeBodies(std::string_view xml)
{
    EnvelopeBodies bodies;
    NamespaceScopes scopes;
    for (size_t lt = xml.find('<'); lt != std::string_view::npos; lt = xml.find('<', lt + 1)) {
        const size_t at = skipBlanks(xml, lt + 1);
        if (at >= xml.size()) break;
        const size_t skipped = skipMarkup(xml, at);
        if (skipped != std::string_view::npos) {
            lt = skipped - 1;
            continue;
        }
        if (xml[at] == '/') {
            scopes.close();
            continue;
        }
        size_t nameEnd = at;
        while (nameEnd < xml.size() && !endsName(static_cast<unsigned char>(xml[nameEnd]))) ++nameEnd;
        const std::string_view name = xml.substr(at, nameEnd - at);
        scopes.open();
        bool empty = false;
        const size_t tagEnd = readAttributes(xml, nameEnd, scopes, empty);
        const size_t colon = name.find(':');
        const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        const std::string* uri = local == "Body" ? scopes.find(prefix) : nullptr;
        if (uri != nullptr && isSoapEnvelopeNamespace(*uri) && ++bodies.count == 2) {
            bodies.secondAt = lt;
            return bodies;
        }
        if (empty) scopes.close();
        lt = tagEnd - 1;
    }
    return bodies;
}

} // namespace

std::string refusalReason(const AnswerTextVerdict& verdict)
{
    if (verdict.fault == AnswerTextFault::Nul) return "the insurer's SOAP message holds a NUL character";
    if (verdict.fault == AnswerTextFault::SecondBody) return "the Envelope holds more than one Body";
    if (verdict.fault == AnswerTextFault::LongStatusLine)
        return stringfmt("its HTTP status line is longer than the %zu bytes gSOAP reads", verdict.lineLimit);
    if (verdict.fault == AnswerTextFault::LongHeadLine)
        return stringfmt("its HTTP head holds a line longer than the %zu bytes gSOAP reads", verdict.lineLimit);
    return std::string("the insurer's SOAP message is not well-formed UTF-8: ") + faultText(verdict.fault) +
           stringfmt(" at offset %zu (0x%zX)", verdict.offset, verdict.offset) +
           (verdict.decrypted ? " of the text decrypted from it" : "");
}

void CPassingTextCheck::add(std::string_view piece)
{
    if (m_nul.fault != AnswerTextFault::None) return; // nothing after a NUL changes the verdict
    size_t heldFrom = completeHeldReferences(piece);
    if (m_nul.fault != AnswerTextFault::None) return;
    if (m_tag != TagScan::None) scanTagName(piece, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    for (size_t at = 0; at < piece.size(); ++at) {
        if (m_wanted == 0) {
            at = plainUpTo(bytes, piece.size(), at);
            if (at == piece.size()) break;
        }
        const unsigned char byte = bytes[at];
        if (byte >= 0x80) {
            if (m_illFormed.fault == AnswerTextFault::None) judgeByte(byte, m_offset + at);
            continue;
        }
        if (m_wanted != 0) illFormed(AnswerTextFault::CutShort, m_leadAt);
        if (byte == '\0') {
            m_nul = {AnswerTextFault::Nul, m_offset + at, false};
            return;
        }
        if (byte == '&' && at < heldFrom) {
            if (!judgeReference(piece, at, heldFrom)) return;
        } else if (byte == '?') {
            countInstruction(piece, at);
        } else if (byte == '<') {
            m_tag = TagScan::AfterLt;
            m_tagAt = m_offset + at;
            m_prefixRead = false;
            m_localSize = 0;
            scanTagName(piece, at + 1);
        }
    }
    size_t last = piece.size();
    while (last > 0 && isBlank(bytes[last - 1])) --last;
    if (last > 0) m_afterLt = bytes[last - 1] == '<';
    m_offset += piece.size();
}

AnswerTextVerdict CPassingTextCheck::verdict(bool utf8) const
{
    const AnswerTextVerdict nul = m_nul.fault != AnswerTextFault::None ? m_nul : heldReferenceNul(m_open, m_openAt);
    if (!utf8) return nul;
    AnswerTextVerdict illFormed = m_illFormed;
    if (illFormed.fault == AnswerTextFault::None && m_wanted != 0)
        illFormed = {AnswerTextFault::CutShort, m_leadAt, false};
    if (illFormed.fault == AnswerTextFault::None) return nul;
    return nul.fault != AnswerTextFault::None && nul.offset < illFormed.offset ? nul : illFormed;
}

// RFC 3629's table of well-formed sequences: the lead byte says how many continuation bytes follow
// and, for some, a narrower range of the first.
void CPassingTextCheck::judgeByte(unsigned char byte, size_t offset)
{
    if (m_wanted != 0) {
        judgeContinuation(byte);
        return;
    }
    const auto expect = [&](unsigned wanted, unsigned char low, unsigned char high, AnswerTextFault outOfRange) {
        m_wanted = wanted;
        m_low = low;
        m_high = high;
        m_outOfRange = outOfRange;
        m_leadAt = offset;
    };
    if (byte < 0xC0)
        illFormed(AnswerTextFault::LoneContinuation, offset);
    else if (byte < 0xC2)
        illFormed(AnswerTextFault::Overlong, offset);
    else if (byte < 0xE0)
        expect(1, 0x80, 0xBF, AnswerTextFault::CutShort);
    else if (byte == 0xE0)
        expect(2, 0xA0, 0xBF, AnswerTextFault::Overlong);
    else if (byte == 0xED)
        expect(2, 0x80, 0x9F, AnswerTextFault::Surrogate);
    else if (byte < 0xF0)
        expect(2, 0x80, 0xBF, AnswerTextFault::CutShort);
    else if (byte == 0xF0)
        expect(3, 0x90, 0xBF, AnswerTextFault::Overlong);
    else if (byte < 0xF4)
        expect(3, 0x80, 0xBF, AnswerTextFault::CutShort);
    else if (byte == 0xF4)
        expect(3, 0x80, 0x8F, AnswerTextFault::AboveUnicode);
    else
        illFormed(AnswerTextFault::NeverUtf8, offset);
}

void CPassingTextCheck::judgeContinuation(unsigned char byte)
{
    if (byte >= m_low && byte <= m_high) {
        --m_wanted;
        m_low = 0x80;
        m_high = 0xBF;
        return;
    }
    illFormed(byte <= 0xBF ? m_outOfRange : AnswerTextFault::CutShort, m_leadAt);
}

void CPassingTextCheck::illFormed(AnswerTextFault fault, size_t offset)
{
    if (m_illFormed.fault == AnswerTextFault::None) m_illFormed = {fault, offset, false};
    m_wanted = 0;
}

bool CPassingTextCheck::judgeReference(std::string_view piece, size_t at, size_t& heldFrom)
{
    const Reference reference = referenceAt(piece, at);
    if (reference.cutShort) {
        m_open.assign(piece.substr(at));
        m_openAt = m_offset + at;
        heldFrom = at;
        return true;
    }
    if (!reference.zero) return true;
    m_nul = {AnswerTextFault::Nul, m_offset + at, false};
    return false;
}

size_t CPassingTextCheck::completeHeldReferences(std::string_view piece)
{
    if (m_open.empty()) return std::string_view::npos;
    const size_t held = m_open.size();
    m_open.append(piece.substr(0, kReferenceWindow));
    for (size_t at = m_open.find('&'); at < held; at = m_open.find('&', at + 1)) {
        const Reference reference = referenceAt(m_open, at);
        if (reference.cutShort) {
            // The piece is shorter than the window, and held whole with the reference it leaves open.
            m_open.erase(0, at);
            m_openAt += at;
            return 0;
        }
        if (reference.zero) {
            m_nul = {AnswerTextFault::Nul, m_openAt + at, false};
            return std::string_view::npos;
        }
    }
    m_open.clear();
    return std::string_view::npos;
}

// The name's blanks and bytes are looked at again by the judgement's own pass. Its local name is read
// no further than tells it from Body and Fault.
void CPassingTextCheck::scanTagName(std::string_view piece, size_t from)
{
    size_t at = from;
    if (m_tag == TagScan::AfterLt) {
        at = skipBlanks(piece, at);
        if (at == piece.size()) return;
        if (piece[at] == '/' || piece[at] == '!' || piece[at] == '?') { // an end tag, a comment, an instruction
            m_tag = TagScan::None;
            return;
        }
        m_tag = TagScan::InName;
    }
    for (; at < piece.size(); ++at) {
        const auto c = static_cast<unsigned char>(piece[at]);
        if (endsName(c)) {
            tagNameEnded();
            return;
        }
        if (c == ':' && !m_prefixRead) {
            m_prefixRead = true;
            m_localSize = 0;
        } else if (m_localSize < kLocalNameKept) {
            m_localName[m_localSize++] = static_cast<char>(c);
        } else if (m_prefixRead) { // neither, whatever follows
            m_tag = TagScan::None;
            return;
        } else {
            m_localSize = kLocalNameKept + 1; // unless a prefix ends further on
        }
    }
}

void CPassingTextCheck::tagNameEnded()
{
    m_tag = TagScan::None;
    const std::string_view local(m_localName, m_localSize <= kLocalNameKept ? m_localSize : 0);
    if (local == "Fault") m_faultTag = true;
    if (local != "Body") return;
    if (m_bodyTags < kBodyTagsKept) m_bodyTagAt[m_bodyTags] = m_tagAt;
    ++m_bodyTags;
}

void CPassingTextCheck::countInstruction(std::string_view piece, size_t at)
{
    while (at > 0 && isBlank(static_cast<unsigned char>(piece[at - 1]))) --at;
    if (at > 0 ? piece[at - 1] == '<' : m_afterLt) ++m_instructions;
}

bool CAnswerMessage::refuseUnreadHead(size_t unread, size_t statusLineBuffer, size_t headerLineBuffer)
{
    // Until a head is read, every byte that arrived is kept: the head, and what came with it.
    if (!m_parsed || unread > m_text.size()) return false;
    const OverlongHeadLine line = findOverlongHeadLine(m_text, statusLineBuffer, headerLineBuffer);
    // The parser failed there, not earlier (a header hook's refusal) nor on anything else.
    if (!line.found || line.readTo != m_text.size() - unread) return false;
    m_unreadHead.fault = line.statusLine ? AnswerTextFault::LongStatusLine : AnswerTextFault::LongHeadLine;
    m_unreadHead.offset = line.offset;
    m_unreadHead.lineLimit = line.limit;
    m_parsed = false;
    return true;
}

AnswerTextVerdict CAnswerMessage::judge()
{
    m_holdsFault = false;
    if (m_unreadHead.fault != AnswerTextFault::None) return m_unreadHead;
    if (!m_parsed) return {};
    CPassingTextCheck arrived;
    arrived.add(m_text);
    m_holdsFault = arrived.faultTag() || m_filtered.faultTag();
    const bool latin1 = opensWithLatin1Declaration(m_text) && arrived.instructions() == 1 &&
                        m_filtered.instructions() == 0;
    AnswerTextVerdict verdict = arrived.verdict(!latin1);
    if (verdict.fault != AnswerTextFault::None) return verdict;
    verdict = m_filtered.verdict(!latin1);
    verdict.decrypted = true;
    if (verdict.fault != AnswerTextFault::None) return verdict;
    return secondBody(arrived);
}

AnswerTextVerdict CAnswerMessage::secondBody(const CPassingTextCheck& arrived) const
{
    const size_t decryptedTags = m_filtered.bodyTags();
    if (arrived.bodyTags() + decryptedTags < 2) return {};
    const EnvelopeBodies bodies = envelopeBodies(m_text);
    if (bodies.count >= 2) return {AnswerTextFault::SecondBody, bodies.secondAt, false};
    // Counted with the message's own Body, if it has one, the decrypted text's first tag named Body
    // is the second Body; without one, its second tag is.
    const size_t second = bodies.count == 0 ? 1 : 0;
    if (decryptedTags <= second) return {};
    return {AnswerTextFault::SecondBody, m_filtered.bodyTagAt(second), true};
}
