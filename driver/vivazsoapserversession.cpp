// driver/vivazsoapserversession.cpp -- CVivazSoapServerSession: per-attempt set-up of the gSOAP context,
// the web-service call with retries, fault analysis, traffic hooks and the TLS verification trampoline.
#include "driver/vivazsoapserversession.h"

#include "driver/codepage.h"
#include "driver/identity/identitysettings.h"
#include "driver/identity/provideridentity.h"
#include "driver/identity/provideridentitycache.h"
#include "driver/keystore/sslidentity.h"
#include "driver/sectionchain.h"
#include "driver/soap/binding.h"
#include "driver/soap/soapcontext.h"
#include "driver/vivazerr.h"
#include "relay/config/config.h"
#include "relay/logger/logger.h"
#include "relay/msgpart/msgenvelope.h"
#include "relay/msgpart/payload.h"
#include "relay/string_utils/string_utils.h"
#include "relay/string_utils/url.h"
#include "relay/string_utils/uuid.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>


#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

namespace {

constexpr const char* kMainSection = "Main";
constexpr const char* kDefaultAction = "urn:rara:v1:RARAService";
constexpr unsigned long kNoEndpoint = VIVAZ_SOAP_ERROR_BASE + VIVAZ_SOAP_TCP_ERROR;
constexpr unsigned long kCannotReadCertificate = VIVAZ_SOAP_ERROR_BASE + VIVAZ_SOAP_SSL_ERROR;
constexpr int kDefaultMaxRetries = 1;
// The largest answer taken from an insurer: a CDAnet answer with its signed SOAP envelope is a few
// kilobytes; anything longer is cut off by gSOAP (and so fails to parse) or, when its Content-Length
// says so up front, refused.
constexpr unsigned long kMaxAnswerLength = 4UL * 1024 * 1024;

// --- sessions the verification trampoline may reach ---------------------------------------------------
// Lock order: a leaf; nothing is called while it is held.
std::mutex g_liveMutex;
std::set<const CVivazSoapServerSession*> g_liveSessions;  // guarded by g_liveMutex

void registerSession(const CVivazSoapServerSession* session)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_liveSessions.insert(session);
}

void unregisterSession(const CVivazSoapServerSession* session)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_liveSessions.erase(session);
}

bool isLive(const CVivazSoapServerSession* session)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    return g_liveSessions.count(session) != 0;
}

// The session whose connect function runs on this thread: a TLS connection made meanwhile is that
// session's (its handshake completes before the connect function returns).
thread_local CVivazSoapServerSession* t_connectingSession = nullptr;

struct ConnectingSession {
    explicit ConnectingSession(CVivazSoapServerSession* session) { t_connectingSession = session; }
    ~ConnectingSession() { t_connectingSession = nullptr; }
    ConnectingSession(const ConnectingSession&) = delete;
    ConnectingSession& operator=(const ConnectingSession&) = delete;
};

// Each TLS connection carries the session that made it, so a handshake leads back to that session
// whatever thread it runs on; the TLS context is the provider identity's, shared by sessions.
int connectionIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string text(const char* s)
{
    return s != nullptr ? std::string(s) : std::string();
}

bool fileAccessible(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Items of a comma-separated list, each trimmed of blanks; empty items between commas are dropped,
// an element of blanks only stays as an empty element.
std::vector<std::string> splitPrefixes(const std::string& list)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        if (!item.empty()) items.push_back(alltrim(item));
        start = comma + 1;
    }
    return items;
}

std::string replaceCommas(std::string list)
{
    for (char& c : list)
        if (c == ',') c = ' ';
    return list;
}

bool containsWord(const std::string& list, const std::string& word)
{
    std::istringstream in(list);
    std::string item;
    while (in >> item)
        if (item == word) return true;
    return false;
}

