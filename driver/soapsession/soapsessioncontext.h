// driver/soapsession/soapsessioncontext.h -- CSoapSessionContext: the gSOAP context of a SOAP session,
// set up once with its plug-ins and hooks and reset between attempts.
#pragma once

#include "driver/soap/soapcontext.h"

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

struct soap;

// The functions a session puts in its context's place (each finds the session through the context's
// user pointer) and the TLS verification callback of its connections.
struct CSoapSessionHooks {
    int (*open)(struct soap*, const char*, const char*, int) = nullptr;
    int (*send)(struct soap*, const char*, size_t) = nullptr;
    size_t (*recv)(struct soap*, char*, size_t) = nullptr;
    int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;
    int (*parseHead)(struct soap*) = nullptr;
    int (*prepareRecv)(struct soap*, const char*, size_t) = nullptr;
    int (*elementBegin)(struct soap*, const char*) = nullptr;
    int (*filterRecv)(struct soap*, char*, size_t*, size_t) = nullptr; // put in front by keepFilterInFront
    int (*verify)(int, X509_STORE_CTX*) = nullptr;
};

// Owns the gSOAP context of one SOAP session for the session's whole life: made with UTF-8 strings
// and canonical XML output, the binding's namespace table, the WS-Addressing and then the
// WS-Security plug-in. The hooks are installed once; gSOAP's own functions they replace are kept
// here for the hooks to forward to. What an attempt builds in the context (TLS connection, TLS
// session, TLS context, message data) is released by resetAttempt, and by the destructor. Used on
// the session's thread only.
class CSoapSessionContext {
public:
    using OpenFn = int (*)(struct soap*, const char*, const char*, int);
    using SendFn = int (*)(struct soap*, const char*, size_t);
    using RecvFn = size_t (*)(struct soap*, char*, size_t);
    using ParseHeaderFn = int (*)(struct soap*, const char*, const char*);
    using ParseHeadFn = int (*)(struct soap*);
    using PrepareRecvFn = int (*)(struct soap*, const char*, size_t);
    using ElementBeginFn = int (*)(struct soap*, const char*);
    using FilterRecvFn = int (*)(struct soap*, char*, size_t*, size_t);

    // Empty (get() null) when out of memory.
    CSoapSessionContext();
    ~CSoapSessionContext();
    CSoapSessionContext(const CSoapSessionContext&) = delete;
    CSoapSessionContext& operator=(const CSoapSessionContext&) = delete;

    struct soap* get() const { return m_context.get(); }
    struct soap* operator->() const { return m_context.get(); }
    explicit operator bool() const { return static_cast<bool>(m_context); }

    // Puts hooks in place with user as the context's user pointer; answers are limited to
    // maxAnswerLength bytes and a write to a peer that hung up fails instead of raising SIGPIPE.
    void installHooks(void* user, const CSoapSessionHooks& hooks, unsigned long maxAnswerLength);
    // gSOAP's own functions, which the hooks forward to.
    OpenFn savedOpen() const { return m_savedOpen; }
    SendFn savedSend() const { return m_savedSend; }
    RecvFn savedRecv() const { return m_savedRecv; }
    ParseHeaderFn savedParseHeader() const { return m_savedParseHeader; }
    ParseHeadFn savedParseHead() const { return m_savedParseHead; }
    // Null: the context had none (gSOAP's own default).
    PrepareRecvFn savedPrepareRecv() const { return m_savedPrepareRecv; }
    // Null: the context had none.
    ElementBeginFn savedElementBegin() const { return m_savedElementBegin; }

    // Puts the session's receive filter in front of one a plug-in has put in the context since
    // (the decryption's), which from then on runs behind it (filterBehind). Does nothing while the
    // context has no filter or has the session's.
    void keepFilterInFront();
    // The filter the session's stands in front of in this attempt; null: none.
    FilterRecvFn filterBehind() const { return m_filterBehind; }

    // The attempt's connections go through the proxy at host and port (none when host is empty),
    // with user and password when user is not empty; the context's fields point into copies kept here.
    void useProxy(const std::string& host, int port, const std::string& user, const std::string& password);
    // The attempt's connections use ctx: the context holds a reference of its own, released with
    // the attempt. Files named in the context's TLS fields are forgotten: ctx has what they held.
    void useTlsContext(SSL_CTX* ctx);
    // Releases what one attempt built: TLS connection, TLS session, TLS context, message data and
    // any receive filter (a decryption cut short leaves the plug-in's, pointing into the engine that
    // goes with the attempt). The context, its plug-ins and hooks stay.
    void resetAttempt();

private:
    void releaseTls();

    CSoapContext m_context;
    OpenFn m_savedOpen = nullptr;
    SendFn m_savedSend = nullptr;
    RecvFn m_savedRecv = nullptr;
    ParseHeaderFn m_savedParseHeader = nullptr;
    ParseHeadFn m_savedParseHead = nullptr;
    PrepareRecvFn m_savedPrepareRecv = nullptr;
    ElementBeginFn m_savedElementBegin = nullptr;
    FilterRecvFn m_filter = nullptr;       // the session's
    FilterRecvFn m_filterBehind = nullptr; // the plug-in's, behind the session's
    std::string m_proxyHost;
    std::string m_proxyUser;
    std::string m_proxyPassword;
};
