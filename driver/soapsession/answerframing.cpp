// driver/soapsession/answerframing.cpp -- an answer's head lines as gSOAP reads them, and its body
// against its Content-Length or its last chunk.
#include "driver/soapsession/answerframing.h"

#include "relay/string_utils/string_utils.h"

#include <algorithm>
#include <climits>

namespace {

// How gSOAP's line reader ends one line of a head.
enum class LineRead {
    Read,       // a line that fits, up to its LF
    Empty,      // an empty line: the head's end
    TooLong,    // the buffer is full and the next byte is not the line's LF
    Unfinished, // the bytes end before the line does
};

// Reads the line at bytes[at] as gSOAP's line reader does into a buffer of `buffer` bytes, moving at
// past what it reads. A CR ends a part of the line and takes the byte after it: the LF, or a byte
// that is dropped, the line going on. After an LF, a blank or a tab folds the next line into this
// one, that byte read again as the next part's first.
LineRead readHeadLine(std::string_view bytes, size_t& at, size_t buffer)
{
    size_t room = buffer; // gSOAP's count: the bytes kept are buffer - room
    char c = '\0';
    for (;;) {
        while (room > 1) {
            if (at == bytes.size()) return LineRead::Unfinished;
            c = bytes[at++];
            if (c == '\r' || c == '\n') break;
            --room;
        }
        if (c != '\n') {
            if (at == bytes.size()) return LineRead::Unfinished;
            c = bytes[at++];
        }
        if (c == '\n') {
            if (room == buffer) return LineRead::Empty;
            if (at == bytes.size()) return LineRead::Unfinished;
            c = bytes[at];
            if (c != ' ' && c != '\t') return LineRead::Read;
        } else if (room <= 1) {
            return LineRead::TooLong;
        }
    }
}

// Whether a status line gives status 100, as gSOAP reads it: the number after the first blank (and
// any blanks more), ended by a blank or the line's end.
bool statusContinue(std::string_view line)
{
    size_t at = line.find(' ');
    if (at == std::string_view::npos) return false;
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return false;
    const size_t end = std::min(line.find_first_not_of("0123456789", at), line.size());
    if (end != line.size() && std::string_view(" \t\r\n").find(line[end]) == std::string_view::npos) return false;
    return line.substr(at, end - at) == "100";
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hexValue(char c)
{
    if (c <= '9') return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

} // namespace

OverlongHeadLine findOverlongHeadLine(std::string_view bytes, size_t statusLineBuffer, size_t headerLineBuffer)
{
    size_t at = 0;
    const auto tooLong = [&](size_t start, bool statusLine, size_t buffer) {
        return OverlongHeadLine{true, statusLine, start, buffer - 1, at};
    };
    for (;;) {
        size_t start = at;
        LineRead read = readHeadLine(bytes, at, statusLineBuffer);
        if (read == LineRead::TooLong) return tooLong(start, true, statusLineBuffer);
        if (read == LineRead::Unfinished) return {};
        const bool another = statusContinue(bytes.substr(start, at - start));
        do {
            start = at;
            read = readHeadLine(bytes, at, headerLineBuffer);
            if (read == LineRead::TooLong) return tooLong(start, false, headerLineBuffer);
            if (read == LineRead::Unfinished) return {};
        } while (read != LineRead::Empty);
        if (!another) return {};
    }
}

void CAnswerFraming::startBody(const AnswerBodyFraming& framing, std::string_view first)
{
    reset();
    m_started = true;
    m_framing = framing;
    arrived(first);
}

void CAnswerFraming::arrived(std::string_view bytes)
{
    if (!m_started) return;
    m_bodyBytes += bytes.size();
    if (m_framing.chunked) readChunks(bytes);
}

void CAnswerFraming::readChunks(std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size() && m_chunkScan != ChunkScan::Last;) {
        const char c = bytes[at];
        switch (m_chunkScan) {
        case ChunkScan::BeforeSize:
            if (isHexDigit(c)) {
                m_chunkScan = ChunkScan::Size;
                m_chunkLeft = 0;
                continue; // the digit is the size's first
            }
            ++at;
            break;
        case ChunkScan::Size:
            if (!isHexDigit(c)) {
                m_chunkScan = ChunkScan::SizeLine;
                continue;
            }
            // A size too large for the count is as good as endless: no answer is that long.
            m_chunkLeft = m_chunkLeft > (ULLONG_MAX >> 4) ? ULLONG_MAX : (m_chunkLeft << 4) | hexValue(c);
            ++at;
            break;
        case ChunkScan::SizeLine:
            ++at;
            if (c == '\n') m_chunkScan = m_chunkLeft == 0 ? ChunkScan::Last : ChunkScan::Data;
            break;
        case ChunkScan::Data: {
            const unsigned long long taken = std::min<unsigned long long>(m_chunkLeft, bytes.size() - at);
            m_chunkLeft -= taken;
            m_chunkData += taken;
            at += static_cast<size_t>(taken);
            if (m_chunkLeft == 0) m_chunkScan = ChunkScan::BeforeSize;
            break;
        }
        case ChunkScan::Last:
            break;
        }
    }
}

std::string CAnswerFraming::cutShort() const
{
    if (!m_started || !m_ended) return "";
    if (m_framing.chunked) {
        if (m_chunkScan == ChunkScan::Last) return "";
        return stringfmt("the connection ended after %llu bytes of chunk data, before its last chunk", m_chunkData);
    }
    if (m_bodyBytes >= m_framing.length) return "";
    return stringfmt("the connection ended after %llu of the %llu bytes its Content-Length announces", m_bodyBytes,
                     m_framing.length);
}