// The host of an endpoint URL as TLS must see it in the insurer's certificate.
std::string endpointHost(const std::string& url)
{
    std::string protocol, host, path;
    int port = 0;
    crackUrl(url, protocol, host, path, port);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

// --- unsigned faults ---------------------------------------------------------------------------------
// With signature verification armed the WS-Security plug-in rejects every unsigned answer, faults
// included, and puts its own "signature required" fault in place of the insurer's. An insurer that
// does not sign its faults would then never be retried on a Server fault. Such a fault is let through
// as it came (it carries no answer, only its fault code and text); every other answer still has to
// carry a valid signature.
bool localNameIs(const char* name, const char* local)
{
    if (name == nullptr) return false;
    const char* colon = std::strrchr(name, ':');
    return std::strcmp(colon != nullptr ? colon + 1 : name, local) == 0;
}

bool isUnsignedFault(struct soap* context)
{
    bool fault = false;
    for (soap_dom_element* e = context->dom; e != nullptr; e = soap_dom_next_element(e, nullptr)) {
        if (localNameIs(e->name, "Signature")) return false;
        if (localNameIs(e->name, "Fault") && e->prnt != nullptr && localNameIs(e->prnt->name, "Body")) fault = true;
    }
    return fault;
}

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
            if (localNameIs(tag.c_str(), "Password")) {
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

}  // namespace

std::string CVivazTrafficMask::masked(const char* data, size_t length)
{
    const std::string plain(data, length);
    std::string combined = tail + plain;
    MaskMode m = tail.empty() ? mode : MaskMode::Normal;
    maskPasswords(combined, m);
    const std::string out = combined.substr(tail.size());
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

// --- construction ------------------------------------------------------------------------------------

CVivazSoapServerSession::CVivazSoapServerSession(std::string destinationId, int sessionId, CLogger* log,
                                                 CConfig* cfg, const char* section)
    : CVivazServerSession(std::move(destinationId), sessionId, log, cfg, section),
      m_sendMask(std::make_unique<CVivazTrafficMask>()), m_recvMask(std::make_unique<CVivazTrafficMask>())
{
    m_destinationSection = "Destination " + getDestinationId();
    // gSOAP initialises its TLS library state on a context's first TLS set-up behind an unguarded
    // flag; sessions set up on several threads at once must find it done.
    static std::once_flag tlsInit;
    std::call_once(tlsInit, [] { soap_ssl_init(); });
    soapContext = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_CANONICAL);
    if (soapContext == nullptr) {
        writeLog(logError, "Cannot create the SOAP context", nullptr);
        return;
    }
    soap_set_namespaces(soapContext, namespaces);
    soap_register_plugin_arg(soapContext, soap_wsa, nullptr);
    soap_register_plugin_arg(soapContext, soap_wsse, nullptr);
    savedSend = soapContext->fsend;
    savedRecv = soapContext->frecv;
    soapContext->user = this;
    soapContext->fsend = mysend;
    soapContext->frecv = myrecv;
    m_savedOpen = soapContext->fopen;
    soapContext->fopen = myopen;
    m_savedParseHeader = soapContext->fparsehdr;
    soapContext->fparsehdr = checkAnswerHeader;
    soapContext->recv_maxlength = kMaxAnswerLength;
    // A write to an insurer that has hung up must fail with EPIPE, not end the daemon.
    soapContext->socket_flags = MSG_NOSIGNAL;
    sslVerifyCbFunction(-1, reinterpret_cast<X509_STORE_CTX*>(this));
    soapContext->fsslverify = sslVerifyCbFunction;
}

CVivazSoapServerSession::~CVivazSoapServerSession()
{
    unregisterSession(this);
    if (soapContext != nullptr) {
        releaseSecurityState();
        releaseTls();
        CSoapContext::dispose(soapContext);
        soapContext = nullptr;
    }
}

unsigned long CVivazSoapServerSession::connect()
{
    return 0;
}

// Traffic is logged at level 4 (a line per chunk) and dumped from level 5 up; only a dump needs the
// masked copy. The mask sees every chunk it dumps, so a value cut by a chunk's end stays masked.
void CVivazSoapServerSession::logTraffic(const char* verb, const char* direction, const char* data, size_t length,
                                         CVivazTrafficMask& mask)
{
    CLogger* log = getLog();
    const int level = log != nullptr ? log->getLevel() : logNone;
    if (level < logInfo) return;
    const std::string line = verb + std::to_string(length) + direction + getDestinationId();
    if (level < logDebug) {
        logMessage(line, nullptr);
        return;
    }
    std::istringstream dump(mask.masked(data, length));
    logMessage(line, &dump);
}

void CVivazSoapServerSession::bindConnection(SSL* ssl)
{
    if (ssl != nullptr) SSL_set_ex_data(ssl, connectionIndex(), this);
}

CVivazSoapServerSession* CVivazSoapServerSession::fromContext(struct soap* context)
{
    auto* session = context != nullptr ? static_cast<CVivazSoapServerSession*>(context->user) : nullptr;
    return session != nullptr && isLive(session) ? session : nullptr;
}

std::string CVivazSoapServerSession::destinationValue(const char* key)
{
    return getCfg()->getValueStr(m_destinationSection.c_str(), key);
}

long CVivazSoapServerSession::destinationInt(const char* key, long fallback)
{
    const std::string value = destinationValue(key);
    return value.empty() ? fallback : getCfg()->getValueInt(m_destinationSection.c_str(), key);
}

// --- per-attempt state ---------------------------------------------------------------------------------

void CVivazSoapServerSession::releaseTls()
{
    if (soapContext == nullptr) return;
    if (soap_valid_socket(soapContext->socket)) soap_force_closesock(soapContext);
    if (soapContext->ssl != nullptr) {
        SSL_free(soapContext->ssl);
        soapContext->ssl = nullptr;
    }
    if (soapContext->session != nullptr) {
        SSL_SESSION_free(soapContext->session);
        soapContext->session = nullptr;
    }
    if (soapContext->ctx != nullptr) {
        SSL_CTX_free(soapContext->ctx);
        soapContext->ctx = nullptr;
    }
}

// The WS-Security plug-in keeps pointers to the key it signs with, the key it decrypts with, the
// element list and its hooks: all must go before the key and the message data they point into do.
void CVivazSoapServerSession::releaseSecurityState()
{
    struct soap* context = soapContext;
    if (context->fpreparefinalrecv == acceptUnsignedFaults) context->fpreparefinalrecv = m_wsseFinalRecv;
    m_wsseFinalRecv = nullptr;
    soap_wsse_delete_Security(context);
    soap_wsse_verify_done(context);
    soap_wsse_decrypt_auto(context, SOAP_MEC_NONE, nullptr, 0);
    dropFinishedEncryption();
    auto* data = static_cast<soap_wsse_data*>(soap_lookup_plugin(context, soap_wsse_id));
    if (data != nullptr) {
        data->sign_alg = SOAP_SMD_NONE;
        data->sign_key = nullptr;
        data->vrfy_alg = SOAP_SMD_NONE;
        data->vrfy_key = nullptr;
        data->enco_key = nullptr;
        // The token store is the identity's; this context held a reference of its own.
        if (data->store != nullptr) X509_STORE_free(data->store);
        data->store = nullptr;
    }
    context->wsuid = nullptr;
    context->omode &= ~SOAP_SEC_WSUID;
    context->feltbegout = nullptr;
    context->feltendout = nullptr;
}

// After an encrypted request the plug-in keeps its finished encryption engine and would try to end
// it again on the answer, failing a plain answer; it is dropped once the request is out.
void CVivazSoapServerSession::dropFinishedEncryption()
{
    auto* data = static_cast<soap_wsse_data*>(soap_lookup_plugin(soapContext, soap_wsse_id));
    if (data != nullptr && data->mec != nullptr) {
        soap_mec_cleanup(soapContext, data->mec);
        SOAP_FREE(soapContext, data->mec);
        data->mec = nullptr;
    }
}

int CVivazSoapServerSession::acceptUnsignedFaults(struct soap* context)
{
    CVivazSoapServerSession* session = fromContext(context);
    if (session == nullptr || session->m_wsseFinalRecv == nullptr) return SOAP_OK;
    if (isUnsignedFault(context)) {
        session->writeLog(logWarning, "Unsigned SOAP fault received: its content is not authenticated", nullptr);
        return SOAP_OK;
    }
    return session->m_wsseFinalRecv(context);
}

int CVivazSoapServerSession::checkAnswerHeader(struct soap* context, const char* key, const char* value)
{
    CVivazSoapServerSession* session = fromContext(context);
    if (session == nullptr) return SOAP_EOF;
    if (key != nullptr && strcasecmp(key, "Content-Length") == 0) {
        const std::string length = alltrim(text(value));
        const bool number = !length.empty() && length.size() <= 19 &&
                            length.find_first_not_of("0123456789") == std::string::npos;
        if (!number || std::stoull(length) > kMaxAnswerLength) {
            session->writeLog(logError,
                              "Answer refused: its Content-Length \"" + length + "\" is not a length of at most " +
                                  std::to_string(kMaxAnswerLength) + " bytes",
                              nullptr);
            return SOAP_LENGTH;
        }
    }
    return session->m_savedParseHeader(context, key, value);
}

void CVivazSoapServerSession::cleanupSoap()
{
    signingKey.reset();
    clientCert.reset();
    encryptCert.reset();
    if (soapContext != nullptr) {
        releaseSecurityState();
        releaseTls();
        CSoapContext::clearCall(soapContext);
    }
    m_identity.reset();
}

// --- configureSoap -------------------------------------------------------------------------------------

bool CVivazSoapServerSession::chooseCertificateFileMode()
{
    CPayload* output = getOutputPayload();
    m_providerNumber = output != nullptr ? output->getPropertyStr("B01", 0) : std::string();
    m_officeNumber = output != nullptr ? output->getPropertyStr("B02", 0) : std::string();
    const std::string list = destinationValue("CertificateFileProviderPrefixes");
    if (list.empty() || output == nullptr) return true;
    for (const std::string& prefix : splitPrefixes(list)) {
        if (alltrim(m_providerNumber.substr(0, prefix.size())) == prefix) {
            writeLog(logTrace, "Provider ID starts with " + prefix + ", using certificate file", nullptr);
            return true;
        }
    }
    writeLog(logTrace, "Provider ID does not start with values in '" + list + "', using Digital ID", nullptr);
    return false;
}

bool CVivazSoapServerSession::checkAccess(const std::string& checkLine, const std::string& path)
{
    writeLog(logTrace, checkLine, nullptr);
    if (fileAccessible(path)) return true;
    const int error = errno;
    writeLog(logError, "Cannot access " + checkLine, nullptr);
    writeLog(logError, GetVivazErrorMsg(static_cast<unsigned long>(error), "", 1), nullptr);
    configError = VIVAZ_GENERAL_ERROR;
    return false;
}

// The section chain of the destination without the global section: the CA names' defaults depend on
// the provider's environment, so a name the chain does not set is left to the identity.
std::string CVivazSoapServerSession::destinationChainValue(const char* key, bool& found)
{
    return sectionChainValue(*getCfg(), m_destinationSection, key, found);
}

CIdentitySettings CVivazSoapServerSession::identitySettings(const std::string& certificateFile, const std::string& caFile,
                                                    bool trustFromKeyStores, const std::string& encryptFile)
{
    CIdentitySettings settings;
    settings.destinationId = getDestinationId();
    settings.verifyPeer = sslVerify == 1;
    settings.peerHost = endpointHost(endpoint);
    settings.certificateFile = certificateFile;
    settings.keyPassword = keyPassword;
    settings.caFile = caFile;
    settings.trustFromKeyStores = trustFromKeyStores;
    settings.encryptFile = encryptFile;
    if (settings.usesKeyStoreSearch()) settings.provider = providerQuery(m_providerNumber, m_officeNumber);
    if (trustFromKeyStores) {
        settings.caKeyStorePath = caKeyStorePath();
        settings.caCertificateName = destinationChainValue("CaCertificateName", settings.caCertificateNameSet);
        settings.rootCaCertificateName = destinationChainValue("RootCaCertificateName", settings.rootCaCertificateNameSet);
        settings.rootDir = m_rootDir;
    }
    return settings;
}

bool CVivazSoapServerSession::useIdentity(const CIdentitySettings& settings)
{
    CProviderIdentity::Built built = CProviderIdentityCache::instance().acquire(settings, sslVerifyCbFunction, identityLog());
    if (!built.identity) {
        if (!built.tlsFault.empty()) {
            // As gSOAP's own TLS set-up reports a file the TLS library refused.
            soap_set_receiver_error(soapContext, "SSL/TLS error", soap_strdup(soapContext, built.tlsFault.c_str()),
                                    SOAP_SSL_ERROR);
            *soap_faultcode(soapContext) = soapContext->version == 2 ? "SOAP-ENV:Sender" : "SOAP-ENV:Client";
        }
        configError = built.code != 0 ? built.code : VIVAZ_GENERAL_ERROR;
        return false;
    }
    installIdentity(std::move(built.identity));
    return true;
}

// The attempt's context uses the identity's TLS context (a reference of its own, released with the
// attempt); the certificates and key are held the same way.
void CVivazSoapServerSession::installIdentity(std::shared_ptr<const CProviderIdentity> identity)
{
    struct soap* context = soapContext;
    if (context->ctx != nullptr) SSL_CTX_free(context->ctx);
    SSL_CTX_up_ref(identity->tlsContext());
    context->ctx = identity->tlsContext();
    context->keyfile = nullptr;
    context->cafile = nullptr;
    context->capath = nullptr;
    context->password = nullptr;
    auto hold = [](X509* cert) {
        if (cert != nullptr) X509_up_ref(cert);
        return openssl::X509Ptr(cert);
    };
    clientCert = hold(identity->certificate());
    encryptCert = hold(identity->encryptCertificate());
    if (EVP_PKEY* key = identity->signingKey()) EVP_PKEY_up_ref(key);
    signingKey.reset(identity->signingKey());
    // Like the key-store loader: a provider certificate from the store sets the environment and the
    // CRL addresses; otherwise they keep what they were.
    if (identity->environment() != 0) {
        environment = identity->environment();
        crlUrl1 = identity->crlUrls().url1;
        crlUrl2 = identity->crlUrls().url2;
    }
    if (identity->settings().trustFromKeyStores) {
        caCertificateName = identity->caCertificateName();
        rootCaCertificateName = identity->rootCaCertificateName();
    }
    m_identity = std::move(identity);
}

void CVivazSoapServerSession::setUpProxy()
{
    struct soap* context = soapContext;
    context->proxy_host = nullptr;
    context->proxy_port = 0;
    context->proxy_userid = nullptr;
    context->proxy_passwd = nullptr;
    if (m_proxyServer.empty()) return;
    writeLog(logTrace, "Setting up proxy server", nullptr);
    m_proxyHost = m_proxyServer;
    context->proxy_host = m_proxyHost.c_str();
    context->proxy_port = m_proxyPort;
    if (!m_proxyUserId.empty()) {
        m_proxyUser = m_proxyUserId;
        m_proxyPass = m_proxyPassword;
        context->proxy_userid = m_proxyUser.c_str();
        context->proxy_passwd = m_proxyPass.c_str();
    }
}

void CVivazSoapServerSession::setUpAddressing()
{
    struct soap* context = soapContext;
    const std::string value = destinationValue("WS-Addressing");
    if (!value.empty() && getCfg()->getValueInt(m_destinationSection.c_str(), "WS-Addressing") == 0) return;
    writeLog(logTrace, "Setting up WS-Addressing", nullptr);
    m_wsaId = generateUUID();
    soap_wsa_request(context, m_wsaId.c_str(), endpoint.c_str(), action.c_str());
    const std::string from = destinationValue("FromAddress");
    if (!from.empty()) soap_wsa_add_From(context, soap_strdup(context, from.c_str()));
    const std::string replyTo = destinationValue("ReplyToAddress");
    soap_wsa_add_ReplyTo(context, replyTo.empty() ? soap_wsa_anonymousURI : soap_strdup(context, replyTo.c_str()));
    const std::string faultTo = destinationValue("FaultToAddress");
    if (!faultTo.empty()) soap_wsa_add_FaultTo(context, soap_strdup(context, faultTo.c_str()));
}

// In certificate-file mode WS-Security signs with the file's certificate and key, as the identity
// read them.
bool CVivazSoapServerSession::certificateFileReadable(const std::string& certificateFile)
{
    const std::string checkLine = "CertificateFile=" + certificateFile;
    const char* missing = clientCert == nullptr ? "Cannot read certificate from "
                          : signingKey == nullptr ? "Cannot read private key from "
                                                  : nullptr;
    if (missing == nullptr) return true;
    writeLog(logError, missing + checkLine, nullptr);
    writeLog(logError, GetVivazErrorMsg(kCannotReadCertificate, "", 1), nullptr);
    configError = VIVAZ_GENERAL_ERROR;
    return false;
}

bool CVivazSoapServerSession::setUpSecurity(const std::string& certificateFile, const std::string& encryptFile,
                                            bool encrypt)
{
    struct soap* context = soapContext;
    writeLog(logTrace, "Setting up WS-Security", nullptr);
    int r = 0;
    if (!certificateFile.empty() && !certificateFileReadable(certificateFile)) return false;
    // The X.509 tokens of signed answers are checked against the identity's store.
    auto* data = static_cast<soap_wsse_data*>(soap_lookup_plugin(context, soap_wsse_id));
    if (data != nullptr && m_identity != nullptr) {
        if (data->store != nullptr) X509_STORE_free(data->store);
        X509_STORE_up_ref(m_identity->tokenStore());
        data->store = m_identity->tokenStore();
    }

    const std::string authentication = lower(destinationValue("Authentication"));
    const std::string user = destinationValue("Username");
    const std::string password = destinationValue("UserPassword");
    if (authentication.find("usernametokentext") != std::string::npos)
        soap_wsse_add_UsernameTokenText(context, "User", soap_strdup(context, user.c_str()),
                                        soap_strdup(context, password.c_str()));
    else if (authentication.find("usernametokendigest") != std::string::npos)
        soap_wsse_add_UsernameTokenDigest(context, "User", soap_strdup(context, user.c_str()),
                                          soap_strdup(context, password.c_str()));
    if (authentication.find("binarysecuritytoken") != std::string::npos) {
        soap_wsse_add_BinarySecurityTokenX509(context, "X509Token", clientCert.get());
        soap_wsse_add_KeyInfo_SecurityTokenReferenceX509(context, "#X509Token");
    }

    const std::string signParts = destinationValue("SignMessageParts");
    std::string signList = replaceCommas(signParts);
    std::string encryptList;
    if (encrypt) {
        encryptList = alltrim(replaceCommas(destinationValue("EncryptMessageParts")));
        std::istringstream tags(encryptList);
        std::string tag;
        while (tags >> tag)
            if (!containsWord(signList, tag)) signList += " " + tag;
    }
    signList = alltrim(signList);
    if (!signList.empty()) soap_wsse_set_wsu_id(context, signList.c_str());

    if (encrypt) {
        if (encryptFile.empty()) {
            // Configured for encryption but nothing to encrypt with: refuse rather than send in clear.
            writeLog(logError, "No EncryptCertificateFile for the encryption this destination asks for", nullptr);
            configError = VIVAZ_GENERAL_ERROR;
            return false;
        }
        if (encryptCert == nullptr) {
            writeLog(logError, "Cannot read certificate from EncryptCertificateFile=" + encryptFile, nullptr);
            writeLog(logError, GetVivazErrorMsg(kCannotReadCertificate, "", 1), nullptr);
            configError = VIVAZ_GENERAL_ERROR;
        } else {
            const std::string keyId = destinationValue("EncryptCertificateSubjectKeyId");
            const char* subjectKeyId = keyId.empty() ? nullptr : soap_strdup(context, keyId.c_str());
            if (!encryptList.empty())
                r = soap_wsse_add_EncryptedKey_encrypt_only(context, SOAP_MEC_ENV_ENC_DES_CBC, "Cert", encryptCert.get(),
                                                            subjectKeyId, nullptr, nullptr,
                                                            soap_strdup(context, encryptList.c_str()));
            else if (destinationInt("EncryptMessageBody", 0) != 0)
                r = soap_wsse_add_EncryptedKey(context, SOAP_MEC_ENV_ENC_DES_CBC, "Cert", encryptCert.get(), subjectKeyId,
                                               nullptr, nullptr);
        }
    }
    soap_wsse_decrypt_auto(context, SOAP_MEC_ENV_DEC_DES_CBC, signingKey.get(), 0);
    if (configError != 0) return false;

    if (r == 0) {
        // A signature the plug-in refuses (no key, say) fails the set-up: a request configured to be
        // signed never goes out unsigned.
        if (!signParts.empty())
            r = soap_wsse_sign(context, SOAP_SMD_SIGN_RSA_SHA1, signingKey.get(), 0);
        else if (destinationInt("SignMessageBody", 0) != 0)
            r = soap_wsse_sign_body(context, SOAP_SMD_SIGN_RSA_SHA1, signingKey.get(), 0);
    }
    if (r == 0) {
        // Every answer must carry a valid signature, checked with the certificate of its own X.509
        // token; no fallback key: an answer without a token fails.
        soap_wsse_verify_auto(context, SOAP_SMD_NONE, nullptr, 0);
        m_wsseFinalRecv = context->fpreparefinalrecv;
        context->fpreparefinalrecv = acceptUnsignedFaults;
    }
    if (r != 0) {
        writeLog(logError, GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(r), "", 1), nullptr);
        configError = VIVAZ_GENERAL_ERROR;
    }
    return configError == 0;
}

