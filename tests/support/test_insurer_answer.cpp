// tests/support/test_insurer_answer.cpp -- how the fake insurer answers: the scripted replies, the
// connection callbacks that record (or drip) the bytes, the request as recorded, the WS-Security it
// checks and signs with, and the service operations the generated dispatcher calls.
#include "test_insurer_access.h"

#include "relay/ssl/sslptr.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace soaptest {

ScriptedReply ScriptedReply::response(std::string format, std::string value)
{
    ScriptedReply reply;
    reply.kind = Kind::Response;
    reply.format = std::move(format);
    reply.value = std::move(value);
    return reply;
}

ScriptedReply ScriptedReply::fault(std::string code, std::string string, std::string detail)
{
    ScriptedReply reply;
    reply.kind = Kind::Fault;
    reply.faultCode = std::move(code);
    reply.faultString = std::move(string);
    reply.faultDetail = std::move(detail);
    return reply;
}

ScriptedReply ScriptedReply::raw(std::string envelope)
{
    ScriptedReply reply;
    reply.kind = Kind::Raw;
    reply.rawEnvelope = std::move(envelope);
    return reply;
}

ScriptedReply ScriptedReply::status(int httpStatus)
{
    ScriptedReply reply;
    reply.kind = Kind::HttpStatus;
    reply.httpStatus = httpStatus;
    return reply;
}

ScriptedReply ScriptedReply::status(int httpStatus, std::string body, std::string contentType)
{
    ScriptedReply reply = status(httpStatus);
    reply.httpBody = std::move(body);
    reply.httpContentType = std::move(contentType);
    return reply;
}

ScriptedReply ScriptedReply::close()
{
    ScriptedReply reply;
    reply.kind = Kind::Close;
    return reply;
}

ScriptedReply ScriptedReply::delayed(ScriptedReply reply, int delayMs)
{
    reply.delayMs = delayMs;
    return reply;
}

ScriptedReply ScriptedReply::dripped(ScriptedReply reply, int dripMs)
{
    reply.dripMs = dripMs;
    return reply;
}

ScriptedReply ScriptedReply::encrypted(ScriptedReply reply)
{
    reply.encryptForProvider = true;
    return reply;
}

size_t InsurerAccess::recordingRecv(struct soap* soap, char* buffer, size_t length)
{
    TestInsurer::Connection* connection = of(soap);
    size_t n = connection->insurer->m_savedRecv(soap, buffer, length);
    connection->wire.append(buffer, n);
    return n;
}

int InsurerAccess::recordingSend(struct soap* soap, const char* data, size_t length)
{
    TestInsurer::Connection* connection = of(soap);
    TestInsurer* insurer = connection->insurer;
    if (connection->dripMs > 0) return drip(soap, data, length, connection->dripMs);
    insurer->recordSent(data, length);
    return insurer->m_savedSend(soap, data, length);
}

int InsurerAccess::drip(struct soap* soap, const char* data, size_t length, int dripMs)
{
    TestInsurer* insurer = of(soap)->insurer;
    for (size_t i = 0; i < length; ++i) {
        insurer->recordSent(data + i, 1);
        if (int rc = insurer->m_savedSend(soap, data + i, 1)) return rc;
        if (!insurer->waitUnlessStopping(dripMs)) return SOAP_EOF;
    }
    return SOAP_OK;
}

void InsurerAccess::appendToValue(struct soap* soap, const std::string& tail)
{
    TestInsurer::Connection* connection = of(soap);
    connection->valueTail = tail;
    if (tail.empty() || soap->feltendout == appendingEnd) return;
    connection->savedEndOut = soap->feltendout;
    soap->feltendout = appendingEnd;
}

