// driver/soapsession/soaphooks.cpp -- the hooks of a SOAP session's gSOAP context and the TLS
// verification trampoline.
#include "driver/soapsession/soaphooks.h"

#include "driver/soap/binding.h"
#include "driver/vivazsoapserversession.h"
#include "relay/string_utils/string_utils.h"

#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace {

// The session whose connect function runs on this thread: a TLS connection made meanwhile is that
// session's (its handshake completes before the connect function returns).
thread_local CVivazSoapServerSession* t_connectingSession = nullptr;

struct ConnectingSession {
    explicit ConnectingSession(CVivazSoapServerSession* session) { t_connectingSession = session; }
    ~ConnectingSession() { t_connectingSession = nullptr; }
    ConnectingSession(const ConnectingSession&) = delete;
    ConnectingSession& operator=(const ConnectingSession&) = delete;
};

// Only a session's context carries these hooks, and its user pointer is that session, which owns the
// context: while gSOAP runs a hook of the context, the session is alive.
CVivazSoapServerSession* sessionOf(struct soap* context)
{
    return context != nullptr ? static_cast<CVivazSoapServerSession*>(context->user) : nullptr;
}

// Whether gSOAP's XML parser reads the body of the answer whose HTTP head its head parser has just
// read, with headResult as its result. soap_begin_recv decides it, from the status line alone, never
// from the Content-Type or the body's coding (chunked, gzip):
// - an error below SOAP_STOP (every status but 2xx, 400 and 500 below 1000, or a header hook's
//   refusal) ends the receiving: under a status of 200 to 599 the body is read raw as the text of an
//   "HTTP Error" fault, the status becoming the call's error; under any other it is not read;
// - a status above SOAP_POST (2000) is taken for a request method, whose handler skips the body;
// - a head announcing an empty body (Content-Length: 0) leaves nothing to read;
// - anything else (2xx, 400, 500, and 1000 to 2000) goes to the XML parser, a SOAP envelope or not,
//   and may become the answer.
bool parserReadsBody(const struct soap* context, int headResult)
{
    if (headResult != SOAP_OK && headResult < SOAP_STOP) return false;
    return context->status <= SOAP_POST && context->body != 0;
}

} // namespace

// Each TLS connection carries the session that made it, so a handshake leads back to that session
// whatever thread it runs on; the TLS context is the provider identity's, shared by sessions.
int soapConnectionIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int myopen(struct soap* context, const char* endpoint, const char* host, int port)
{
    CVivazSoapServerSession* session = sessionOf(context);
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
    const int fd = session->m_context.savedOpen()(context, endpoint, host, port);
    // A connection cut short by the bound is the attempt's end, not the insurer's.
    if (!soap_valid_socket(fd)) session->m_attempt.check();
    if (soap_valid_socket(fd) && session->refuseRevokedInsurer(fd)) return SOAP_INVALID_SOCKET;
    return fd;
}

int mysend(struct soap* context, const char* data, size_t length)
{
    CVivazSoapServerSession* session = sessionOf(context);
    if (session == nullptr) return SOAP_EOF;
    if (session->m_attempt.check() != CAttemptDeadline::End::None) {
        CAttemptDeadline::abandon(context);
        return SOAP_EOF;
    }
    session->m_traffic.sent(*session, data, length);
    const CBoundedTimeout bounded(context->send_timeout, session->m_attempt);
    const int rc = session->m_context.savedSend()(context, data, length);
    if (rc != SOAP_OK) {
        // A send cut short by the bound is the attempt's end, not the insurer's.
        session->m_attempt.check();
        // A torn request ends the connection at once, whatever ended the send (its time-out too).
        CAttemptDeadline::abandon(context);
    }
    return rc;
}

size_t myrecv(struct soap* context, char* buffer, size_t length)
{
    CVivazSoapServerSession* session = sessionOf(context);
    if (session == nullptr) return 0;
    const size_t n = session->m_attempt.receive(context, buffer, length, session->m_context.savedRecv());
    if (n != 0) {
        session->m_traffic.received(*session, buffer, n);
        session->m_answer.arrived(buffer, n);
    } else if (session->m_attempt.connectionEnded()) {
        session->m_answer.connectionEnded();
    }
    return n;
}

