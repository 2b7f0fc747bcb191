// driver/identity/tlsresumption.cpp -- one resumable TLS session per identity.
#include "driver/identity/tlsresumption.h"

#include <stdsoap2.h>

#include <cstring>

namespace {

// Releases the session gSOAP keeps in the context, if any.
void clearContextSession(struct soap* context)
{
    if (context != nullptr && context->session != nullptr) {
        SSL_SESSION_free(context->session);
        context->session = nullptr;
    }
}

} // namespace

CTlsResumption::~CTlsResumption()
{
    clearLocked();
}

void CTlsResumption::clearLocked()
{
    if (m_session != nullptr) SSL_SESSION_free(m_session);
    m_session = nullptr;
    m_host.clear();
    m_port = 0;
}

// Empties the context's session, then lends the stored one with its own reference and its host and
// port. Returns when the chain of resumed sessions began, or now when nothing is lent, which
// starts a new chain.
CTlsResumption::Clock::time_point CTlsResumption::offer(struct soap* context)
{
    clearContextSession(context);
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_session == nullptr) return now;
    // The age counts from the chain's first full handshake, so resuming never stretches a chain
    // past kMaxAge.
    if (now - m_chainStart >= kMaxAge) {
        clearLocked();
        return now;
    }
    // memcpy copies the host and its terminator, so the host must be shorter than session_host.
    if (m_host.size() >= sizeof context->session_host) return now;
    SSL_SESSION_up_ref(m_session);
    context->session = m_session;
    std::memcpy(context->session_host, m_host.c_str(), m_host.size() + 1);
    context->session_port = m_port;
    return m_chainStart;
}

void CTlsResumption::keepFrom(struct soap* context, Clock::time_point chainStart)
{
    // Takes the session out of the context so that only this object frees it. It is kept only if
    // resumable and its chain is still younger than kMaxAge.
    SSL_SESSION* fresh = context->session;
    context->session = nullptr;
    if (fresh == nullptr || SSL_SESSION_is_resumable(fresh) != 1 || Clock::now() - chainStart >= kMaxAge) {
        if (fresh != nullptr) SSL_SESSION_free(fresh);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    clearLocked();
    m_session = fresh;
    m_host = context->session_host;
    m_port = context->session_port;
    m_chainStart = chainStart;
}

void CTlsResumption::drop(struct soap* context)
{
    clearContextSession(context);
    std::lock_guard<std::mutex> lock(m_mutex);
    clearLocked();
}
