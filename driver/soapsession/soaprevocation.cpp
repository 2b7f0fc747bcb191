// driver/soapsession/soaprevocation.cpp -- CSoapRevocation: revocation lists of a SOAP session and
// its verification of the insurer's certificates.
#include "driver/soapsession/soaprevocation.h"

#include "driver/attemptdeadline.h"
#include "driver/crl/crldownload.h"
#include "driver/crl/crltime.h"
#include "driver/crl/crlurls.h"
#include "driver/identity/provideridentity.h"
#include "driver/soap/binding.h"
#include "driver/vivazerr.h"
#include "relay/string_utils/clock.h"
#include "relay/string_utils/string_utils.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <utility>

namespace {

// A listed provider's or insurer's certificate is found before anything is sent.
const char* const kListedBeforeSubmission = "Found certificate in CRL, submission will not be attempted";
// The claim is at the insurer by now: what is withheld is its answer.
const char* const kListedAnswerSigner = "Found certificate in CRL, the answer is not passed on";

// The one name of the dental network's root CA: its certificate carries an extension OpenSSL does not
// know, marked critical.
const char kNetworkRootName[] = "CanDentAssocROOTCA";

// Whether cert is a trust anchor of store: self-signed (issuer is subject and its own key verifies
// it) and byte for byte one of the certificates the store was given.
bool isTrustAnchor(X509* cert, X509_STORE* store)
{
    if (!cert || !store) return false;
    if (X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) != 0) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key || X509_verify(cert, key) != 1) {
        ERR_clear_error();
        return false;
    }
    openssl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, nullptr, nullptr) != 1) return false;
    openssl::X509StackPtr same(X509_STORE_CTX_get1_certs(ctx.get(), X509_get_subject_name(cert)));
    for (int i = 0; same && i < sk_X509_num(same.get()); ++i)
        if (X509_cmp(sk_X509_value(same.get(), i), cert) == 0) return true;
    return false;
}

// Whether store holds a CRL issued by cert's issuer (so the handshake checked cert against it).
bool holdsCrlOfIssuer(X509_STORE* store, X509* cert)
{
    openssl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, nullptr, nullptr) != 1) return false;
    STACK_OF(X509_CRL)* crls = X509_STORE_CTX_get1_crls(ctx.get(), X509_get_issuer_name(cert));
    const bool held = crls != nullptr && sk_X509_CRL_num(crls) > 0;
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    ERR_clear_error();
    return held;
}

std::string oneLineName(X509_NAME* name, int size)
{
    std::string text(static_cast<size_t>(size), '\0');
    if (!name || !X509_NAME_oneline(name, &text[0], size)) return "";
    text.resize(std::strlen(text.c_str()));
    return text;
}

const char* distrustReason(crl::CrlTrust trust)
{
    switch (trust) {
    case crl::CrlTrust::otherIssuer:
        return "issued by another CA than the certificate's";
    case crl::CrlTrust::unknownIssuer:
        return "its issuer is not in the trust store";
    case crl::CrlTrust::badSignature:
        return "its signature does not verify";
    case crl::CrlTrust::trusted:
        break;
    }
    return "";
}

} // namespace

CSoapRevocation::CSoapRevocation(struct soap* context, CSoapSessionLog log, CSoapCrlSource source)
    : m_context(context), m_log(std::move(log)), m_source(source)
{
}

void CSoapRevocation::useProvider(int environment)
{
    m_environment = environment;
}

X509_STORE* CSoapRevocation::trustStore() const
{
    return m_context && m_context->ctx ? SSL_CTX_get_cert_store(m_context->ctx) : nullptr;
}

// Whether list (the CRL read from path; null when it could not be read) names certificate's serial
// number, compared without regard to case. Every entry is traced on the way when the log shows
// traces; otherwise the CRL's own index answers.
bool CSoapRevocation::listsCertificate(X509* certificate, X509_CRL* list, const std::string& path)
{
    const bool traced = m_log.shows(logTrace);
    if (!traced && certificate != nullptr && list != nullptr) {
        X509_REVOKED* entry = nullptr;
        return X509_CRL_get0_by_serial(list, &entry, const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(certificate))) !=
               0;
    }
    std::string serial;
    if (certificate) {
        serial = crl::serialText(X509_get0_serialNumber(certificate));
        m_log.write(logTrace, "Certificate serial number: " + serial);
    } else {
        m_log.writePlain(logWarning, "Certificate is null in certificateInCRL");
    }
    if (!list) {
        if (std::FILE* probe = std::fopen(path.c_str(), "rb"))
            std::fclose(probe); // NOLINT(cert-err33-c): opened only to tell missing from unreadable
        else
            m_log.write(logWarning, "Unable to open " + path + " for reading");
        return false;
    }
    if (!certificate || serial.empty()) return false;
    for (const crl::RevokedEntry& entry : crl::revokedEntries(list)) {
        m_log.write(logTrace, "CRL certificate serial number: " + entry.serial);
        if (strcasecmp(entry.serial.c_str(), serial.c_str()) == 0) {
            m_log.write(logTrace, "CRL revocation date: " + entry.revocationDate);
            return true;
        }
    }
    return false;
}

