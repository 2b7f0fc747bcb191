// relay/msgpart/bufstream.cpp -- CBufStream: whole-text operations over a string stream.
#include "relay/msgpart/bufstream.h"

CBufStream::CBufStream() : std::stringstream(std::ios::in | std::ios::out) {}

CBufStream::~CBufStream() = default;

void CBufStream::erase()
{
    replaceText(std::string());
}

unsigned long CBufStream::length() const
{
    return static_cast<unsigned long>(str().size());
}

std::string CBufStream::substr(int pos, int len) const
{
    const std::string text = str();
    if (pos < 0 || len < 0 || static_cast<size_t>(pos) > text.size()) return std::string();
    return text.substr(static_cast<size_t>(pos), static_cast<size_t>(len));
}

std::string CBufStream::append(const std::string& text)
{
    replaceText(str() + text);
    return str();
}

void CBufStream::replaceText(const std::string& text)
{
    str(text); // a stringbuf opened for in|out puts both positions at the start of the new text
    clear();
}
