// tests/support/keystore_identity.h -- a provider identity built as a SOAP session builds it in
// key-store mode: the search CSoapKeyStore makes from the configuration, built by CProviderIdentity
// (what the process's identity cache runs), its lines written as the session with sessionId writes them.
#pragma once

#include "driver/identity/provideridentity.h"
#include "driver/soapsession/soaphooks.h"
#include "driver/soapsession/soapkeystore.h"
#include "support/keystore_maker.h"
#include "support/session_log.h"

#include <string>

namespace keystoretest {

struct KeyStoreRequest {
    std::string provider;            // B01
    std::string office;              // B02
    bool verify = true;              // the destination's sslVerify is not "0"
    bool trustFromKeyStores = false; // the CA certificates come from the CA key store (no CA file)
};

// cfg's [Main] names the stores, joined to rootDir; the destination's OID prefixes are the defaults.
inline CProviderIdentity::Built buildKeyStoreIdentity(const CConfig& cfg, const std::string& rootDir,
                                                      const KeyStoreRequest& request, CLogger* log, int sessionId)
{
    CSoapKeyStore keyStore(cfg, rootDir);
    keyStore.setOidPrefixes(kProviderOidPrefix, kOfficeOidPrefix);
    keyStore.setVerify(request.verify);
    CIdentitySettings settings;
    settings.destinationId = "ins1";
    settings.verifyPeer = request.verify;
    settings.peerHost = "127.0.0.1";
    settings.provider = keyStore.providerQuery(request.provider, request.office);
    settings.trustFromKeyStores = request.trustFromKeyStores;
    if (request.trustFromKeyStores) {
        settings.caKeyStorePath = keyStore.caKeyStorePath();
        settings.rootDir = rootDir;
    }
    const CSoapSessionLog lines = sessionlog::forSession(log, sessionId);
    return CProviderIdentity::build(settings, sslVerifyCbFunction, lines.line);
}

} // namespace keystoretest
