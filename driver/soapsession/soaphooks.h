// driver/soapsession/soaphooks.h -- the functions a SOAP session puts in its gSOAP context (connect,
// send, receive, header, body and final-receive hooks) and the process-wide TLS verification
// trampoline.
// Each hook finds its session through the context's user pointer.
#pragma once

#include <openssl/x509.h>

#include <cstddef>

struct soap;

// The largest answer taken from an insurer: a CDAnet answer with its signed SOAP envelope is a few
// kilobytes; anything longer is cut off by gSOAP (and so fails to parse) or, when its Content-Length
// says so up front, refused.
constexpr unsigned long kMaxSoapAnswerLength = 4UL * 1024 * 1024;

// The gSOAP connect hook of every session's context: marks the session as the one connecting on
// this thread while gSOAP connects (and completes the TLS handshake), so that the connection it
// makes is bound to the session. The connection is refused once the attempt must end, and its
// time-out cut to the time the attempt has left.
int myopen(struct soap* context, const char* endpoint, const char* host, int port);
// The gSOAP send hook of every session's context: logs the bytes (passwords masked when they are
// dumped) and forwards to the session's saved send function, with the send time-out cut to the time
// the attempt has left; SOAP_EOF without sending once the attempt must end. After a failed send the
// connection is abandoned (CAttemptDeadline::abandon): its close waits for nothing from the insurer.
int mysend(struct soap* context, const char* data, size_t length);
// The gSOAP receive hook: waits for the answer's bytes in short slices, so that the attempt's
// deadline and the daemon's stop end the wait, then forwards to the saved receive function (its
// time-out cut to the time the attempt has left), logs what arrived (passwords masked) and counts it
// against the answer's framing, or tells the answer that the connection ended. 0, as for a
// connection ended, when the receive time-out passes without a byte or the attempt must end; the
// connection is then abandoned, so the call ends at the time-out.
size_t myrecv(struct soap* context, char* buffer, size_t length);
// gSOAP's header hook: refuses an answer whose Content-Length is not a plain number or exceeds
// kMaxSoapAnswerLength (gSOAP would allocate that much up front), then forwards to gSOAP's parser.
int checkAnswerHeader(struct soap* context, const char* key, const char* value);
// gSOAP's HTTP head parser: runs gSOAP's own, after which the answer's body starts (see
// CAnswerMessage::startBody), to be read by gSOAP's XML parser or, under an HTTP error status, not;
// unless gSOAP failed on a head line too long for it (CAnswerMessage::refuseUnreadHead), which leaves
// the answer as what was read. Its result is gSOAP's parser's.
int parseAnswerHead(struct soap* context);
// gSOAP's hook for the bytes it has read (de-chunked and inflated, before any receive filter): keeps
// them in the session's answer message (when they are the XML parser's), then forwards to the hook it
// replaced, if any. SOAP_OK or that hook's error, which ends the receiving.
int keepAnswerBytes(struct soap* context, const char* data, size_t length);
// gSOAP's hook at each element its parser begins: first puts passFilteredAnswer in front of a
// receive filter a plug-in has put in the context since (the decryption of a part encrypted for the
// provider, set up by the answer's EncryptedKey), then forwards to the hook it replaced. Its result
// is that hook's.
int beginAnswerElement(struct soap* context, const char* tag);
// The receive filter in front of a plug-in's: runs it and hands what it gives the parser to the
// session's answer message to be judged. The plug-in's filter hands on no filter that was in the
// context before it, hence this one in front. Its result is the plug-in filter's.
int passFilteredAnswer(struct soap* context, char* buffer, size_t* length, size_t maxLength);
// The final receive hook while answers must be signed: the session's WS-Security check, with the
// session's revocation check of the certificate an answer is signed with.
int acceptUnsignedFaults(struct soap* context);
// The process-wide TLS verification callback of every SOAP context's TLS context. It forwards to the
// sslVerifyCallback of the session whose handshake is being verified, found through the TLS
// connection of store (bindConnection; the TLS contexts are shared by sessions, so never through
// them), or returns ok unchanged when the connection leads to no session.
int sslVerifyCbFunction(int ok, X509_STORE_CTX* store);

// The TLS connection's slot (SSL ex data) that holds the session the connection belongs to.
int soapConnectionIndex();
