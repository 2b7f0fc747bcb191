// driver/soapsession/vivaztrafficmask.cpp -- password masking of the traffic log.
#include "driver/soapsession/vivaztrafficmask.h"

#include <cctype>
#include <cstring>

bool xmlLocalNameIs(const char* name, const char* local)
{
    if (name == nullptr) return false;
    const char* colon = std::strrchr(name, ':');
    return std::strcmp(colon != nullptr ? colon + 1 : name, local) == 0;
}

namespace {

// --- password masking for traffic logs ----------------------------------------------------------------
// Text of <...:Password> elements and values of Authorization / Proxy-Authorization header lines are
// replaced by '*'. A stream comes in chunks: a value cut by a chunk end is still masked in the next
// chunk (mode), and a tag or header name cut by it is found again through the carried tail.
using MaskMode = CVivazTrafficMask::Mode;

bool iequalAt(const std::string& s, size_t pos, const char* word)
{
    const size_t n = std::strlen(word);
    if (pos + n > s.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[pos + i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Masks text from pos in mode until the mode's terminator; returns the position after the masked run
// and leaves mode Normal when the terminator was found.
size_t maskRun(std::string& s, size_t pos, MaskMode& mode)
{
    while (pos < s.size()) {
        const char c = s[pos];
        if (mode == MaskMode::XmlText && c == '<') break;
        if (mode == MaskMode::HeaderValue && (c == '\r' || c == '\n')) break;
        s[pos++] = '*';
    }
    if (pos < s.size()) mode = MaskMode::Normal;
    return pos;
}

void maskPasswords(std::string& s, MaskMode& mode)
{
    size_t pos = 0;
    if (mode != MaskMode::Normal) pos = maskRun(s, pos, mode);
    while (pos < s.size()) {
        if (s[pos] == '<') {
            // <Password ...> or <prefix:Password ...>
            size_t name = pos + 1;
            size_t end = name;
            while (end < s.size() && s[end] != '>' && s[end] != ' ' && s[end] != '/' && s[end] != '\t' &&
                   s[end] != '\r' && s[end] != '\n')
                ++end;
            const std::string tag = s.substr(name, end - name);
            if (xmlLocalNameIs(tag.c_str(), "Password")) {
                const size_t close = s.find('>', end);
                if (close == std::string::npos) return;
                if (s[close - 1] != '/') {
                    mode = MaskMode::XmlText;
                    pos = maskRun(s, close + 1, mode);
                    continue;
                }
            }
            ++pos;
            continue;
        }
        if ((s[pos] == 'A' || s[pos] == 'a') && iequalAt(s, pos, "Authorization:") &&
            (pos == 0 || s[pos - 1] == '\n' || s[pos - 1] == '-')) {
            size_t value = pos + std::strlen("Authorization:");
            while (value < s.size() && s[value] == ' ') ++value;
            mode = MaskMode::HeaderValue;
            pos = maskRun(s, value, mode);
            continue;
        }
        ++pos;
    }
}

} // namespace

std::string CVivazTrafficMask::masked(const char* data, size_t length)
{
    const std::string plain(data, length);
    std::string combined = tail + plain;
    MaskMode m = tail.empty() ? mode : MaskMode::Normal;
    maskPasswords(combined, m);
    std::string out = combined.substr(tail.size());
    mode = m;
    if (mode == MaskMode::Normal) {
        const std::string seen = tail + plain;
        tail = seen.substr(seen.size() > kTail ? seen.size() - kTail : 0);
    } else {
        tail.clear();
    }
    return out;
}

std::string vivazMaskPasswords(const std::string& text)
{
    std::string s = text;
    MaskMode mode = MaskMode::Normal;
    maskPasswords(s, mode);
    return s;
}
