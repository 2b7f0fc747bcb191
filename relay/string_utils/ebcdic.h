// relay/string_utils/ebcdic.h -- conversion between ISO 8859-1 and EBCDIC (code page 500).
#pragma once

#include <array>
#include <string>

// a2e maps 0x00-0xA0 as ISO 8859-1 to code page 500, except '|' (0x7C) to 0x6A and 0x9F to 0xE1;
// 0xA1-0xFF take, in ascending order, the 95 codes left unused. a2e is a permutation of the 256
// bytes and e2a its exact inverse, so a round trip never changes a byte.
extern const std::array<unsigned char, 256> a2e;
extern const std::array<unsigned char, 256> e2a;

std::string ascii2ebcdic(std::string text);
std::string ebcdic2ascii(std::string text);
unsigned char ascii2ebcdic(unsigned char c);
unsigned char ebcdic2ascii(unsigned char c);