int InsurerAccess::appendingEnd(struct soap* soap, const char* tag)
{
    // Answer bodies end only one element named zuv:Value, so the tail is written once per reply,
    // just before its closing tag.
    TestInsurer::Connection* connection = of(soap);
    const std::string& tail = connection->valueTail;
    if (!tail.empty() && std::strcmp(tag, "zuv:Value") == 0) {
        // The plug-in digests what is written while the event says so; the tail goes out of it, but
        // through the encryption filter when there is one.
        const short event = soap->event;
        soap->event = 0;
        const int rc = soap_send_raw(soap, tail.data(), tail.size());
        soap->event = event;
        if (rc != SOAP_OK) return rc;
    }
    // The saved hook is the WS-Security plug-in's when it was registered; without one the element
    // ends the default way.
    return connection->savedEndOut != nullptr ? connection->savedEndOut(soap, tag) : soap_element_end(soap, tag);
}

int InsurerAccess::answer(struct soap* soap, zuv__RARATransaction* request, zuv__RARATransaction* response)
{
    // The friend forwards to the private member so the dispatcher's free function can reach the
    // insurer.
    return of(soap)->insurer->answer(soap, request, response);
}

namespace {

std::string text(const char* s)
{
    // Absent strings are recorded as "", which is why ReceivedRequest keeps separate has* flags.
    return s ? std::string(s) : std::string();
}

std::string address(const wsa5__EndpointReferenceType* reference)
{
    // A null reference and a reference with a null Address both record as "".
    return reference ? text(reference->Address) : std::string();
}

// Sends body as the whole HTTP 200 answer, with a Content-Length.
int sendRaw(struct soap* soap, const std::string& body)
{
    const soap_mode savedMode = soap->omode;
    // Store mode buffers the whole body so gSOAP can send a Content-Length rather than chunks; the
    // caller's mode is restored below, even on failure.
    soap->omode = (soap->omode & ~SOAP_IO) | SOAP_IO_STORE;
    soap->http_content = "text/xml; charset=utf-8";
    // SOAP_FILE with http_content set makes soap_response write an HTTP 200 head of that
    // Content-Type instead of a SOAP envelope.
    int rc = soap_response(soap, SOAP_FILE);
    if (rc == SOAP_OK) rc = soap_send_raw(soap, body.data(), body.size());
    if (rc == SOAP_OK) rc = soap_end_send(soap);
    soap->omode = savedMode;
    soap_closesock(soap);
    // SOAP_STOP: the answer is out, the dispatcher must neither answer nor report a fault.
    return rc == SOAP_OK ? SOAP_STOP : rc;
}

const char* reasonOf(int status)
{
    // Any other status gets the reason "Status", so status(418) starts "HTTP/1.1 418 Status".
    switch (status) {
    case 204:
        return "No Content";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Writes an HTTP status line, its headers and the reply's page (none when empty) straight to the
// connection and closes it.
int sendStatus(struct soap* soap, const ScriptedReply& reply)
{
    // For status(503) with no page the bytes are "HTTP/1.1 503 Service
    // Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", with no Content-Type line.
    std::string answer = "HTTP/1.1 " + std::to_string(reply.httpStatus) + " " + reasonOf(reply.httpStatus) + "\r\n";
    if (!reply.httpContentType.empty()) answer += "Content-Type: " + reply.httpContentType + "\r\n";
    answer += "Content-Length: " + std::to_string(reply.httpBody.size()) + "\r\nConnection: close\r\n\r\n" +
              reply.httpBody;
    // Written through the context's send callback, so none of gSOAP's HTTP framing is added;
    // SOAP_STOP then keeps the dispatcher from answering again.
    soap->fsend(soap, answer.data(), answer.size());
    soap_closesock(soap);
    return SOAP_STOP;
}

// The certificate of the request's X.509 token, null without a token the CA file vouches for.
X509* tokenCertificate(struct soap* soap)
{
    // A missing or unvouched token leaves soap->error set, which would fail the answer, so it is
    // cleared. The caller owns the returned certificate.
    X509* cert = soap_wsse_get_BinarySecurityTokenX509(soap, "X509Token");
    soap->error = SOAP_OK;
    return cert;
}

// The fault goes with whatever header soap holds by now (none, or a signature's).
int sendFault(struct soap* soap, const ScriptedReply& reply)
{
    // soap_fault makes the fault structure the code, string and detail pointers below write into;
    // returning SOAP_FAULT lets the dispatcher serialize it.
    soap_fault(soap);
    *soap_faultcode(soap) = soap_strdup(soap, reply.faultCode.c_str());
    *soap_faultstring(soap) = soap_strdup(soap, reply.faultString.c_str());
    if (!reply.faultDetail.empty()) *soap_faultdetail(soap) = soap_strdup(soap, reply.faultDetail.c_str());
    return SOAP_FAULT;
}

} // namespace

ScriptedReply TestInsurer::nextReply(const std::string& format)
{
    // Replies are taken under m_mutex, so concurrent connections each get the next one in order of
    // arrival.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_replies.empty()) return ScriptedReply::response(format, "");
    ScriptedReply reply = m_replies.front();
    // The last reply is never popped: after pushing A and B, requests get A, B, B, B.
    if (m_replies.size() > 1) m_replies.pop_front();
    return reply;
}

int TestInsurer::answer(struct soap* soap, const zuv__RARATransaction* request, zuv__RARATransaction* response)
{
    ReceivedRequest got;
    // Swapping takes the bytes read so far and leaves the connection's buffer empty for its next
    // request.
    got.wire.swap(InsurerAccess::of(soap)->wire);
    got.soapAction = text(soap->action);
    got.path = soap->path;
    if (soap->ssl) {
        // The get1 call returns a reference of its own, released below.
        if (X509* peer = SSL_get1_peer_certificate(soap->ssl)) {
            char subject[512] = "";
            X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof subject);
            got.clientSubject = subject;
            X509_free(peer);
        }
        got.resumedSession = SSL_session_reused(soap->ssl) == 1;
    }
    // A request that did not decode leaves hasFormat and hasValue false and format empty, so the
    // default reply echoes an empty Format.
    if (request) {
        got.hasFormat = request->Format != nullptr;
        got.format = text(request->Format);
        got.hasValue = request->Value != nullptr;
        got.value = text(request->Value);
    }
    if (const SOAP_ENV__Header* header = soap->header) {
        got.wsaMessageId = text(header->wsa5__MessageID);
        got.wsaTo = text(header->wsa5__To);
        got.wsaAction = text(header->wsa5__Action);
        got.wsaFrom = address(header->wsa5__From);
        got.wsaReplyTo = address(header->wsa5__ReplyTo);
        got.wsaFaultTo = address(header->wsa5__FaultTo);
    }
    // Security fields must be filled before record() copies the request.
    if (m_options.security.enabled) recordSecurity(soap, got);
    // Recorded before the hook and the delay, so waitForRequests sees the request even when the
    // hook refuses it or the answer never comes.
    record(got);

    // m_hookMutex makes hooks from concurrent connections run one at a time.
    if (m_hooks.onRequest) {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        if (int rc = m_hooks.onRequest(soap, got)) return rc;
    }
    const ScriptedReply reply = nextReply(got.format);
    // Set for every reply, so a dripped reply does not make the next one on this connection drip
    // too; it must be set before the first byte of the answer goes out.
    InsurerAccess::of(soap)->dripMs = reply.dripMs;
    // The tail of an earlier reply on this connection must not end up in this one; appendToValue
    // sets it again just before the Response is serialized.
    InsurerAccess::of(soap)->valueTail.clear();
    // When stop() interrupts the delay, the connection closes without a byte of answer.
    if (reply.delayMs > 0 && !waitUnlessStopping(reply.delayMs)) return soap_closesock(soap);
    switch (reply.kind) {
    case ScriptedReply::Kind::Raw:
        return sendRaw(soap, reply.rawEnvelope);
    case ScriptedReply::Kind::Fault:
        // The request's Security header is dropped and no other request header is echoed into the
        // fault; signFaults then adds a fresh signature header.
        if (m_options.security.enabled) soap_wsse_delete_Security(soap);
        soap->header = nullptr;
        if (m_options.security.enabled && m_options.security.signFaults) {
            if (int rc = signAnswer(soap)) return rc;
        }
        return sendFault(soap, reply);
    case ScriptedReply::Kind::HttpStatus:
        return sendStatus(soap, reply);
    case ScriptedReply::Kind::Close:
        // Forced close drops the socket even on a keep-alive connection, so the client reads end
        // of file.
        soap_force_closesock(soap);
        return SOAP_STOP;
    case ScriptedReply::Kind::Response:
        break;
    }
    // Copies in the context's memory stay alive until the dispatcher has serialized the response.
    response->Format = soap_strdup(soap, reply.format.c_str());
    response->Value = soap_strdup(soap, reply.value.c_str());
    // The provider's certificate comes with the request's token, which goes with its header.
    const openssl::X509Ptr provider(reply.encryptForProvider && m_options.security.enabled ? tokenCertificate(soap)
                                                                                            : nullptr);
    // The answer starts from the request's header: its security header (the client's token and
    // signature) must not be echoed, and the addressing headers are rewritten by soap_wsa_reply.
    if (m_options.security.enabled) soap_wsse_delete_Security(soap);
    // With addressing the request's header is kept so soap_wsa_reply can turn its MessageID into
    // RelatesTo.
    if (!m_options.wsAddressing) soap->header = nullptr;
    if (m_options.security.enabled) {
        // Signing comes before encryption, so the signature covers the plain Body the provider
        // sees after decrypting.
        if (int rc = signAnswer(soap)) return rc;
        if (reply.encryptForProvider) {
            if (int rc = encryptAnswer(soap, provider.get())) return rc;
        }
    }
    // Installed after signing and encryption are set up, so appendingEnd stands in front of the
    // element end hook the WS-Security plug-in may have installed.
    InsurerAccess::appendToValue(soap, reply.valueTail);
    // soap_wsa_reply fills RelatesTo, To and Action in the header that is left.
    if (m_options.wsAddressing) return soap_wsa_reply(soap, nullptr, "urn:rara:v1:RARAServiceResponse");
    return SOAP_OK;
}

bool TestInsurer::setUpSecurity()
{
    const SecurityOptions& security = m_options.security;
    // Registered on the listening context; each connection's copy shares the plug-in.
    soap_register_plugin(m_soap, soap_wsse);
    // cafile is only a pointer, so the member copy keeps the path alive for the insurer's
    // lifetime.
    m_tokenCaFile = security.caFile;
    m_soap->cafile = m_tokenCaFile.c_str();
    FILE* certFile = std::fopen(security.certFile.c_str(), "r");
    if (certFile) {
        m_securityCert = PEM_read_X509(certFile, nullptr, nullptr, nullptr);
        std::fclose(certFile);
    }
    FILE* keyFile = std::fopen(security.keyFile.c_str(), "r");
    if (keyFile) {
        m_securityKey = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
        std::fclose(keyFile);
    }
    // A missing file and an unreadable PEM both leave a pointer null and end up in this one
    // message.
    if (!m_securityCert || !m_securityKey) {
        m_error = "cannot load the insurer's signing certificate or key";
        return false;
    }
    return true;
}

void TestInsurer::recordSecurity(struct soap* soap, ReceivedRequest& got)
{
    _wsse__Security* security = soap->header ? soap->header->wsse__Security : nullptr;
    got.hasSecurity = security != nullptr;
    if (!security) return;
    got.hasEncryptedKey = security->xenc__EncryptedKey != nullptr;
    // A plain Body shows <zuv:request on the wire, so finding EncryptedData without it means the
    // Body came encrypted.
    got.bodyEncrypted = got.wire.find("EncryptedData") != std::string::npos &&
                        got.wire.find("<zuv:request") == std::string::npos;
    if (_wsse__UsernameToken* token = security->UsernameToken) {
        got.username = text(token->Username);
        if (token->Password) {
            const std::string type = text(token->Password->Type);
            // A Type containing "Digest" counts as digest; any other Type, or none, counts as
            // text.
            got.passwordType = type.find("Digest") != std::string::npos ? "digest" : "text";
            got.passwordValid = soap_wsse_verify_Password(soap, m_options.security.password.c_str()) == SOAP_OK;
            // A wrong password sets soap->error; it is cleared so the request is still answered
            // and passwordValid tells the test.
            soap->error = SOAP_OK;
        }
    }
    if (security->BinarySecurityToken) {
        X509* cert = soap_wsse_get_BinarySecurityTokenX509(soap, "X509Token");
        got.hasX509Token = cert != nullptr;
        if (cert) {
            char subject[512] = "";
            X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
            got.tokenSubject = subject;
            X509_free(cert);
        }
        soap->error = SOAP_OK;
    }
    if (ds__SignedInfoType* info = soap_wsse_SignedInfo(soap)) {
        for (int i = 0; i < info->__sizeReference; ++i) {
            // The references' URIs are kept without '#', so "#Body" is recorded as "Body"; null
            // references and URIs are skipped.
            const char* uri = info->Reference[i] ? info->Reference[i]->URI : nullptr;
            if (uri) got.signedIds.push_back(uri[0] == '#' ? uri + 1 : uri);
        }
        got.bodySigned = soap_wsse_verify_element(soap, "http://schemas.xmlsoap.org/soap/envelope/", "Body") > 0;
    }
}

int TestInsurer::signAnswer(struct soap* soap)
{
    const SecurityOptions& security = m_options.security;
    // With signAnswers off nothing is added, and faults or answers go out without a Security
    // header.
    if (!security.signAnswers) return SOAP_OK;
    // With addressing, the answer's addressing headers are signed too, as insurers do.
    if (m_options.wsAddressing) soap_wsse_set_wsu_id(soap, "wsa5:RelatesTo wsa5:To wsa5:Action");
    // In the token path, || stops at the first failure, so no reference is added to a token that
    // failed; that yields 1 rather than a gSOAP code, hence soap->error is returned.
    const int keyInfo = security.certificateInKeyInfo
                            ? soap_wsse_add_KeyInfo_X509Certificate(soap, m_securityCert)
                            : (soap_wsse_add_BinarySecurityTokenX509(soap, "X509Token", m_securityCert) ||
                               soap_wsse_add_KeyInfo_SecurityTokenReferenceX509(soap, "#X509Token"));
    if (keyInfo != SOAP_OK) return soap->error;
    if (security.signAnswerBody) return soap_wsse_sign_body(soap, SOAP_SMD_SIGN_RSA_SHA1, m_securityKey, 0);
    // The Timestamp alone, whatever else carries a wsu:Id (the Body does once it is encrypted).
    if (soap_wsse_add_Timestamp(soap, "Time", 300) || soap_wsse_sign_only(soap, "Time") ||
        soap_wsse_sign(soap, SOAP_SMD_SIGN_RSA_SHA1, m_securityKey, 0))
        return soap->error;
    return SOAP_OK;
}

int TestInsurer::encryptAnswer(struct soap* soap, X509* provider)
{
    // Without the provider's certificate the answer becomes a client fault instead of going out
    // unencrypted.
    if (provider == nullptr) return soap_sender_fault(soap, "No X.509 token to encrypt the answer for", nullptr);
    // The key is put under the provider's certificate with the id "Cert"; the Body is then
    // encrypted as it is serialized.
    return soap_wsse_add_EncryptedKey(soap, SOAP_MEC_ENV_ENC_DES_CBC, "Cert", provider, nullptr, nullptr, nullptr);
}

} // namespace soaptest

// The service operations the generated dispatcher (vivazServer.cpp) calls for the insurer's context.

int __zuv__RARAService(struct soap* soap, zuv__RARATransaction* request, zuv__RARATransaction* response)
{
    // The generated dispatcher calls this for every RARAService request on a connection's context.
    return soaptest::InsurerAccess::answer(soap, request, response);
}

// A client never sends a one-way fault to the insurer; accept it without an answer body.
int SOAP_ENV__Fault(struct soap* soap, char*, char*, char*, struct SOAP_ENV__Detail*, struct SOAP_ENV__Code*,
                    struct SOAP_ENV__Reason*, char*, char*, struct SOAP_ENV__Detail*)
{
    // Answered with an empty HTTP response so the dispatcher sends no SOAP body back.
    return soap_send_empty_response(soap, SOAP_OK);
}