void CVivazSoapServerSession::logContextFault()
{
    std::string faultClass, code, message, detail;
    const std::string fault = GetVivazSoapFault(soapContext, &faultClass, &code, &message, &detail);
    if (!fault.empty()) {
        writeLog(logError, "SOAP fault actor: " + alltrim(faultClass), nullptr);
        writeLog(logError, "SOAP fault code: " + alltrim(code), nullptr);
        writeLog(logError, "SOAP fault message: " + alltrim(message), nullptr);
        writeLog(logError, "SOAP fault detail: " + alltrim(detail), nullptr);
    }
    writeLog(logError,
             GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(soapContext->error), "", 1), nullptr);
}

unsigned long CVivazSoapServerSession::configureSoap()
{
    configError = 0;
    if (soapContext == nullptr) return configError = VIVAZ_GENERAL_ERROR;
    // Nothing of an earlier attempt or request survives: TLS context, certificates, keys, headers.
    cleanupSoap();
    soapContext->error = SOAP_OK;

    const bool certificateFileMode = chooseCertificateFileMode();
    endpoint = certificateFileMode ? destinationValue("CertificateFileEndPoint") : std::string();
    if (endpoint.empty()) endpoint = destinationValue("endPoint");
    if (endpoint.empty()) {
        writeLog(logError, "No SOAP endpoint defined", nullptr);
        writeLog(logError, GetVivazErrorMsg(kNoEndpoint, "", 1), nullptr);
        return configError = VIVAZ_GENERAL_ERROR;
    }
    writeLog(logDebug, "SOAP Endpoint=" + endpoint, nullptr);
    action = certificateFileMode ? destinationValue("CertificateFileAction") : std::string();
    if (action.empty()) action = destinationValue("action");
    if (action.empty()) action = kDefaultAction;
    writeLog(logDebug, "SOAP Action=" + action, nullptr);

    const bool encrypt = destinationInt("EncryptMessageBody", 0) != 0 || !destinationValue("EncryptMessageParts").empty();
    if (destinationValue("sslVerify") == "0") {
        writeLog(logDebug, "SSL verification disabled", nullptr);
        sslVerify = 0;
    }
    if (sslVerify == 0)
        writeLog(logError, "TLS verification of the insurer's certificate is switched off for this destination", nullptr);

    const std::string directory = m_rootDir + "/" + getDestinationId();
    auto resolve = [&](const char* key) {
        const std::string name = destinationValue(key);
        return name.empty() ? std::string() : setFilePath(name, directory);
    };
    std::string caFile = certificateFileMode ? resolve("CACertificateFile") : std::string();
    std::string certificateFile = certificateFileMode ? resolve("CertificateFile") : std::string();
    const std::string encryptFile = resolve("EncryptCertificateFile");
    keyPassword = destinationValue("CertificateKeyPassword");

    std::string tlsCaFile;
    if (!caFile.empty() && sslVerify == 1 && checkAccess("CACertificateFile=" + caFile, caFile)) tlsCaFile = caFile;
    std::string certificateTaken;
    if (configError == 0 && !certificateFile.empty() &&
        checkAccess("CertificateFile=" + certificateFile, certificateFile))
        certificateTaken = certificateFile;
    if (configError == 0 && encrypt && !encryptFile.empty())
        checkAccess("EncryptCertificateFile=" + encryptFile, encryptFile);

    if (configError == 0) {
        m_timeouts = CSoapTimeouts::forDestination(*getCfg(), m_destinationSection, m_readWriteTimeout, m_connectTimeout);
        soapContext->recv_timeout = soapContext->send_timeout = m_timeouts.readWriteSeconds;
        soapContext->connect_timeout = m_timeouts.connectSeconds;
        providerOidPrefix = destinationValue("ProviderOidPrefix");
        officeOidPrefix = destinationValue("OfficeOidPrefix");
        if (!providerOidPrefix.empty() && providerOidPrefix.back() != '.') providerOidPrefix += '.';
        if (!officeOidPrefix.empty() && officeOidPrefix.back() != '.') officeOidPrefix += '.';

        // The insurer's certificate must name the endpoint's host: gSOAP checks it when server
        // authentication is required (never SOAP_SSL_SKIP_HOST_CHECK).
        soapContext->ssl_flags = SOAP_SSL_CLIENT | (sslVerify == 1 ? SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION
                                                                   : SOAP_SSL_ALLOW_EXPIRED_CERTIFICATE);
        const bool trustFromKeyStores = caFile.empty();
        if (useIdentity(identitySettings(certificateTaken, tlsCaFile, trustFromKeyStores, encrypt ? encryptFile : ""))) {
            if (m_identity->checksRevocation())
                configError = checkProviderRevocation();
            else if (trustFromKeyStores && sslVerify == 1)
                writeLog(logTrace, "Unknown environment (test or prod), will not use CRL", nullptr);
        }
    }
    if (configError == 0) setUpProxy();
    if (configError == 0) setUpAddressing();
    if (configError == 0) {
        const std::string security = destinationValue("WS-Security");
        if (!security.empty() && getCfg()->getValueInt(m_destinationSection.c_str(), "WS-Security") != 0)
            setUpSecurity(certificateTaken, encryptFile, encrypt);
    }
    if (configError != 0 && soapContext->error != SOAP_OK) logContextFault();
    return configError;
}

