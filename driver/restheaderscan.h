// driver/restheaderscan.h -- RestHeaderScan: follows the bytes of one HTTP request as they arrive,
// finds where its header ends and refuses the header forms that HTTP/1.1 forbids a server to accept.
#pragma once

#include <cstddef>

// gSOAP's header reader mends what it should refuse: it drops the white space between a field
// name and its colon, joins a line that starts with a blank or tab to the one before (obs-fold),
// and passes over a CR without its LF or a NUL. A request that relies on any of these reads
// differently here and in a proxy in front of us, so it is refused before gSOAP sees it. The
// body, after the empty line that ends the header, is not looked at. One per request.
class RestHeaderScan {
public:
    enum class State {
        header,    // the header is still arriving and holds nothing refused so far
        complete,  // the empty line that ends the header arrived; the header is acceptable
        malformed, // the header holds a refused form; nothing more is looked at
    };

    // Scans the next length bytes of the request; the state after them.
    State feed(const char* bytes, size_t length);
    State state() const { return m_state; }

private:
    void take(char c);

    State m_state = State::header;
    int m_lines = 0;         // non-empty lines completed, the request line included
    bool m_lineStart = true; // the next byte begins a line
    bool m_inName = false;   // inside a field name, before its colon
    bool m_afterCR = false;  // the last byte was a CR; only an LF may follow
};
