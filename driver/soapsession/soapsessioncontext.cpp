// driver/soapsession/soapsessioncontext.cpp -- CSoapSessionContext: a SOAP session's gSOAP context.
#include "driver/soapsession/soapsessioncontext.h"

#include "driver/soap/binding.h"

#include <sys/socket.h>

#include <mutex>

namespace {

// Null when gSOAP cannot allocate the context; otherwise the context already carries the binding's
// namespace table and both plug-ins, WS-Security registered after WS-Addressing, so
// CSoapSecurity's plug-in lookups find its data.
struct soap* newSessionContext()
{
    // gSOAP initialises its TLS library state on a context's first TLS set-up behind an unguarded
    // flag; sessions set up on several threads at once must find it done.
    static std::once_flag tlsInit;
    std::call_once(tlsInit, [] { soap_ssl_init(); });
    struct soap* context = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_CANONICAL);
    if (context == nullptr) return nullptr;
    soap_set_namespaces(context, namespaces);
    soap_register_plugin_arg(context, soap_wsa, nullptr);
    soap_register_plugin_arg(context, soap_wsse, nullptr);
    return context;
}

} // namespace

// m_context stays empty when newSessionContext returns null, and operator bool then reports false.
CSoapSessionContext::CSoapSessionContext() : m_context(newSessionContext()) {}

CSoapSessionContext::~CSoapSessionContext()
{
    // Runs before m_context itself is destroyed, so the TLS objects are freed while their context
    // still exists.
    releaseTls();
}

// Each gSOAP function is saved before its slot is overwritten, so the hooks can forward to what
// the context had; on an empty context nothing is saved or installed.
void CSoapSessionContext::installHooks(void* user, const CSoapSessionHooks& hooks, unsigned long maxAnswerLength)
{
    struct soap* context = get();
    if (context == nullptr) return;
    m_savedSend = context->fsend;
    m_savedRecv = context->frecv;
    m_savedOpen = context->fopen;
    m_savedParseHeader = context->fparsehdr;
    m_savedParseHead = context->fparse;
    m_savedPrepareRecv = context->fpreparerecv;
    m_savedElementBegin = context->feltbegin;
    // Only recorded here: the session's filter reaches ffilterrecv through keepFilterInFront.
    m_filter = hooks.filterRecv;
    context->user = user;
    context->fsend = hooks.send;
    context->frecv = hooks.recv;
    context->fopen = hooks.open;
    context->fparsehdr = hooks.parseHeader;
    context->fparse = hooks.parseHead;
    context->fpreparerecv = hooks.prepareRecv;
    context->feltbegin = hooks.elementBegin;
    context->recv_maxlength = maxAnswerLength;
    context->socket_flags = MSG_NOSIGNAL;
    context->fsslverify = hooks.verify;
}

void CSoapSessionContext::useProxy(const std::string& host, int port, const std::string& user,
                                   const std::string& password)
{
    struct soap* context = get();
    // get() must not be null here. All four fields are cleared first, so an earlier attempt's
    // proxy or credentials never carry over when host or user is empty.
    context->proxy_host = nullptr;
    context->proxy_port = 0;
    context->proxy_userid = nullptr;
    context->proxy_passwd = nullptr;
    if (host.empty()) return;
    m_proxyHost = host;
    context->proxy_host = m_proxyHost.c_str();
    context->proxy_port = port;
    if (user.empty()) return;
    m_proxyUser = user;
    m_proxyPassword = password;
    context->proxy_userid = m_proxyUser.c_str();
    context->proxy_passwd = m_proxyPassword.c_str();
}

void CSoapSessionContext::useTlsContext(SSL_CTX* ctx)
{
    struct soap* context = get();
    if (context->ctx != nullptr) SSL_CTX_free(context->ctx);
    SSL_CTX_up_ref(ctx);
    context->ctx = ctx;
    context->keyfile = nullptr;
    context->cafile = nullptr;
    context->capath = nullptr;
    context->password = nullptr;
}

void CSoapSessionContext::keepFilterInFront()
{
    struct soap* context = get();
    // Skipping the session's own filter keeps m_filterBehind from pointing at it, which would make
    // the filter forward to itself.
    if (context->ffilterrecv == nullptr || context->ffilterrecv == m_filter) return;
    m_filterBehind = context->ffilterrecv;
    context->ffilterrecv = m_filter;
}

void CSoapSessionContext::resetAttempt()
{
    releaseTls();
    CSoapContext::clearCall(get());
    // m_filterBehind is cleared along with the filter because it points into the plug-in's engine,
    // which goes with the attempt.
    if (get() != nullptr) get()->ffilterrecv = nullptr;
    m_filterBehind = nullptr;
}

// The TLS connection goes first: it is bound to its session (see sslVerifyCbFunction) and must not
// outlive this context.
void CSoapSessionContext::releaseTls()
{
    struct soap* context = get();
    if (context == nullptr) return;
    // Each object is nulled after it is freed, so the destructor's call after a resetAttempt frees
    // nothing twice; the order is connection, session, then context.
    if (soap_valid_socket(context->socket)) soap_force_closesock(context);
    if (context->ssl != nullptr) {
        SSL_free(context->ssl);
        context->ssl = nullptr;
    }
    if (context->session != nullptr) {
        SSL_SESSION_free(context->session);
        context->session = nullptr;
    }
    if (context->ctx != nullptr) {
        SSL_CTX_free(context->ctx);
        context->ctx = nullptr;
    }
}