// --- the call ------------------------------------------------------------------------------------------

int CVivazSoapServerSession::maxRetries()
{
    const std::string value = destinationValue("MaxRetries");
    if (!value.empty()) return static_cast<int>(getCfg()->getValueInt(m_destinationSection.c_str(), "MaxRetries"));
    const std::string main = getCfg()->getValueStr(kMainSection, "MaxRetries");
    return main.empty() ? kDefaultMaxRetries : static_cast<int>(getCfg()->getValueInt(kMainSection, "MaxRetries"));
}

// The call resumes the TLS session of the identity's last completed call, when there is one; a
// call that completes leaves its own for the next, any failure leaves none.
int CVivazSoapServerSession::callService(zuv__RARATransaction* request, zuv__RARATransaction* response)
{
    struct soap* context = soapContext;
    CTlsResumption* resumption = m_identity != nullptr ? &m_identity->resumption() : nullptr;
    const auto chainStart = resumption != nullptr ? resumption->offer(context) : CTlsResumption::Clock::now();
    const char* soapAction = action.empty() ? nullptr : action.c_str();
    if (soap_send___zuv__RARAService(context, endpoint.c_str(), soapAction, request) == SOAP_OK) {
        dropFinishedEncryption();
        soap_recv___zuv__RARAService(context, response);
    }
    if (resumption != nullptr) {
        if (context->error == SOAP_OK)
            resumption->keepFrom(context, chainStart);
        else
            resumption->drop(context);
    }
    return context->error;
}

