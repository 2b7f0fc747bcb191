// relay/msgpart/bufstream.h -- CBufStream: the byte buffer that holds every message, every socket
// transfer and every log dump.
#pragma once

#include <sstream>
#include <string>

// A read/write stream over one growable byte string, with the separate read and write positions of
// a std::stringstream. Replacing the whole text (erase, append, or str(text)) puts both positions
// back at the start of the new text; erase and append also clear the end-of-stream and failure
// state, so that the next read and write start afresh. Owned and used by one thread at a time.
class CBufStream : public std::stringstream {
public:
    CBufStream();
    ~CBufStream() override;
    CBufStream(const CBufStream&) = delete;
    CBufStream& operator=(const CBufStream&) = delete;

    // Replaces the text with the empty text. Message parts override it to clear their error state
    // instead, leaving the text alone.
    virtual void erase();
    // Length of the whole text, wherever the positions stand.
    unsigned long length() const;
    // At most len characters of the whole text from pos. A pos outside the text or a negative len
    // gives the empty text.
    std::string substr(int pos, int len) const;
    // Replaces the text with the old text followed by text and returns the new whole text. Both
    // positions are then at the start: a following write overwrites the beginning, not the end.
    std::string append(const std::string& text);

protected:
    // Puts text in place of the whole text, both positions at its start, the stream state cleared.
    void replaceText(const std::string& text);
};
