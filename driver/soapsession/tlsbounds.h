// driver/soapsession/tlsbounds.h -- the TLS protocol bounds towards an insurer (SslMinProtocolVersion,
// SslMaxProtocolVersion): where a destination takes each from and how its value reads. The start-up
// check and the session read them through these functions alone.
#pragma once

#include <optional>
#include <string>

class CConfig;

extern const char* const kTlsMinVersionKey; // "SslMinProtocolVersion"
extern const char* const kTlsMaxVersionKey; // "SslMaxProtocolVersion"

// The oldest protocol this build of OpenSSL can speak (TLS 1.0 without SSL 3.0 built in): a maximum
// below it leaves no version for any handshake.
extern const int kOldestTlsVersion;

// One bound as a destination takes it.
struct TlsBoundSetting {
    std::string section; // the section that holds the value ("global": the top of the file); empty: none
    std::string value;   // as written; empty: the built-in bound
};

// Where destinationSection takes key from: its own section or the first section of its InheritSection
// chain that holds key, else [Main] or its chain, else the top of the file. An empty destinationSection
// gives [Main]'s bound, the one every destination without its own takes.
TlsBoundSetting tlsBoundSetting(const CConfig& cfg, const std::string& destinationSection, const char* key);

// A bound's value as OpenSSL's protocol version (TLS1_2_VERSION ...): 0, the built-in bound, when
// empty; the version of a name CXSocket::sslGetProtoVersionByName knows (any case), or of a number
// from 0x300 to 0x304 written whole (hexadecimal after "0x", else decimal); nothing for any other
// value ("TLSv1.3", "5", "0x7FFFFFFF", " 771").
std::optional<int> tlsVersionNumber(const std::string& value);

// The bound the session sets for key towards destinationSection; 0 for the built-in one. The start-up
// check refuses every value tlsVersionNumber cannot read, so such a value, set after start-up, keeps
// the built-in bound.
int tlsBound(const CConfig& cfg, const std::string& destinationSection, const char* key);