// Decides from the context's error whether to try again and sets the attempt's status. The deadline
// is measured on a steady clock: it is an interval, and must not move with a pinned date.
bool CVivazSoapServerSession::classifyFailure(std::chrono::steady_clock::time_point deadline, unsigned long* status)
{
    struct soap* context = soapContext;
    int e = context->error;
    bool retry = false;
    if (e >= 200 && e <= 299) {
        e = context->error = VIVAZ_SOAP_VERSIONMISMATCH;
        retry = true;
    } else if (e < 300 || e > 599) {
        std::string faultClass, code, message, detail;
        const std::string fault = GetVivazSoapFault(context, &faultClass, &code, &message, &detail);
        if (alltrim(faultClass) == "Server") retry = true;
        if (!fault.empty()) {
            CLogger* log = getLog();
            if (log != nullptr) {
                log->write(logError, "SOAP fault actor: " + alltrim(faultClass));
                log->write(logError, "SOAP fault code: " + alltrim(code));
                log->write(logError, "SOAP fault message: " + alltrim(message));
                log->write(logError, "SOAP fault detail: " + alltrim(detail));
            }
        }
        if (e == SOAP_EOF) {
            if (std::chrono::steady_clock::now() < deadline) {
                e = VIVAZ_SOAP_DISCONNECT;
            } else {
                e = VIVAZ_SOAP_READ_TIMEOUT;
                retry = true;
            }
        } else if (e == SOAP_TCP_ERROR) {
            retry = true;
        }
        writeLog(logError, GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(e), "", 1), nullptr);
    } else {
        writeLog(logError, GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(e), "", 1), nullptr);
        retry = e != 401 && e != 403;
    }
    *status = errorNumberToStatus(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(e));
    return retry;
}

