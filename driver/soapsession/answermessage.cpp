// driver/soapsession/answermessage.cpp -- the NUL check of an insurer's SOAP message, whole or passing.
#include "driver/soapsession/answermessage.h"

namespace {

// The characters gSOAP reads after a reference's '&' at most, its ';' not counted.
constexpr size_t kReferenceWindow = 7;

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

// A scan of the references of a piece of text.
struct ReferenceScan {
    bool nul = false;                         // one reads as 0
    size_t cutShort = std::string_view::npos; // the '&' of the first one the text's end cuts short
};

// The references of text whose '&' stands before `before`, up to the first that reads as 0 or that
// the text's end cuts short: neither its seven characters nor its ';' are there (nor, then, for any
// later one).
ReferenceScan scanReferences(std::string_view text, size_t before = std::string_view::npos)
{
    ReferenceScan scan;
    for (size_t at = text.find('&'); at < before && at != std::string_view::npos; at = text.find('&', at + 1)) {
        const std::string_view window = text.substr(at + 1, kReferenceWindow);
        const size_t end = window.find(';');
        if (end == std::string_view::npos && window.size() < kReferenceWindow) {
            scan.cutShort = at;
            break;
        }
        if (readsAsZero(window.substr(0, end))) {
            scan.nul = true;
            break;
        }
    }
    return scan;
}

} // namespace

void CPassingTextCheck::add(std::string_view piece)
{
    if (m_nul) return;
    if (piece.find('\0') != std::string_view::npos) {
        m_nul = true;
        return;
    }
    const size_t held = m_open.size();
    m_open.append(piece.substr(0, kReferenceWindow));
    // A short piece joins what is held whole: it is all the text there is to judge.
    if (piece.size() <= kReferenceWindow) {
        judge(m_open);
        return;
    }
    // Seven characters of the piece follow each reference held: all are whole now.
    m_nul = scanReferences(m_open, held).nul;
    if (!m_nul) judge(piece);
}

void CPassingTextCheck::judge(std::string_view text)
{
    const ReferenceScan scan = scanReferences(text);
    m_nul = scan.nul;
    // A new string first: text may be m_open itself.
    m_open = std::string(scan.cutShort == std::string_view::npos ? std::string_view() : text.substr(scan.cutShort));
}

bool holdsNulCharacter(std::string_view message)
{
    if (message.find('\0') != std::string_view::npos) return true;
    for (size_t at = message.find('&'); at != std::string_view::npos; at = message.find('&', at + 1)) {
        std::string_view reference = message.substr(at + 1, kReferenceWindow);
        reference = reference.substr(0, reference.find(';'));
        if (readsAsZero(reference)) return true;
    }
    return false;
}