// Whether the stored CRL (stored: as read from path, null when missing or no CRL; trust: whether it
// may stand for the certificate) must be fetched again.
bool CSoapRevocation::crlDue(X509_CRL* stored, crl::CrlTrust trust, const std::string& path)
{
    if (stored == nullptr) return true;
    m_log.write(logTrace,
                std::string("CRL signature hash algorithm: ") + OBJ_nid2ln(X509_CRL_get_signature_nid(stored)));
    if (trust != crl::CrlTrust::trusted) {
        m_log.write(logWarning, "Stored CRL " + path + " not used: " + distrustReason(trust));
        return true;
    }
    const crl::CrlRefresh refresh = crl::crlRefreshDecision(stored, relayclock::now());
    if (refresh.missingLastUpdate) m_log.writePlain(logWarning, "Unable to extract last update time from CRL");
    if (refresh.missingNextUpdate) m_log.writePlain(logWarning, "Unable to extract next update time from CRL");
    return refresh.download;
}

// The download from url1, then from url2 when nothing usable came. 0 when a CRL was stored at path
// (stored true) or nothing could be downloaded (the stored CRL stays); 1001 on a file error.
unsigned long CSoapRevocation::fetchCrl(const crl::CrlUrls& urls, const std::string& path, bool& stored)
{
    long r = crl::crlDownloadFailed;
    if (!urls.url1.empty()) r = downloadCrl(urls.url1, path);
    if (r == crl::crlDownloadFailed && !urls.url2.empty()) r = downloadCrl(urls.url2, path);
    stored = r == crl::crlDownloadStored;
    return r > 0 ? static_cast<unsigned long>(r) : 0;
}

// The stored file is named by the address in use (see crlStoredFileName: a certificate can never
// make us write outside the root directory or over another file of ours). A stored CRL counts only
// when it is trusted for certificate in store; one that is not, or is missing, or is past the middle
// of its validity, is fetched again. When no trusted CRL can be had, the submission is refused; the
// check of the insurer's certificate (check-only) warns and goes on. path: the stored CRL's.
unsigned long CSoapRevocation::crlVerdict(const crl::CrlUrls& urls, X509* certificate, X509_STORE* store,
                                          bool checkOnly, std::string& path, const char* listedText)
{
    const std::string url = !urls.url1.empty() ? urls.url1 : urls.url2;
    path = setFilePath(crl::crlStoredFileName(url), m_source.rootDir);

    bool download = true;
    {
        openssl::X509CrlPtr stored = crl::readDerCrlFile(path);
        const crl::CrlTrust trust = stored ? crl::crlTrustFor(stored.get(), certificate, store)
                                           : crl::CrlTrust::unknownIssuer;
        download = crlDue(stored.get(), trust, path);
    }
    ERR_clear_error();

    if (download) {
        bool replaced = false;
        if (const unsigned long result = fetchCrl(urls, path, replaced)) return result;
    }

    // Read once more: the file may have been replaced, by us or by another session. The copy that
    // was found trusted is the one searched.
    openssl::X509CrlPtr current = crl::readDerCrlFile(path);
    const bool usable = current && crl::crlTrustFor(current.get(), certificate, store) == crl::CrlTrust::trusted;
    ERR_clear_error();
    if (!usable) {
        // The insurer's certificate may go without one; a submission may not: without a CRL of the
        // provider's CA the trust store cannot check revocation.
        if (checkOnly) {
            m_log.write(logWarning, "No valid CRL available from " + url + ", certificate revocation not checked");
            return 0;
        }
        m_log.write(logError, "Could not load the CRL file " + path);
        return VIVAZ_GENERAL_ERROR;
    }
    if (listsCertificate(certificate, current.get(), path)) {
        m_log.write(logError, listedText);
        return VIVAZ_GENERAL_ERROR;
    }
    return 0;
}

// The identity was built with the stored CRL as it was then (a replaced file makes it stale, so it is
// never older than the file at the attempt's start); only when the CRL is due is anything fetched.
unsigned long CSoapRevocation::refreshProviderCrl(const CProviderIdentity& identity, bool& replaced)
{
    replaced = false;
    if (!crlDue(identity.storedCrl(), identity.storedCrlTrust(), identity.crlPath())) return 0;
    return fetchCrl(identity.crlUrls(), identity.crlPath(), replaced);
}

// No parsing here: the identity holds its stored CRL parsed.
unsigned long CSoapRevocation::checkProviderCrl(const CProviderIdentity& identity, X509* certificate)
{
    ERR_clear_error();
    X509_CRL* current = identity.storedCrl();
    if (current == nullptr || identity.storedCrlTrust() != crl::CrlTrust::trusted) {
        // Without a CRL of the provider's CA the trust store cannot check revocation: no submission.
        m_log.write(logError, "Could not load the CRL file " + identity.crlPath());
        return VIVAZ_GENERAL_ERROR;
    }
    if (listsCertificate(certificate, current, identity.crlPath())) {
        m_log.write(logError, kListedBeforeSubmission);
        return VIVAZ_GENERAL_ERROR;
    }
    return 0;
}

