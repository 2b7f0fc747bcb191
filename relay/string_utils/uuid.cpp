// relay/string_utils/uuid.cpp -- random (version 4) UUIDs from OpenSSL's generator.
#include "relay/string_utils/uuid.h"

#include <openssl/rand.h>

std::string generateUUID()
{
    unsigned char bytes[16];
    // Any result other than 1 leaves the bytes unusable, so an empty string is returned instead of
    // an identifier.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant

    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 groups: 32 hex digits plus 4
        // dashes fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}
