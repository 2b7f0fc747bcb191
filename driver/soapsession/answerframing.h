// driver/soapsession/answerframing.h -- the HTTP framing of an insurer's answer as it arrives: the lines
// of its head as gSOAP's line reader takes them (findOverlongHeadLine), and CAnswerFraming, its body
// against the end its head announces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where gSOAP's reading of an HTTP head gives up on a line longer than the buffer it reads the line
// into. gSOAP keeps at most a buffer's size less one of a line's bytes other than CR and LF; a line
// folded onto the next (an LF followed by a blank or a tab) counts as one. Once the buffer is full,
// the next byte must be the line's LF: the CR of a CR LF counts against the limit, a lone LF does
// not. gSOAP then fails the head, having read that next byte.
struct OverlongHeadLine {
    bool found = false;
    bool statusLine = false; // the line is a head's status line, else a header line
    size_t offset = 0;       // of the line's first byte
    size_t limit = 0;        // the most bytes of such a line gSOAP reads: its buffer's size less one
    size_t readTo = 0;       // how many bytes gSOAP has read when it gives up: up to the one it fails on
};

// The first line of the head(s) at the start of bytes that gSOAP cannot read, given the sizes of its
// buffers for a status line and for a header line; found false when every line read whole (or cut
// short by the end of bytes) fits. A head under status 100 is followed by another, as gSOAP reads them.
OverlongHeadLine findOverlongHeadLine(std::string_view bytes, size_t statusLineBuffer, size_t headerLineBuffer);

// How the body of an answer is framed, as gSOAP took its head.
struct AnswerBodyFraming {
    unsigned long long length = 0; // the Content-Length gSOAP reads up to; 0: none, or an empty body
    bool chunked = false;          // the body comes in chunks, up to a last chunk of size 0
};

// The body of the answer of the attempt under way against the end its head announces, counted on the
// bytes as the connection gave them (after TLS; chunked and compressed as they came). Whether the
// connection ended (rather than a receive time-out passing, or the attempt ending) is what the
// receive hook says. Owned by the session's answer message and used on its thread.
class CAnswerFraming {
public:
    // gSOAP has read a head announcing framing; first: the body's bytes read along with the head.
    void startBody(const AnswerBodyFraming& framing, std::string_view first);
    // Bytes as the connection gave them; counted once a body has started.
    void arrived(std::string_view bytes);
    // The connection gave no more bytes: it ended, or failed. Of note once a body has started.
    void connectionEnded()
    {
        if (m_started) m_ended = true;
    }
    // Why the body is not whole when the connection ended before the end its head announces: its
    // Content-Length, or its last chunk. Empty when it did not (no body started, the end arrived, the
    // body ends at the connection's end, or the receiving ended for another reason).
    std::string cutShort() const;
    void reset() { *this = CAnswerFraming(); }

private:
    void readChunks(std::string_view bytes);

    // Where the reading of a chunked body stands, as gSOAP reads it: bytes up to a hexadecimal digit
    // skipped (the CR LF after a chunk's data), the size's digits, the rest of its line up to the LF
    // (extensions), the data, then the next size; a size of 0 is the last chunk.
    enum class ChunkScan : unsigned char { BeforeSize, Size, SizeLine, Data, Last };

    bool m_started = false;
    bool m_ended = false;
    AnswerBodyFraming m_framing;
    unsigned long long m_bodyBytes = 0; // as they came, chunk framing included
    ChunkScan m_chunkScan = ChunkScan::BeforeSize;
    unsigned long long m_chunkLeft = 0; // the size being read, then its data still to come
    unsigned long long m_chunkData = 0; // the chunks' data bytes received
};
