// relay/bufsocket/bufsocket.cpp -- CBufSocket: whole-buffer sends, exact and framed receives, and
// the traffic and certificate lines of a connection.
#include "relay/bufsocket/bufsocket.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock; // time-outs are intervals: immune to clock changes

// Counts the bytes from the read position to the end by seeking to the end and back, so the
// position is left where it was; tellg on a stream in a failed state reports -1, which is why the
// callers clear the stream's state first.
std::streamoff remainingBytes(std::istream& in)
{
    const std::streampos pos = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(pos);
    return end - pos;
}

} // namespace

CBufSocket::CBufSocket() : CXSocket(-1) {}

CBufSocket::~CBufSocket() = default;

int CBufSocket::sendBuf(CBufStream& buf, bool sensitive)
{
    if (getError() != 0) return -1;
    // Clearing comes before the rewind because a failbit left by an earlier read would make seekg
    // fail; the whole buffer is sent from its start whatever was read from it before.
    buf.clear();
    buf.seekg(0, std::ios::beg);
    const std::streamoff total = remainingBytes(buf);
    // The count of sent bytes is returned as an int, so a larger buffer is refused before anything
    // goes out.
    if (total > INT_MAX) {
        setError(EMSGSIZE);
        return -1;
    }
    char piece[pieceSize];
    std::streamoff sent = 0;
    // The buffer goes out in pieces of at most pieceSize bytes; for 2500 bytes that is reads of
    // 1024, 1024 and 452.
    while (sent < total) {
        buf.read(piece, std::min<std::streamoff>(pieceSize, total - sent));
        const int n = static_cast<int>(buf.gcount());
        if (n <= 0) break;
        // send may take only part of a piece, so the rest of the piece is offered again until all
        // n bytes are gone or send fails.
        for (int off = 0; off < n;) {
            const int r = send(piece + off, n - off); // 0: interrupted by a signal, try again
            if (r < 0) {
                // Even on failure the read position returns to the start, so the buffer is ready
                // to be sent again whole.
                buf.clear();
                buf.seekg(0, std::ios::beg);
                return -1;
            }
            off += r;
        }
        sent += n;
    }
    buf.clear();
    buf.seekg(0, std::ios::beg);
    // The line is written after the rewind, so it counts the whole buffer.
    if (sent > 0) logSend(buf, sensitive);
    setError(0);
    return static_cast<int>(sent);
}

int CBufSocket::recvSome(unsigned char* area, int size)
{
    int r;
    // recv returns 0 only for an interruption here, so the call is simply repeated; a negative
    // result is passed on unchanged.
    do r = recv(area, size);
    while (r == 0); // interrupted by a signal
    return r;
}

int CBufSocket::recvBuf(CBufStream& buf, unsigned long n, bool sensitive)
{
    // Refused like an oversized send, since n is returned as an int.
    if (n > INT_MAX) {
        setError(EINVAL);
        return -1;
    }
    unsigned char area[pieceSize];
    unsigned long got = 0;
    // Each recv may bring fewer bytes than asked; for n = 3000 the asks are at most 1024, 1024 and
    // 952, repeated until the total is reached.
    while (got < n) {
        const int r = recvSome(area, static_cast<int>(std::min<unsigned long>(pieceSize, n - got)));
        if (r < 0) {
            // The bytes that did arrive stay in buf and are still logged.
            logRecv(buf, sensitive);
            return -1;
        }
        buf.write(reinterpret_cast<const char*>(area), r);
        got += static_cast<unsigned long>(r);
    }
    logRecv(buf, sensitive);
    setError(0);
    return static_cast<int>(n);
}

int CBufSocket::recvPeeked(CBufStream& buf, unsigned char* area, int n)
{
    // The peek has already shown these n bytes waiting, so the loop only guards against recv
    // handing them over in several parts.
    for (int got = 0; got < n;) {
        const int r = recvSome(area + got, n - got);
        if (r < 0) return -1;
        buf.write(reinterpret_cast<const char*>(area + got), r);
        got += r;
    }
    return n;
}