long CSoapRevocation::downloadCrl(const std::string& url, const std::string& path)
{
    if (m_context) m_context->errnum = 0;
    crl::CrlDownloadSettings settings;
    settings.timeoutSeconds = m_source.timeoutSeconds;
    settings.connectTimeoutSeconds = m_source.connectTimeoutSeconds;
    settings.maxBytes = m_source.maxBytes;
    settings.endsAt = m_source.attempt.deadline();
    settings.mustEnd = [this] { return m_source.attempt.stopping(); };
    settings.proxyServer = m_source.proxyServer;
    settings.proxyPort = m_source.proxyPort;
    const crl::CrlDownloadOutcome outcome = crl::downloadCrlFile(url, path, settings,
                                                                 [this](logLevel level, const std::string& text) {
                                                                     m_log.write(level, text);
                                                                 });
    if (outcome.result == crl::crlDownloadFileError && m_context) m_context->errnum = outcome.errorNumber;
    return outcome.result;
}

void CSoapRevocation::logRejected(int depth, int error, const std::string& issuer, const std::string& subject)
{
    m_log.write(logWarning, "SSL verify error or warning with certificate at depth " + std::to_string(depth) + ": " +
                                X509_verify_cert_error_string(error));
    m_log.write(logWarning, "  Certificate issuer: " + issuer);
    m_log.write(logWarning, "  Certificate subject: " + subject);
}

// Runs inside the handshake on the session's thread, so it must not wait: a missing CRL of the
// peer's chain is left to checkInsurerCrl after the handshake; the network root's unknown critical
// extension is tolerated only on the trust anchor itself.
int CSoapRevocation::verifyPeer(int ok, X509_STORE_CTX* store, bool verify)
{
    if (ok == 1) return ok;
    if (!verify) {
        if (m_context) m_context->error = SOAP_OK;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    const int error = X509_STORE_CTX_get_error(store);
    const std::string issuer = cert ? oneLineName(X509_get_issuer_name(cert), 256) : "";
    const std::string subject = cert ? oneLineName(X509_get_subject_name(cert), 356) : "";

    bool accepted = false;
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL && cert) {
        accepted = true;
    } else if (error == X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION) {
        accepted = subject.find(kNetworkRootName) != std::string::npos &&
                   issuer.find(kNetworkRootName) != std::string::npos && isTrustAnchor(cert, trustStore());
    }
    if (!accepted) {
        logRejected(X509_STORE_CTX_get_error_depth(store), error, issuer, subject);
        return 0;
    }
    if (m_context) m_context->error = SOAP_OK;
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// Only the insurer's own certificate is looked up: the handshake checks the revocation of the peer's
// certificate alone (X509_V_FLAG_CRL_CHECK without CRL_CHECK_ALL). A resumed session had its
// certificate decided by the handshake that made it.
unsigned long CSoapRevocation::checkInsurerCrl(SSL* ssl, bool verify)
{
    if (!verify || m_environment == 0 || ssl == nullptr || SSL_session_reused(ssl) == 1) return 0;
    X509* insurer = SSL_get0_peer_certificate(ssl);
    X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
    if (insurer == nullptr || store == nullptr) return 0;
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(SSL_get0_param(ssl)) |
                                X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store));
    const unsigned long result = crlOfIssuerVerdict(insurer, store, flags, kListedBeforeSubmission);
    if (result != 0)
        logRejected(0, X509_V_ERR_UNABLE_TO_GET_CRL, oneLineName(X509_get_issuer_name(insurer), 256),
                    oneLineName(X509_get_subject_name(insurer), 356));
    return result;
}

// The token store checks revocation only when the identity switched it on (key-store provider,
// verification on), as it does for the TLS trust store; its verification lets a signer whose CA's list
// it lacks through, for this check to decide (CProviderIdentity).
unsigned long CSoapRevocation::checkSignerCrl(X509* signer, X509_STORE* store)
{
    if (signer == nullptr || store == nullptr) return 0;
    const unsigned long result = crlOfIssuerVerdict(signer, store,
                                                    X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store)),
                                                    kListedAnswerSigner);
    if (result != 0) logSignerRefused(signer);
    return result;
}

void CSoapRevocation::logListedSigner(X509* signer)
{
    m_log.write(logCritical, kListedAnswerSigner);
    logSignerRefused(signer);
}

void CSoapRevocation::logSignerRefused(X509* signer)
{
    m_log.write(logCritical, "The certificate the answer is signed with failed its revocation check: " +
                              oneLineName(X509_get_subject_name(signer), 356));
}

unsigned long CSoapRevocation::crlOfIssuerVerdict(X509* certificate, X509_STORE* store, unsigned long flags,
                                                  const char* listedText)
{
    if ((flags & X509_V_FLAG_CRL_CHECK) == 0 || holdsCrlOfIssuer(store, certificate)) return 0;
    std::string path;
    return crlVerdict(crl::crlDistributionUrls(certificate), certificate, store, true, path, listedText);
}