int checkAnswerHeader(struct soap* context, const char* key, const char* value)
{
    CVivazSoapServerSession* session = sessionOf(context);
    if (session == nullptr) return SOAP_EOF;
    // gSOAP's own matching: it takes any character in place of the '-' ("Content_Length").
    if (key != nullptr && soap_tag_cmp(key, "Content-Length") == 0) {
        const std::string length = alltrim(value != nullptr ? std::string(value) : std::string());
        const bool number = !length.empty() && length.size() <= 19 &&
                            length.find_first_not_of("0123456789") == std::string::npos;
        if (!number || std::stoull(length) > kMaxSoapAnswerLength) {
            session->writeLog(logError,
                              "Answer refused: its Content-Length \"" + length + "\" is not a length of at most " +
                                  std::to_string(kMaxSoapAnswerLength) + " bytes",
                              nullptr);
            return SOAP_LENGTH;
        }
    }
    return session->m_context.savedParseHeader()(context, key, value);
}

int parseAnswerHead(struct soap* context)
{
    CVivazSoapServerSession* session = sessionOf(context);
    if (session == nullptr) return SOAP_EOF;
    const int rc = session->m_context.savedParseHead()(context);
    // What gSOAP has read of its buffer ends with the head: the rest is the body's first bytes.
    const std::string_view unread(context->buf + context->bufidx, context->buflen - context->bufidx);
    // A head line longer than gSOAP's buffer for it leaves the head unread: gSOAP goes on as if the
    // head had ended there, the rest of the line and all after it taken for the body.
    if (rc != SOAP_OK && session->m_answer.refuseUnreadHead(unread.size(), sizeof context->msgbuf, SOAP_HDRLEN))
        return rc;
    AnswerBodyFraming framing;
    framing.length = context->length;
    framing.chunked = (context->imode & SOAP_IO) == SOAP_IO_CHUNK;
    session->m_answer.startBody(parserReadsBody(context, rc), framing, unread);
    return rc;
}

int keepAnswerBytes(struct soap* context, const char* data, size_t length)
{
    CVivazSoapServerSession* session = sessionOf(context);
    if (session == nullptr) return SOAP_EOF;
    session->m_answer.add(data, length);
    const CSoapSessionContext::PrepareRecvFn saved = session->m_context.savedPrepareRecv();
    return saved != nullptr ? saved(context, data, length) : SOAP_OK;
}

int beginAnswerElement(struct soap* context, const char* tag)
{
    CVivazSoapServerSession* session = sessionOf(context);
    if (session == nullptr) return SOAP_EOF;
    // The decryption's filter is put in place with the EncryptedKey, an element before the
    // EncryptedData it decrypts: it runs behind passFilteredAnswer from that element on.
    session->m_context.keepFilterInFront();
    const CSoapSessionContext::ElementBeginFn saved = session->m_context.savedElementBegin();
    return saved != nullptr ? saved(context, tag) : SOAP_OK;
}

int passFilteredAnswer(struct soap* context, char* buffer, size_t* length, size_t maxLength)
{
    CVivazSoapServerSession* session = sessionOf(context);
    if (session == nullptr) return SOAP_EOF;
    const CSoapSessionContext::FilterRecvFn behind = session->m_context.filterBehind();
    const int rc = behind != nullptr ? behind(context, buffer, length, maxLength) : SOAP_OK;
    if (rc == SOAP_OK) session->m_answer.addFiltered(buffer, *length);
    return rc;
}

int acceptUnsignedFaults(struct soap* context)
{
    CVivazSoapServerSession* session = sessionOf(context);
    if (session == nullptr) return SOAP_OK;
    answersignature::SignerChecks signer;
    signer.mayDecide = [session](X509* certificate, X509_STORE* store) {
        return session->m_revocation.checkSignerCrl(certificate, store) == 0;
    };
    signer.listed = [session](X509* certificate) { session->m_revocation.logListedSigner(certificate); };
    return session->m_security.checkAnswer(context, session->lineSink(), signer);
}

int sslVerifyCbFunction(int ok, X509_STORE_CTX* store)
{
    if (store == nullptr) return ok;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) return ok;
    auto* session = static_cast<CVivazSoapServerSession*>(SSL_get_ex_data(ssl, soapConnectionIndex()));
    if (session == nullptr && t_connectingSession != nullptr) {
        // The connection's first check: it belongs to the session connecting on this thread.
        session = t_connectingSession;
        session->bindConnection(ssl);
    }
    // The pointer is valid: a connection is bound only while its session connects (above), and that
    // connection is the session's context's own (its ssl), which the context releases between
    // attempts and before the session is gone (CSoapSessionContext); its handshakes run inside the
    // session's calls, on the session's thread. No connection outlives its session.
    if (session == nullptr) return ok;
    return session->sslVerifyCallback(ok, store);
}