int CBufSocket::recvVarLenBuf(CBufStream& buf, unsigned char* header, int headerLen, unsigned char* trailer,
                              int trailerLen, bool sensitive)
{
    // One deadline covers the whole reply, not each read; it is fixed before anything else is
    // done.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(getReadWriteTimeout());
    if (getError() != 0) return -1;
    // A null pointer or a negative length makes the header or trailer count as absent.
    if (trailer == nullptr || trailerLen < 0) trailerLen = 0;
    if (header == nullptr || headerLen < 0) headerLen = 0;

    unsigned char area[pieceSize];
    long received = 0;
    int last = 1; // without a header the first pass runs as if something had arrived
    bool readMade = false;

    if (headerLen > 0) {
        // A header longer than the receive area is checked as far as the area reaches.
        const int checked = std::min(headerLen, pieceSize);
        last = recvSome(area, checked); // recv zeroes the unused rest, so a short read differs
        // If this first read fails, last stays negative, the loop below never runs and nothing is
        // received, so the call returns -1.
        if (last > 0) {
            buf.write(reinterpret_cast<const char*>(area), last);
            received += last;
            readMade = true;
            if (std::memcmp(area, header, static_cast<size_t>(checked)) != 0) {
                logRecv(buf, sensitive);
                setError(XSOCK_UNEXPECTED_INPUT);
                return -1;
            }
        }
    }

    // The match counter lasts across passes, so a trailer split between two arrivals is found.
    // A mismatching byte restarts it at 0 without being compared with the trailer's first byte.
    int matched = 0;
    bool trailerSeen = false;
    while (!trailerSeen && last > 0) {
        if (trailerLen > 0) {
            // Peeking leaves the bytes on the connection; only the bytes up to the end of the
            // trailer are then taken. With the trailer "\r\n" and "AB\r\nCD" waiting, the match
            // completes at index 3, take is 4, and "CD" stays for the next receive.
            const int peeked = peek(area, pieceSize, 0);
            if (peeked < 0) {
                last = -1;
            } else if (peeked == 0) {
                last = 1; // nothing yet: poll on until the deadline
            } else {
                int take = peeked;
                for (int i = 0; i < peeked; ++i) {
                    if (area[i] != trailer[matched]) {
                        matched = 0;
                    } else if (++matched == trailerLen) {
                        trailerSeen = true;
                        take = i + 1;
                        break;
                    }
                }
                last = recvPeeked(buf, area, take);
                if (last > 0) received += last;
            }
        } else {
            // Without a trailer only the first read blocks; later passes take only what is already
            // waiting.
            if (readMade && peek(nullptr, 0, 0) == 0) break; // the reply is what has come so far
            last = recvSome(area, pieceSize);
            if (last > 0) {
                buf.write(reinterpret_cast<const char*>(area), last);
                received += last;
                readMade = true;
            }
        }
        // The deadline is checked after every pass, including the passes that only polled an empty
        // connection.
        if (!trailerSeen && last > 0 && Clock::now() >= deadline) {
            setError(XSOCK_READ_TIMEOUT);
            last = -1;
        }
        // Yielding keeps the polling loop from holding the processor while it waits for bytes.
        std::this_thread::yield();
    }

    if (received > 0) logRecv(buf, sensitive);
    // With a trailer the reply is complete only once the trailer is found. Without one, any
    // received byte is enough. If the first read fails with nothing received, the result is -1.
    const bool complete = trailerLen > 0 ? trailerSeen : (received > 0 || last >= 0);
    if (!complete) return -1;
    setError(0);
    return static_cast<int>(received);
}

void CBufSocket::logSend(CBufStream& buf, bool sensitive)
{
    logTraffic("Transmitted", "to", buf, sensitive);
}

void CBufSocket::logRecv(CBufStream& buf, bool sensitive)
{
    logTraffic("Received", "from", buf, sensitive);
}

void CBufSocket::logTraffic(const char* verb, const char* preposition, CBufStream& buf, bool sensitive)
{
    if (m_log == nullptr) return;
    buf.clear(); // a read that ran past the end must not hide the count or the dump
    const long count = static_cast<long>(remainingBytes(buf));
    const std::string line = std::string(verb) + " " + std::to_string(count) + " bytes " + preposition + " " +
                             getPeerName();
    // Below level 5 the line goes out at info level without the bytes.
    if (m_log->getLevel() < 5) {
        writeLine(logInfo, line, nullptr);
    } else if (sensitive) {
        // The masked stream has exactly count '*' characters, so the dump keeps the true length
        // but none of the content.
        std::istringstream masked(std::string(static_cast<size_t>(count), '*'));
        writeLine(logDebug, line, &masked);
    } else {
        writeLine(logDebug, line, &buf);
    }
}

void CBufSocket::writeLine(logLevel level, const std::string& text, std::istream* dump)
{
    if (m_log != nullptr) m_log->write(level, text, dump, m_sessionId);
}

int CBufSocket::sslLogNegotiatedProtocol()
{
    // Without TLS nothing is logged and 0 is still returned.
    if (!sslIsEnabled()) return 0;
    const std::string name = sslGetNegotiatedProtoVersionName();
    writeLine(logDebug, name.empty() ? "Unknown negotiated SSL/TLS protocol." : "Negotiated SSL/TLS protocol: " + name,
              nullptr);
    return 0;
}

int CBufSocket::sslLogPeerCertificateInfo(const char* const* fields)
{
    if (!sslIsEnabled()) return 0;
    X509* cert = sslGetPeerCertificate(0);
    if (cert == nullptr) {
        writeLine(logDebug, "No peer certificate available.", nullptr);
        return 0;
    }
    // The certificate taken here is released at the end, after all its lines are written.
    writeLine(logDebug, "Peer certificate:", nullptr);
    const std::string subject = sslGetX509SubjectInfo(cert);
    if (fields != nullptr) {
        std::string line = " ";
        // The list is walked up to its null entry; {"CN", "O", nullptr} gives one line "
        // /CN=value/O=value".
        for (const char* const* field = fields; *field != nullptr; ++field)
            line += std::string("/") + *field + "=" + sslGetX509NameField(subject, *field);
        writeLine(logDebug, line, nullptr);
        writeLine(logDebug, " Valid: " + sslGetX509ValidFrom(cert) + " to " + sslGetX509ValidTo(cert), nullptr);
    } else {
        writeLine(logDebug, " " + subject, nullptr);
    }
    sslFreeCertificate(cert);
    return 0;
}
