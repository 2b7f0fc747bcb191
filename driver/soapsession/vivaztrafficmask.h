// driver/soapsession/vivaztrafficmask.h -- CVivazTrafficMask: the passwords of a SOAP session's
// traffic masked for the log, chunk after chunk; with vivazMaskPasswords for a whole message and
// xmlLocalNameIs, the local-name test both use.
#pragma once

#include <cstddef>
#include <string>

// Masks the passwords of one direction of a session's traffic for the log, chunk after chunk as the
// bytes pass: the text of <...:Password> elements and the values of Authorization and
// Proxy-Authorization header lines become '*'. A value cut by a chunk's end is masked on in the next
// chunk; a tag or header name cut by it is found again through the tail kept from the chunk before.
struct CVivazTrafficMask {
    enum class Mode { Normal, XmlText, HeaderValue };
    static constexpr size_t kTail = 256;
    Mode mode = Mode::Normal;
    std::string tail; // last bytes seen while outside a value

    // The chunk as the log may show it (same length).
    std::string masked(const char* data, size_t length);
};

// text with the contents of every <...:Password> element and the values of Authorization and
// Proxy-Authorization header lines replaced by '*': what the traffic log shows of a message.
std::string vivazMaskPasswords(const std::string& text);

// Whether the qualified XML name (prefix:local or local; may be null) has the local part local.
bool xmlLocalNameIs(const char* name, const char* local);
