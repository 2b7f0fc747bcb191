// driver/identity/provideridentity.cpp -- building a provider identity from its files.
#include "driver/identity/provideridentity.h"

#include "driver/identity/certcache.h"
#include "driver/identity/keystoreidentity.h"
#include "driver/identity/systemtrust.h"
#include "driver/keystore/sslidentity.h"
#include "driver/vivazerr.h"
#include "relay/string_utils/string_utils.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace {

// TLS 1.0 and 1.1 sign their handshakes with MD5 and SHA-1, which every security level above 0
// forbids: only a destination that asks for such an old version gets this list.
constexpr const char* kOldProtocolCipherList = "DEFAULT@SECLEVEL=0";
constexpr int kVerifyDepth = 9;
// What gSOAP's own client set-up gives a TLS context, kept so that insurers see the same client.
constexpr long kTlsOptions = SSL_OP_ALL | SSL_OP_NO_TICKET;

// Texts gSOAP's set-up gives when the TLS library refuses a file; the session reports them as the
// context's fault.
constexpr const char* kCannotSetUp = "Can't setup context";
constexpr const char* kCannotReadCa = "Can't read CA PEM file";
constexpr const char* kCannotReadDefaultCa = "Can't read default CA PEM file and/or directory";
constexpr const char* kCannotReadChain = "Can't find or read certificate in private key PEM file";
constexpr const char* kCannotReadKey = "Can't read private key PEM file";

constexpr const char* kTestCaName = "CanDentAssocTestCA";
constexpr const char* kProductionCaName = "CanDentAssocCA";
constexpr const char* kRootCaName = "CanDentAssocROOTCA";

// The token store's check while it checks revocation: a signer whose CA's list the store lacks is
// let through here and decided once its signature verified (CSoapRevocation::checkSignerCrl), as the
// TLS check leaves the insurer's to CSoapRevocation::checkInsurerCrl; every other fault refuses it.
int tokenVerifyCallback(int ok, X509_STORE_CTX* ctx)
{
    if (ok != 0 || X509_STORE_CTX_get_error(ctx) != X509_V_ERR_UNABLE_TO_GET_CRL) return ok;
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

openssl::X509Ptr readFirstCertificate(const std::string& path)
{
    openssl::BioPtr in(BIO_new_file(path.c_str(), "r"));
    openssl::X509Ptr cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return cert;
}

openssl::EvpPkeyPtr readPrivateKey(const std::string& path, const std::string& password)
{
    openssl::BioPtr in(BIO_new_file(path.c_str(), "r"));
    openssl::EvpPkeyPtr key(
        in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, const_cast<char*>(password.c_str())) : nullptr);
    ERR_clear_error();
    return key;
}

} // namespace

// The steps of one build, in the order the session's set-up has always taken them.
struct CProviderIdentity::Builder {
    CProviderIdentity& id;
    const identity::LogSink& log;
    Built& out;

    bool tlsRefused(const char* fault)
    {
        ERR_clear_error();
        out.code = VIVAZ_GENERAL_ERROR;
        out.tlsFault = fault;
        return false;
    }

    bool fail(unsigned long code)
    {
        out.code = code;
        return false;
    }

