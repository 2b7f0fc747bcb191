// driver/vivazsoapserversession.cpp -- CVivazSoapServerSession: one attempt set up, made and judged, and
// the attempts of a call; the work itself is done by the collaborators in driver/soapsession/.
#include "driver/vivazsoapserversession.h"

#include "driver/codepage.h"
#include "driver/identity/identitysettings.h"
#include "driver/identity/provideridentity.h"
#include "driver/refusedanswer.h"
#include "driver/sectionchain.h"
#include "driver/soap/binding.h"
#include "driver/soapsession/providerprefixes.h"
#include "driver/soapsession/soapfault.h"
#include "driver/soapsession/soapretrypolicy.h"
#include "driver/soapsession/tlsbounds.h"
#include "driver/vivazerr.h"
#include "relay/config/config.h"
#include "relay/logger/logger.h"
#include "relay/msgpart/msgenvelope.h"
#include "relay/msgpart/payload.h"
#include "relay/session/clientsession.h"
#include "relay/string_utils/string_utils.h"
#include "relay/string_utils/url.h"
#include "relay/string_utils/uuid.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>

namespace {

constexpr const char* kMainSection = "Main";
constexpr const char* kDefaultAction = "urn:rara:v1:RARAService";
constexpr unsigned long kNoEndpoint = VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(VIVAZ_SOAP_TCP_ERROR);

bool fileAccessible(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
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

std::string withTrailingDot(std::string prefix)
{
    if (!prefix.empty() && prefix.back() != '.') prefix += '.';
    return prefix;
}

// The MaxRetries of section (with its inheritance), read as the start-up check reads it; nothing when
// it is not set. A value that check refuses but that is set afterwards, and is no number, allows no
// retry: the call still makes its one attempt.
std::optional<long> configuredRetryLimit(const CConfig& cfg, const char* section)
{
    const std::string text = cfg.getValueStr(section, "MaxRetries");
    if (text.empty()) return std::nullopt;
    return retryLimitNumber(text).value_or(0);
}

CSoapSessionHooks sessionHooks()
{
    CSoapSessionHooks hooks;
    hooks.open = myopen;
    hooks.send = mysend;
    hooks.recv = myrecv;
    hooks.parseHeader = checkAnswerHeader;
    hooks.parseHead = parseAnswerHead;
    hooks.prepareRecv = keepAnswerBytes;
    hooks.elementBegin = beginAnswerElement;
    hooks.filterRecv = passFilteredAnswer;
    hooks.verify = sslVerifyCbFunction;
    return hooks;
}

} // namespace

// --- construction ------------------------------------------------------------------------------------

CVivazSoapServerSession::CVivazSoapServerSession(std::string destinationId, int sessionId, CLogger* log, CConfig* cfg,
                                                 const char* section)
    : CVivazServerSession(std::move(destinationId), sessionId, log, cfg, section),
      m_revocation(m_context.get(), collaboratorLog(),
                   CSoapCrlSource{m_rootDir, m_readWriteTimeout, m_connectTimeout, m_maxCrlSize, m_proxyServer,
                                  m_proxyPort, m_attempt}),
      m_keyStore(*cfg, m_rootDir)
{
    m_destinationSection = "Destination " + getDestinationId();
    if (!m_context) {
        writeLog(logError, "Cannot create the SOAP context", nullptr);
        return;
    }
    m_context.installHooks(this, sessionHooks(), kMaxSoapAnswerLength);
}

// The WS-Security state points into the context's data: it goes first, then the context with its
// TLS connection (which leads to this session) before the rest of the session.
CVivazSoapServerSession::~CVivazSoapServerSession()
{
    m_security.release(m_context.get());
}

unsigned long CVivazSoapServerSession::connect()
{
    return 0;
}

identity::LogSink CVivazSoapServerSession::lineSink()
{
    return [this](logLevel level, const std::string& text) { writeLog(level, text, nullptr); };
}

CSoapSessionLog CVivazSoapServerSession::collaboratorLog()
{
    return CSoapSessionLog{lineSink(), getLog()};
}

void CVivazSoapServerSession::bindConnection(SSL* ssl)
{
    if (ssl != nullptr) SSL_set_ex_data(ssl, soapConnectionIndex(), this);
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

// The WS-Security state points into the keys and the message data: it goes first.
void CVivazSoapServerSession::cleanupSoap()
{
    if (m_context) m_security.release(m_context.get());
    m_attemptIdentity.release();
    m_answer.release();
    if (m_context) m_context.resetAttempt();
}

// --- configureSoap -------------------------------------------------------------------------------------

bool CVivazSoapServerSession::chooseCertificateFileMode()
{
    CPayload* output = getOutputPayload();
    m_providerNumber = output != nullptr ? output->getPropertyStr("B01", 0) : std::string();
    m_officeNumber = output != nullptr ? output->getPropertyStr("B02", 0) : std::string();
    const std::string list = destinationValue("CertificateFileProviderPrefixes");
    if (list.empty() || output == nullptr) return true;
    std::string prefix;
    if (matchProviderPrefix(list, m_providerNumber, prefix)) {
        writeLog(logTrace, "Provider ID starts with " + prefix + ", using certificate file", nullptr);
        return true;
    }
    writeLog(logTrace, "Provider ID does not start with values in '" + list + "', using Digital ID", nullptr);
    return false;
}

// The endpoint and action of the mode; false (1001) without an endpoint.
bool CVivazSoapServerSession::chooseEndpointAndAction(bool certificateFileMode)
{
    m_endpoint = certificateFileMode ? destinationValue("CertificateFileEndPoint") : std::string();
    if (m_endpoint.empty()) m_endpoint = destinationValue("endPoint");
    if (m_endpoint.empty()) {
        writeLog(logError, "No SOAP endpoint defined", nullptr);
        writeLog(logError, GetVivazErrorMsg(kNoEndpoint, "", 1), nullptr);
        m_configError = VIVAZ_GENERAL_ERROR;
        return false;
    }
    writeLog(logDebug, "SOAP Endpoint=" + m_endpoint, nullptr);
    m_action = certificateFileMode ? destinationValue("CertificateFileAction") : std::string();
    if (m_action.empty()) m_action = destinationValue("action");
    if (m_action.empty()) m_action = kDefaultAction;
    writeLog(logDebug, "SOAP Action=" + m_action, nullptr);
    return true;
}

bool CVivazSoapServerSession::checkAccess(const std::string& checkLine, const std::string& path)
{
    writeLog(logTrace, checkLine, nullptr);
    if (fileAccessible(path)) return true;
    const int error = errno;
    writeLog(logError, "Cannot access " + checkLine, nullptr);
    writeLog(logError, GetVivazErrorMsg(static_cast<unsigned long>(error), "", 1), nullptr);
    m_configError = VIVAZ_GENERAL_ERROR;
    return false;
}

// The section chain of the destination without the global section: the CA names' defaults depend on
// the provider's environment, so a name the chain does not set is left to the identity.
std::string CVivazSoapServerSession::destinationChainValue(const char* key, bool& found)
{
    return sectionChainValue(*getCfg(), m_destinationSection, key, found);
}

CIdentitySettings CVivazSoapServerSession::identitySettings(const std::string& certificateFile,
                                                            const std::string& caFile, bool trustFromKeyStores,
                                                            const std::string& encryptFile)
{
    CIdentitySettings settings;
    settings.destinationId = getDestinationId();
    settings.verifyPeer = m_sslVerify == 1;
    settings.peerHost = endpointHost(m_endpoint);
    settings.certificateFile = certificateFile;
    settings.keyPassword = m_keyPassword;
    settings.caFile = caFile;
    settings.trustFromKeyStores = trustFromKeyStores;
    settings.encryptFile = encryptFile;
    settings.minTlsVersion = tlsBound(*getCfg(), m_destinationSection, kTlsMinVersionKey);
    settings.maxTlsVersion = tlsBound(*getCfg(), m_destinationSection, kTlsMaxVersionKey);
    if (settings.usesKeyStoreSearch()) settings.provider = m_keyStore.providerQuery(m_providerNumber, m_officeNumber);
    if (trustFromKeyStores) {
        settings.caKeyStorePath = m_keyStore.caKeyStorePath();
        settings.caCertificateName = destinationChainValue("CaCertificateName", settings.caCertificateNameSet);
        settings.rootCaCertificateName = destinationChainValue("RootCaCertificateName",
                                                               settings.rootCaCertificateNameSet);
        settings.rootDir = m_rootDir;
    }
    return settings;
}

// The attempt's context uses the identity's TLS context, certificates and key. Like the key-store
// loader, a provider certificate from the store sets the environment and the CRL addresses;
// otherwise they keep what they were.
bool CVivazSoapServerSession::useIdentity(const CIdentitySettings& settings)
{
    m_configError = m_attemptIdentity.acquire(m_context, settings, lineSink());
    if (m_configError != 0) return false;
    const CProviderIdentity& identity = *m_attemptIdentity.identity();
    if (identity.environment() != 0) m_revocation.useProvider(identity.environment());
    if (identity.settings().trustFromKeyStores) {
        m_caCertificateName = identity.caCertificateName();
        m_rootCaCertificateName = identity.rootCaCertificateName();
    }
    return true;
}

// The identity was built with the stored CRL as it was then; a CRL stored by the refresh is taken
// through the rebuilt identity.
unsigned long CVivazSoapServerSession::checkProviderRevocation()
{
    const CProviderIdentity* identity = m_attemptIdentity.identity();
    if (identity == nullptr || !identity->checksRevocation()) return 0;
    bool replaced = false;
    if (const unsigned long result = m_revocation.refreshProviderCrl(*identity, replaced)) return result;
    if (replaced) {
        const CIdentitySettings settings = identity->settings();
        if (!useIdentity(settings)) return m_configError;
    }
    return m_revocation.checkProviderCrl(*m_attemptIdentity.identity(), m_attemptIdentity.clientCert());
}

// Time-outs, OID prefixes, TLS flags, the attempt's identity and the provider's revocation check.
void CVivazSoapServerSession::setUpTransport(const std::string& certificateFile, const std::string& caFile,
                                             bool trustFromKeyStores, const std::string& encryptFile)
{
    struct soap* context = m_context.get();
    m_timeouts = destinationTimeouts();
    context->recv_timeout = context->send_timeout = m_timeouts.readWriteSeconds;
    context->connect_timeout = m_timeouts.connectSeconds;
    m_keyStore.setOidPrefixes(withTrailingDot(destinationValue("ProviderOidPrefix")),
                              withTrailingDot(destinationValue("OfficeOidPrefix")));
    // With verification off, an expired provider certificate may serve and a missing one is a warning.
    m_keyStore.setVerify(m_sslVerify == 1);
    // The insurer's certificate must name the endpoint's host: gSOAP checks it when server
    // authentication is required (never SOAP_SSL_SKIP_HOST_CHECK).
    context->ssl_flags = SOAP_SSL_CLIENT | (m_sslVerify == 1 ? SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION
                                                             : SOAP_SSL_ALLOW_EXPIRED_CERTIFICATE);
    if (!useIdentity(identitySettings(certificateFile, caFile, trustFromKeyStores, encryptFile))) return;
    if (m_attemptIdentity.identity()->checksRevocation())
        m_configError = checkProviderRevocation();
    else if (trustFromKeyStores && m_sslVerify == 1)
        writeLog(logTrace, "Unknown environment (test or prod), will not use CRL", nullptr);
}

void CVivazSoapServerSession::setUpProxy()
{
    if (!m_proxyServer.empty()) writeLog(logTrace, "Setting up proxy server", nullptr);
    m_context.useProxy(m_proxyServer, m_proxyPort, m_proxyUserId, m_proxyPassword);
}

void CVivazSoapServerSession::setUpAddressing()
{
    struct soap* context = m_context.get();
    const std::string value = destinationValue("WS-Addressing");
    if (!value.empty() && getCfg()->getValueInt(m_destinationSection.c_str(), "WS-Addressing") == 0) return;
    writeLog(logTrace, "Setting up WS-Addressing", nullptr);
    m_wsaId = generateUUID();
    soap_wsa_request(context, m_wsaId.c_str(), m_endpoint.c_str(), m_action.c_str());
    const std::string from = destinationValue("FromAddress");
    if (!from.empty()) soap_wsa_add_From(context, soap_strdup(context, from.c_str()));
    const std::string replyTo = destinationValue("ReplyToAddress");
    soap_wsa_add_ReplyTo(context, replyTo.empty() ? soap_wsa_anonymousURI : soap_strdup(context, replyTo.c_str()));
    const std::string faultTo = destinationValue("FaultToAddress");
    if (!faultTo.empty()) soap_wsa_add_FaultTo(context, soap_strdup(context, faultTo.c_str()));
}

void CVivazSoapServerSession::setUpSecurity(const std::string& certificateFile, const std::string& encryptFile,
                                            bool encrypt)
{
    const std::string security = destinationValue("WS-Security");
    if (security.empty() || getCfg()->getValueInt(m_destinationSection.c_str(), "WS-Security") == 0) return;
    CSoapSecurityInput input(*getCfg(), m_destinationSection.c_str(), certificateFile, encryptFile);
    input.encrypt = encrypt;
    input.clientCert = m_attemptIdentity.clientCert();
    input.encryptCert = m_attemptIdentity.encryptCert();
    input.signingKey = m_attemptIdentity.signingKey();
    const CProviderIdentity* identity = m_attemptIdentity.identity();
    input.tokenStore = identity != nullptr ? identity->tokenStore() : nullptr;
    input.checkAnswer = acceptUnsignedFaults;
    m_configError = m_security.setUp(m_context.get(), input, lineSink());
}

// A fault in four lines at level (with the session's id or without), when it has a message or detail.
void CVivazSoapServerSession::logFault(const CSoapFaultParts& fault, bool withSessionId, logLevel level)
{
    if (fault.message.empty() && fault.detail.empty()) return;
    CLogger* log = getLog();
    const auto line = [&](const std::string& text) {
        if (withSessionId)
            writeLog(level, text, nullptr);
        else if (log != nullptr)
            log->write(level, text);
    };
    line("SOAP fault actor: " + alltrim(fault.faultClass));
    line("SOAP fault code: " + alltrim(fault.code));
    line("SOAP fault message: " + alltrim(fault.message));
    line("SOAP fault detail: " + alltrim(fault.detail));
}

void CVivazSoapServerSession::logContextFault()
{
    CSoapFaultParts fault;
    if (splitSoapFault(m_context.get(), fault)) logFault(fault, true, logError);
    writeLog(logError, GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(m_context->error), "", 1),
             nullptr);
}

unsigned long CVivazSoapServerSession::configureSoap()
{
    m_configError = 0;
    if (!m_context) return m_configError = VIVAZ_GENERAL_ERROR;
    // Nothing of an earlier attempt or request survives: TLS context, certificates, keys, headers.
    cleanupSoap();
    m_context->error = SOAP_OK;

    const bool certificateFileMode = chooseCertificateFileMode();
    if (!chooseEndpointAndAction(certificateFileMode)) return m_configError;

    const bool encrypt = destinationInt("EncryptMessageBody", 0) != 0 ||
                         !destinationValue("EncryptMessageParts").empty();
    if (destinationValue("sslVerify") == "0") {
        writeLog(logDebug, "SSL verification disabled", nullptr);
        m_sslVerify = 0;
    }
    if (m_sslVerify == 0)
        writeLog(logError, "TLS verification of the insurer's certificate is switched off for this destination",
                 nullptr);

    const std::string directory = m_rootDir + "/" + getDestinationId();
    auto resolve = [&](const char* key) {
        const std::string name = destinationValue(key);
        return name.empty() ? std::string() : setFilePath(name, directory);
    };
    const std::string caFile = certificateFileMode ? resolve("CACertificateFile") : std::string();
    const std::string certificateFile = certificateFileMode ? resolve("CertificateFile") : std::string();
    const std::string encryptFile = resolve("EncryptCertificateFile");
    m_keyPassword = destinationValue("CertificateKeyPassword");

    std::string tlsCaFile;
    if (!caFile.empty() && m_sslVerify == 1 && checkAccess("CACertificateFile=" + caFile, caFile)) tlsCaFile = caFile;
    std::string certificateTaken;
    if (m_configError == 0 && !certificateFile.empty() &&
        checkAccess("CertificateFile=" + certificateFile, certificateFile))
        certificateTaken = certificateFile;
    if (m_configError == 0 && encrypt && !encryptFile.empty())
        checkAccess("EncryptCertificateFile=" + encryptFile, encryptFile);

    if (m_configError == 0) setUpTransport(certificateTaken, tlsCaFile, caFile.empty(), encrypt ? encryptFile : "");
    if (m_configError == 0) setUpProxy();
    if (m_configError == 0) setUpAddressing();
    if (m_configError == 0) setUpSecurity(certificateTaken, encryptFile, encrypt);
    if (m_configError != 0 && m_context->error != SOAP_OK) logContextFault();
    return m_configError;
}

// --- the call ------------------------------------------------------------------------------------------

CSoapTimeouts CVivazSoapServerSession::destinationTimeouts()
{
    return CSoapTimeouts::forDestination(*getCfg(), m_destinationSection, m_readWriteTimeout, m_connectTimeout);
}

bool CVivazSoapServerSession::refuseRevokedInsurer(int fd)
{
    struct soap* context = m_context.get();
    if (m_revocation.checkInsurerCrl(context->ssl, m_sslVerify == 1) == 0) return false;
    // Closed as a failed handshake would leave it: nothing was sent, the attempt fails on TLS.
    CAttemptDeadline::abandon(context);
    context->socket = fd;
    soap_force_closesock(context);
    soap_set_receiver_error(context, "SSL/TLS error", "the insurer's certificate failed its revocation check",
                            SOAP_SSL_ERROR);
    return true;
}

int CVivazSoapServerSession::maxRetries()
{
    const std::optional<long> destination = configuredRetryLimit(*getCfg(), m_destinationSection.c_str());
    return soapRetryLimit(destination, destination ? std::nullopt : configuredRetryLimit(*getCfg(), kMainSection));
}

// The call resumes the TLS session of the identity's last completed call, when there is one; a
// call that completes leaves its own for the next, any failure leaves none.
int CVivazSoapServerSession::callService(zuv__RARATransaction* request, zuv__RARATransaction* response)
{
    struct soap* context = m_context.get();
    const CProviderIdentity* identity = m_attemptIdentity.identity();
    CTlsResumption* resumption = identity != nullptr ? &identity->resumption() : nullptr;
    const auto chainStart = resumption != nullptr ? resumption->offer(context) : CTlsResumption::Clock::now();
    const char* soapAction = m_action.empty() ? nullptr : m_action.c_str();
    if (soap_send___zuv__RARAService(context, m_endpoint.c_str(), soapAction, request) == SOAP_OK) {
        CSoapSecurity::dropFinishedEncryption(context);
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

void CVivazSoapServerSession::refuseAnswer(const std::string& reason)
{
    CClientSession* client = getClient();
    std::istringstream message(m_answer.text());
    logRefusedAnswer(*this, client != nullptr ? client->getPropertyStr("sequence") : std::string(), reason, message);
}

std::string CVivazSoapServerSession::ownCheckReason(const CSoapFaultParts& fault) const
{
    if (!m_security.refusal().empty()) return m_security.refusal();
    // The plug-in's checks while it reads (its decryption, say) fail with a fault of their own.
    return "the daemon's check of it failed: " + alltrim(fault.detail.empty() ? fault.message : fault.detail);
}

std::string CVivazSoapServerSession::unreadReason(const SoapAttemptDecision& decision, const CSoapFaultParts& fault)
{
    const std::string reading = alltrim(fault.message) + (fault.message.empty() || fault.detail.empty() ? "" : ": ") +
                                alltrim(fault.detail);
    return "the daemon cannot read it: " +
           GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(decision.errorNumber), "", 0) +
           (reading.empty() ? "" : " (" + reading + ")");
}

void CVivazSoapServerSession::logAttemptEnd(CAttemptDeadline::End ended)
{
    if (ended == CAttemptDeadline::End::Stop) {
        writeLog(logCritical, "SOAP call ended: the daemon is stopping", nullptr);
    } else if (ended == CAttemptDeadline::End::Deadline) {
        writeLog(logCritical,
                 "SOAP call ended: no complete answer within " + std::to_string(m_timeouts.attemptBudget().count()) +
                     " s (ConnectTimeout + 2 x ReadWriteTimeout)",
                 nullptr);
    }
}

SoapAttemptOutcome CVivazSoapServerSession::attemptOutcome(const CAttemptEnd& end, const AnswerTextVerdict& text,
                                                           CSoapFaultParts& fault)
{
    struct soap* context = m_context.get();
    SoapAttemptOutcome outcome;
    outcome.contextError = context->error;
    outcome.deadlinePassed = end.deadlinePassed;
    outcome.ended = end.ended;
    outcome.receiveTimedOut = end.receiveTimedOut;
    outcome.cutShort = !m_answer.cutShort().empty();
    outcome.messageRead = m_answer.holdsMessage();
    outcome.answerFaulty = text.fault != AnswerTextFault::None;
    outcome.insurerFault = m_answer.holdsFault();
    outcome.securityRefused = !m_security.refusal().empty();
    // The fault is read only where its class matters.
    if (context->error != SOAP_OK && soapFaultClassMatters(context->error) && splitSoapFault(context, fault))
        outcome.serverFault = alltrim(fault.faultClass) == "Server";
    return outcome;
}

// The fault is logged (without the session's id) only when it is the insurer's: what gSOAP gives as
// the fault of an answer the connection did not give whole ("message transfer interrupted or timed
// out") is its own account of the end, and the fault of an answer that is not read its own account
// of its reading, which goes with the answer, logged whole. A failed attempt always says why, the one
// tried again as the last.
void CVivazSoapServerSession::logDecision(const SoapAttemptDecision& decision, const CAttemptEnd& end,
                                          const AnswerTextVerdict& text, const CSoapFaultParts& fault)
{
    const int error = m_context->error;
    switch (decision.verdict) {
    case SoapAnswerVerdict::Faulty:
        refuseAnswer(refusalReason(text));
        return;
    case SoapAnswerVerdict::OwnCheck:
        refuseAnswer(ownCheckReason(fault));
        return;
    case SoapAnswerVerdict::None:
        logAttemptEnd(end.ended);
        if (!decision.logErrorText) break;
        if (decision.cutShort)
            writeLog(logCritical, "Answer cut short: " + m_answer.cutShort(), nullptr);
        else if (error != SOAP_EOF && !end.receiveTimedOut)
            logFault(fault, false, logCritical);
        break;
    case SoapAnswerVerdict::Unread:
        break;
    }
    if (decision.logErrorText)
        writeLog(logCritical,
                 GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(decision.errorNumber), "", 1),
                 nullptr);
    // Nothing of it is taken: whatever comes next, the insurer's words are in the log.
    if (decision.verdict == SoapAnswerVerdict::Unread) refuseAnswer(unreadReason(decision, fault));
}

SoapAttemptDecision CVivazSoapServerSession::judgeAttempt(const CAttemptEnd& end, int attempt, int limit)
{
    // The parser has handed on the answer's text (and its fault's, and what the signature check
    // read) cut at a NUL, an overlong 0 included: judged on the bytes themselves.
    const AnswerTextVerdict text = m_answer.judge();
    CSoapFaultParts fault;
    SoapAttemptOutcome outcome = attemptOutcome(end, text, fault);
    outcome.attempt = attempt;
    outcome.maxRetries = limit;
    const SoapAttemptDecision decision = decideSoapAttempt(outcome);
    if (decision.storeError) m_context->error = decision.errorNumber;
    logDecision(decision, end, text, fault);
    return decision;
}

unsigned long CVivazSoapServerSession::sendRequestMsg()
{
    const int limit = maxRetries();
    const std::string requestFormat = getRequestFormat();
    CPayload* output = getOutputPayload();
    const std::string value = cp850ToUtf8(output != nullptr ? output->str() : std::string());
    unsigned long status = 0;
    for (int attempt = 0; attempt <= limit; ++attempt) {
        // The budget counts from the set-up: a revocation list fetched there is part of the attempt,
        // and ends with it or with the daemon's stop.
        m_attempt.begin(destinationTimeouts().attemptBudget());
        status = configureSoap();
        if (status != 0) {
            m_attempt.finish();
            break;
        }
        struct soap* context = m_context.get();
        zuv__RARATransaction* request = soap_new_zuv__RARATransaction(context, -1);
        zuv__RARATransaction* response = soap_new_zuv__RARATransaction(context, -1);
        // Measured on a steady clock: an interval, which must not move with a pinned date.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(context->recv_timeout);
        request->Format = soap_strdup(context, requestFormat.c_str());
        request->Value = soap_strdup(context, value.c_str());
        writeLog(logTrace, attempt == 0 ? "Making SOAP call" : "Retrying SOAP call", nullptr);
        callService(request, response);
        // An attempt the hooks ended is a failure even when gSOAP made sense of what had arrived.
        CAttemptEnd end;
        end.deadlinePassed = std::chrono::steady_clock::now() >= deadline;
        end.receiveTimedOut = m_attempt.receiveTimedOut();
        end.ended = m_attempt.finish();
        // The insurer's answer, its error status and the daemon's own checks decide together. A
        // refused answer came from the insurer: no second copy of the claim goes out.
        const SoapAttemptDecision decision = judgeAttempt(end, attempt, limit);
        status = decision.status;
        if (decision.retry) {
            cleanupSoap();
            if (decision.tryAgain) continue;
            break;
        }
        if (status == 0 && response->Value != nullptr && *response->Value != '\0') {
            CMsgEnvelope* input = getInputMsg();
            if (input != nullptr) input->str(utf8ToCp850(response->Value));
        }
        break;
    }
    // The answer is in the input message: the connection and the message data go now rather than
    // with the next request or the session, so a session held through the client's release pause
    // keeps no more than its context.
    cleanupSoap();
    if (status != 0 && getError() == 0) setError(status, "", "");
    return status;
}
