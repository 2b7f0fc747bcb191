// driver/restheaderscan.cpp -- the header check of a REST request, byte by byte as it arrives.
#include "driver/restheaderscan.h"

RestHeaderScan::State RestHeaderScan::feed(const char* bytes, size_t length)
{
    for (size_t i = 0; i < length && m_state == State::header; ++i) take(bytes[i]);
    return m_state;
}

void RestHeaderScan::take(char c)
{
    if (m_afterCR && c != '\n') {
        m_state = State::malformed; // a bare CR
        return;
    }
    m_afterCR = false;
    if (c == '\0') {
        m_state = State::malformed;
    } else if (c == '\r') {
        m_afterCR = true;
    } else if (c == '\n') {
        if (!m_lineStart)
            ++m_lines;
        else if (m_lines > 0)
            m_state =
                State::complete; // the empty line after the fields (empty lines before the request line are skipped)
        m_lineStart = true;
        m_inName = false;
    } else if (m_lineStart) {
        m_lineStart = false;
        // A field line that begins with a blank or tab continues the one before: obs-fold.
        if (m_lines > 0 && (c == ' ' || c == '\t')) m_state = State::malformed;
        m_inName = m_lines > 0 && c != ':';
    } else if (m_inName) {
        if (c == ':')
            m_inName = false;
        else if (c == ' ' || c == '\t')
            m_state = State::malformed; // white space in the name or before its colon
    }
}