bool CVivazSoapServerSession::classifyEnded(CAttemptDeadline::End ended, unsigned long* status)
{
    if (ended == CAttemptDeadline::End::Stop) {
        writeLog(logError, "SOAP call ended: the daemon is stopping", nullptr);
        *status = VIVAZ_GENERAL_ERROR;
        return false;
    }
    writeLog(logError,
             "SOAP call ended: no complete answer within " + std::to_string(m_timeouts.attemptBudget().count()) +
                 " s (ConnectTimeout + 2 x ReadWriteTimeout)",
             nullptr);
    soapContext->error = VIVAZ_SOAP_READ_TIMEOUT;
    writeLog(logError, GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + VIVAZ_SOAP_READ_TIMEOUT, "", 1), nullptr);
    *status = errorNumberToStatus(VIVAZ_SOAP_ERROR_BASE + VIVAZ_SOAP_READ_TIMEOUT);
    return true;
}

unsigned long CVivazSoapServerSession::sendRequestMsg()
{
    const int limit = maxRetries();
    const std::string requestFormat = getRequestFormat();
    CPayload* output = getOutputPayload();
    const std::string value = cp850ToUtf8(output != nullptr ? output->str() : std::string());
    unsigned long status = 0;
    int attempt = 0;
    while (attempt <= limit) {
        status = configureSoap();
        if (status != 0) break;
        struct soap* context = soapContext;
        zuv__RARATransaction* request = soap_new_zuv__RARATransaction(context, -1);
        zuv__RARATransaction* response = soap_new_zuv__RARATransaction(context, -1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(context->recv_timeout);
        request->Format = soap_strdup(context, requestFormat.c_str());
        request->Value = soap_strdup(context, value.c_str());
        writeLog(logTrace, attempt == 0 ? "Making SOAP call" : "Retrying SOAP call", nullptr);
        bool retry = false;
        m_attempt.begin(m_timeouts.attemptBudget());
        const bool failed = callService(request, response) != SOAP_OK;
        // An attempt the hooks ended is a failure even when gSOAP made sense of what had arrived.
        const CAttemptDeadline::End ended = m_attempt.finish();
        if (ended != CAttemptDeadline::End::None)
            retry = classifyEnded(ended, &status);
        else if (failed)
            retry = classifyFailure(deadline, &status);
        if (retry) {
            ++attempt;
            cleanupSoap();
            continue;
        }
        if (status == 0 && response->Value != nullptr && *response->Value != '\0') {
            CMsgEnvelope* input = getInputMsg();
            if (input != nullptr) input->str(utf8ToCp850(response->Value));
        }
        break;
    }
    if (status != 0 && getError() == 0) setError(status, "", "");
    return status;
}

std::string CVivazSoapServerSession::GetVivazSoapFault(struct soap* context, std::string* faultClass, std::string* code,
                                                       std::string* message, std::string* detail)
{
    if (context == nullptr || context->error == SOAP_OK) return "";
    const char** codeSlot = soap_faultcode(context);
    if (codeSlot == nullptr) return "";
    if (*codeSlot == nullptr) soap_set_fault(context);
    const std::string faultCode = text(*codeSlot);
    const std::string cls = faultCode.find("Server") != std::string::npos ? "Server" : "Client";
    if (faultClass != nullptr) *faultClass = cls;

    std::string shortCode = faultCode;
    const size_t at = faultCode.find(cls);
    if (at != std::string::npos) shortCode = faultCode.substr(at + cls.size());
    size_t skip = 0;
    while (skip < shortCode.size() && std::strchr(". :\"", shortCode[skip]) != nullptr) ++skip;
    shortCode = shortCode.substr(skip);

    const char** stringSlot = soap_faultstring(context);
    const std::string faultMessage = stringSlot != nullptr ? text(*stringSlot) : std::string();
    std::string faultDetail;
    if (context->fault != nullptr) {
        const SOAP_ENV__Detail* d = context->version == 2 ? context->fault->SOAP_ENV__Detail : context->fault->detail;
        if (d != nullptr) faultDetail = text(d->__any);
    }
    if (shortCode.empty()) {
        int major = 0, minor = 0, number = 0;
        if (std::sscanf(faultMessage.c_str(), "HTTP/%d.%d %d ", &major, &minor, &number) == 3)
            shortCode = std::to_string(number);
    }
    if (code != nullptr) *code = shortCode;
    if (message != nullptr) *message = faultMessage;
    if (detail != nullptr) *detail = faultDetail;
    return faultDetail.empty() ? faultMessage : faultDetail;
}

// --- free functions ------------------------------------------------------------------------------------

int myopen(struct soap* context, const char* endpoint, const char* host, int port)
{
    CVivazSoapServerSession* session = CVivazSoapServerSession::fromContext(context);
    if (session == nullptr) return SOAP_INVALID_SOCKET;
    // gSOAP makes the TLS connection (after a proxy's CONNECT, when there is one) and completes its
    // handshake inside its connect function, on this thread.
    if (session->m_attempt.check() != CAttemptDeadline::End::None) {
        context->errnum = 0;
        context->error = SOAP_EOF;
        return SOAP_INVALID_SOCKET;
    }
    const ConnectingSession connecting(session);
    const CBoundedTimeout bounded(context->connect_timeout, session->m_attempt);
    const int fd = session->m_savedOpen(context, endpoint, host, port);
    // A connection cut short by the bound is the attempt's end, not the insurer's.
    if (!soap_valid_socket(fd)) session->m_attempt.check();
    return fd;
}

int mysend(struct soap* context, const char* data, size_t length)
{
    CVivazSoapServerSession* session = CVivazSoapServerSession::fromContext(context);
    if (session == nullptr) return SOAP_EOF;
    if (session->m_attempt.check() != CAttemptDeadline::End::None) {
        CAttemptDeadline::abandon(context);
        return SOAP_EOF;
    }
    session->logTraffic("Sending ", " bytes to destination ", data, length, *session->m_sendMask);
    const CBoundedTimeout bounded(context->send_timeout, session->m_attempt);
    const int rc = session->savedSend(context, data, length);
    // A send cut short by the bound is the attempt's end, not the insurer's.
    if (rc != SOAP_OK && session->m_attempt.check() != CAttemptDeadline::End::None) CAttemptDeadline::abandon(context);
    return rc;
}

size_t myrecv(struct soap* context, char* buffer, size_t length)
{
    CVivazSoapServerSession* session = CVivazSoapServerSession::fromContext(context);
    if (session == nullptr) return 0;
    const size_t n = session->m_attempt.receive(context, buffer, length, session->savedRecv);
    if (n != 0) session->logTraffic("Received ", " bytes from destination ", buffer, n, *session->m_recvMask);
    return n;
}

int sslVerifyCbFunction(int ok, X509_STORE_CTX* store)
{
    if (ok == -1) {
        registerSession(reinterpret_cast<const CVivazSoapServerSession*>(store));
        return -1;
    }
    if (store == nullptr) return ok;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) return ok;
    auto* session = static_cast<CVivazSoapServerSession*>(SSL_get_ex_data(ssl, connectionIndex()));
    if (session == nullptr && t_connectingSession != nullptr) {
        // The connection's first check: it belongs to the session connecting on this thread.
        session = t_connectingSession;
        session->bindConnection(ssl);
    }
    // The handshake runs on the session's own thread inside its call, so a live session stays alive
    // until this returns.
    if (session == nullptr || !isLive(session)) return ok;
    return session->sslVerifyCallback(ok, store);
}

int ssl_password(char* buffer, int size, int rwflag, void* userdata)
{
    return keystore::passwordCallback(buffer, size, rwflag, userdata);
}

int ssl_no_verify_callback(int ok, X509_STORE_CTX* store)
{
    if (ok != 0) return ok;
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}
