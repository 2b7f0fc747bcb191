// driver/soapsession/tlsbounds.cpp -- reading the TLS protocol bounds towards an insurer.
#include "driver/soapsession/tlsbounds.h"

#include "driver/sectionchain.h"
#include "relay/config/config.h"
#include "relay/xsocket/xsocket.h"

#include <openssl/ssl.h>

const char* const kTlsMinVersionKey = "SslMinProtocolVersion";
const char* const kTlsMaxVersionKey = "SslMaxProtocolVersion";

#ifdef OPENSSL_NO_SSL3
// The oldest version this OpenSSL build offers: TLS 1.0 when it is built without SSL 3.
const int kOldestTlsVersion = TLS1_VERSION;
#else
const int kOldestTlsVersion = SSL3_VERSION;
#endif

// The destination's section chain is searched first, then Main's, then the global entries; the
// first holder wins and is returned with its raw value, and an empty setting means the key is set
// nowhere.
TlsBoundSetting tlsBoundSetting(const CConfig& cfg, const std::string& destinationSection, const char* key)
{
    for (const std::string& start : {destinationSection, std::string("Main")}) {
        const std::string holder = sectionChainHolder(cfg, start, key);
        if (!holder.empty()) return {holder, cfg.fGetValueStr(holder.c_str(), key)};
    }
    if (cfg.entryExists("", key) != 0) return {"global", cfg.fGetValueStr("", key)};
    return {};
}

std::optional<int> tlsVersionNumber(const std::string& value)
{
    // An empty value yields 0, meaning no bound, while an unknown one yields nullopt; tlsBound
    // turns both into 0.
    if (value.empty()) return 0;
    // 0 from the parser: no name it knows and no whole number; "0" itself is no version either.
    const int version = CXSocket::sslGetProtoVersionByName(value.c_str());
    if (version < SSL3_VERSION || version > TLS1_3_VERSION) return std::nullopt;
    return version;
}

int tlsBound(const CConfig& cfg, const std::string& destinationSection, const char* key)
{
    return tlsVersionNumber(tlsBoundSetting(cfg, destinationSection, key).value).value_or(0);
}
