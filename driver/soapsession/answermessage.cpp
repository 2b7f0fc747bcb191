// driver/soapsession/answermessage.cpp -- the judgement of an insurer's SOAP message, whole or passing:
// a NUL in any form, or UTF-8 that is not well-formed, in one pass over its bytes.
#include "driver/soapsession/answermessage.h"

#include "relay/string_utils/string_utils.h"

#include <cstdint>
#include <cstring>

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

// Bytes that need no look: ASCII but the NUL, '&' (a reference) and '?' (an instruction).
bool isPlain(unsigned char c)
{
    return c < 0x80 && c != '\0' && c != '&' && c != '?';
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
            zeroByteIn(word ^ (kEachByte * '?'))) == 0;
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
        break;
    }
    return "";
}

} // namespace

std::string refusalReason(const AnswerTextVerdict& verdict)
{
    if (verdict.fault == AnswerTextFault::Nul) return "the insurer's SOAP message holds a NUL character";
    return std::string("the insurer's SOAP message is not well-formed UTF-8: ") + faultText(verdict.fault) +
           stringfmt(" at offset %zu (0x%zX)", verdict.offset, verdict.offset) +
           (verdict.decrypted ? " of the text decrypted from it" : "");
}

void CPassingTextCheck::add(std::string_view piece)
{
    if (m_nul.fault != AnswerTextFault::None) return; // nothing after a NUL changes the verdict
    size_t heldFrom = completeHeldReferences(piece);
    if (m_nul.fault != AnswerTextFault::None) return;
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

void CPassingTextCheck::countInstruction(std::string_view piece, size_t at)
{
    while (at > 0 && isBlank(static_cast<unsigned char>(piece[at - 1]))) --at;
    if (at > 0 ? piece[at - 1] == '<' : m_afterLt) ++m_instructions;
}

AnswerTextVerdict CAnswerMessage::judge() const
{
    if (!m_parsed) return {};
    CPassingTextCheck arrived;
    arrived.add(m_text);
    const bool latin1 = opensWithLatin1Declaration(m_text) && arrived.instructions() == 1 &&
                        m_filtered.instructions() == 0;
    AnswerTextVerdict verdict = arrived.verdict(!latin1);
    if (verdict.fault != AnswerTextFault::None) return verdict;
    verdict = m_filtered.verdict(!latin1);
    verdict.decrypted = true;
    return verdict;
}