    bool makeContext(int (*verifyCallback)(int, X509_STORE_CTX*))
    {
        const CIdentitySettings& settings = id.m_settings;
        id.m_ctx.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX* ctx = id.m_ctx.get();
        if (ctx == nullptr) return tlsRefused(kCannotSetUp);
        SSL_CTX_set_options(ctx, kTlsOptions);
        if (!setProtocolBounds(ctx, settings)) return tlsRefused(kCannotSetUp);
        // A connection waiting for the insurer's answer holds no idle read and write buffers (memory
        // per claim in flight; nothing changes on the wire).
        SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
        if (!settings.caFile.empty() && SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1)
            return tlsRefused(kCannotReadCa);
        // The system's defaults, as gSOAP adds them to every context: insurers may rely on them.
        if (id.m_systemTrust->addTo(SSL_CTX_get_cert_store(ctx)) != 0) return tlsRefused(kCannotReadDefaultCa);
        if (!settings.certificateFile.empty()) {
            if (SSL_CTX_use_certificate_chain_file(ctx, settings.certificateFile.c_str()) != 1)
                return tlsRefused(kCannotReadChain);
            SSL_CTX_set_default_passwd_cb(ctx, keystore::passwordCallback);
            SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(settings.keyPassword.c_str()));
            const bool keyRead = SSL_CTX_use_PrivateKey_file(ctx, settings.certificateFile.c_str(), SSL_FILETYPE_PEM) ==
                                 1;
            // The key is in; no later call may read the password through the context.
            SSL_CTX_set_default_passwd_cb(ctx, nullptr);
            SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
            if (!keyRead) return tlsRefused(kCannotReadKey);
        }
        SSL_CTX_set_verify(ctx, settings.verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, verifyCallback);
        SSL_CTX_set_verify_depth(ctx, kVerifyDepth);
        if (settings.verifyPeer) {
            // The insurer's certificate must name the endpoint's host (OpenSSL's check also knows
            // IP-address entries).
            X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
            if (X509_VERIFY_PARAM_set1_ip_asc(param, settings.peerHost.c_str()) != 1)
                X509_VERIFY_PARAM_set1_host(param, settings.peerHost.c_str(), 0);
        }
        ERR_clear_error();
        return true;
    }

    // TLS 1.2 or newer at OpenSSL's default security level, unless the destination asks otherwise.
    bool setProtocolBounds(SSL_CTX* ctx, const CIdentitySettings& settings)
    {
        const int minVersion = settings.minTlsVersion != 0 ? settings.minTlsVersion : kDefaultMinTlsVersion;
        if (SSL_CTX_set_min_proto_version(ctx, minVersion) != 1 ||
            SSL_CTX_set_max_proto_version(ctx, settings.maxTlsVersion) != 1)
            return false;
        if (minVersion >= TLS1_2_VERSION) return true;
        log(logWarning, "TLS versions below 1.2 are allowed towards this insurer, at security level 0");
        if (SSL_CTX_set_cipher_list(ctx, kOldProtocolCipherList) != 1)
            log(logWarning, std::string("Failure to set cipher list to ") + kOldProtocolCipherList);
        return true;
    }

    bool providerFromKeyStore()
    {
        identity::ProviderCertificate found;
        const unsigned long rc = identity::installProviderIdentity(id.m_ctx.get(), id.m_settings.provider, log, found);
        if (rc != 0) return fail(rc);
        id.m_cert = std::move(found.cert);
        id.m_environment = found.environment;
        id.m_crlUrls = found.crlUrls;
        return true;
    }

    // Certificate-file mode: WS-Security signs with the file's first certificate and its key. A file
    // whose certificate or key cannot be read this way leaves them null; the WS-Security set-up says
    // so when it needs them.
    void providerFromFile()
    {
        const CIdentitySettings& settings = id.m_settings;
        id.m_cert = readFirstCertificate(settings.certificateFile);
        if (id.m_cert) id.m_signingKey = readPrivateKey(settings.certificateFile, settings.keyPassword);
    }

    bool trustFromKeyStores()
    {
        const CIdentitySettings& settings = id.m_settings;
        // The defaults apply here, per identity: a destination without the names gets those of the
        // provider certificate's environment.
        id.m_rootCaCertificateName = settings.rootCaCertificateNameSet ? settings.rootCaCertificateName : kRootCaName;
        id.m_caCertificateName = settings.caCertificateNameSet
                                     ? settings.caCertificateName
                                     : (id.m_environment == 1 ? kTestCaName : kProductionCaName);
        const std::string& rootName = id.m_rootCaCertificateName;
        const std::string& caName = id.m_caCertificateName;
        X509_STORE* trust = SSL_CTX_get_cert_store(id.m_ctx.get());
        unsigned long rc = identity::addNamedCaCertificate(trust, settings.caKeyStorePath, rootName,
                                                           settings.verifyPeer, log);
        if (rc == 0)
            rc = identity::addNamedCaCertificate(trust, settings.caKeyStorePath, caName, settings.verifyPeer, log);
        // The token store must trust the key store's CA certificates too: no CA file exists here.
        if (rc == 0) rc = identity::addCaStoreCertificates(id.m_tokenStore.get(), settings.caKeyStorePath, log);
        if (rc != 0) return fail(rc);
        if (settings.verifyPeer && id.m_environment != 0) return enableRevocation();
        return true;
    }

    // The stored CRL of the provider's CA goes into the trust store (so the handshake checks the
    // insurer's chain against it) and into the token store (so does the check of every signed answer,
    // CTokenCertificateCache) when it may be trusted; whether it is due, and whether it lists the
    // provider, is decided before every submission.
    bool enableRevocation()
    {
        const std::string url = !id.m_crlUrls.url1.empty() ? id.m_crlUrls.url1 : id.m_crlUrls.url2;
        id.m_crlPath = setFilePath(crl::crlStoredFileName(url), id.m_settings.rootDir);
        id.m_checksRevocation = true;
        id.m_sources.add(id.m_crlPath);
        id.m_crl = crl::readDerCrlFile(id.m_crlPath);
        X509_STORE* trust = SSL_CTX_get_cert_store(id.m_ctx.get());
        if (id.m_crl) id.m_crlTrust = crl::crlTrustFor(id.m_crl.get(), id.m_cert.get(), trust);
        ERR_clear_error();
        if (!id.m_crl || id.m_crlTrust != crl::CrlTrust::trusted) return true;

        openssl::X509VerifyParamPtr param(X509_VERIFY_PARAM_new());
        X509_STORE* tokens = id.m_tokenStore.get();
        if (X509_STORE_add_crl(trust, id.m_crl.get()) != 1 || !param ||
            X509_VERIFY_PARAM_set_flags(param.get(), X509_V_FLAG_CRL_CHECK) != 1 ||
            X509_STORE_set1_param(trust, param.get()) != 1 || SSL_CTX_set1_param(id.m_ctx.get(), param.get()) != 1 ||
            X509_STORE_add_crl(tokens, id.m_crl.get()) != 1 || X509_STORE_set1_param(tokens, param.get()) != 1) {
            ERR_clear_error();
            log(logError, "Could not switch CRL checking on");
            return fail(VIVAZ_GENERAL_ERROR);
        }
        X509_STORE_set_verify_cb(tokens, tokenVerifyCallback);
        return true;
    }

    bool makeTokenStore(int (*verifyCallback)(int, X509_STORE_CTX*))
    {
        id.m_tokenStore.reset(X509_STORE_new());
        if (!id.m_tokenStore) return tlsRefused(kCannotSetUp);
        X509_STORE_set_verify_cb(id.m_tokenStore.get(), verifyCallback);
        const std::string& caFile = id.m_settings.caFile;
        if (!caFile.empty() && X509_STORE_load_locations(id.m_tokenStore.get(), caFile.c_str(), nullptr) != 1)
            return tlsRefused(kCannotReadCa);
        return true;
    }
};

CProviderIdentity::CProviderIdentity(CIdentitySettings settings) : m_settings(std::move(settings)) {}

CProviderIdentity::~CProviderIdentity() = default;

CProviderIdentity::Built CProviderIdentity::build(const CIdentitySettings& settings,
                                                  int (*verifyCallback)(int, X509_STORE_CTX*),
                                                  const identity::LogSink& log)
{
    Built out;
    std::shared_ptr<CProviderIdentity> id(new CProviderIdentity(settings));
    // Versions first, then the reads: a file replaced meanwhile shows as changed at the next use.
    for (const std::string* path : {&settings.certificateFile, &settings.caFile, &settings.encryptFile})
        if (!path->empty()) id->m_sources.add(*path);
    if (settings.usesKeyStoreSearch()) id->m_sources.add(settings.provider.storePath);
    if (settings.trustFromKeyStores) id->m_sources.add(settings.caKeyStorePath);
    id->m_systemTrust = CSystemTrust::current();

    Builder builder{*id, log, out};
    bool ok = builder.makeContext(verifyCallback) && builder.makeTokenStore(verifyCallback);
    if (ok) {
        if (settings.usesKeyStoreSearch())
            ok = builder.providerFromKeyStore();
        else
            builder.providerFromFile();
    }
    if (ok && settings.trustFromKeyStores) ok = builder.trustFromKeyStores();
    if (ok && !settings.encryptFile.empty()) id->m_encryptCert = readFirstCertificate(settings.encryptFile);
    if (ok) {
        // Immutable from here on: what OpenSSL would otherwise cache in the certificates during the
        // first handshakes is cached while the identity is still ours alone.
        identity::settleExtensions(SSL_CTX_get_cert_store(id->m_ctx.get()));
        identity::settleExtensions(id->m_tokenStore.get());
        identity::settleExtensions(id->m_cert.get());
        identity::settleExtensions(id->m_encryptCert.get());
        out.identity = std::move(id);
    }
    return out;
}

bool CProviderIdentity::isCurrent() const
{
    return m_sources.current() && CSystemTrust::current() == m_systemTrust;
}
