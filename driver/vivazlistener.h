// driver/vivazlistener.h -- CVivazListener: the REST listener thread, an HTTP(S) server on one port
// whose TLS identity comes from the provider key store, one REST session thread per connection.
#pragma once

#include "driver/soap/soapcontext.h"
#include "relay/listener/listener.h"

#include <atomic>
#include <memory>
#include <string>

struct soap;
class RestSessionCount;

// Replaces the framework's accept loop with a gSOAP server context; keeps the framework's
// configuration, logging, session ids, cancellation and end handling. Every listener reads the
// REST settings (ReadWriteTimeout, sslEnabled, CertificateKeyPassword, Path, MaxRequestSize,
// MaxConnections, MaxConnectionsPerClient, HeaderTimeout, CertificateCN, CertificateIssuer,
// SslVerify) from the section named "Listener"; its address, port, backlog, logger, Client and
// AllowedClientHosts from its own section. At most MaxConnections (default 256) connections are
// served at once, further ones wait in the backlog; one client address holds at most
// MaxConnectionsPerClient (default 32) of them, its further connections are closed at once.
//
// The listening context exists only during run(). Each accepted connection gets a copy of it that
// its session owns; the copies share the TLS context, which each session holds a reference to, so
// a session that outlives the listener still has it. The TLS handshake runs on the session's
// thread, never here: a client that never speaks stalls only itself. The sessions use the
// listener's logger and pool to their end, so the destructor waits (a bounded time) for the last
// of them before the framework's destructor frees both.
class CVivazListener : public CListener {
public:
    explicit CVivazListener(CRelay* relay);
    ~CVivazListener() override;

    // Sets up TLS, then binds (a failure of either stops the whole process, with the reason at level
    // 1 and to the operator who started it, and a listener without its TLS identity never opens its
    // port), tells the application it listens and accepts until cancel(); sees the flag within a
    // second. An exception is logged at level 2: in one connection's hand-over it drops that
    // connection, before the listener listens it stops the process as a failed set-up does, later it
    // leaves the listener idle until cancelled.
    void run() override;
    // A CVivazServerSessions with this listener's logger and the configuration; owned by it.
    CServerSessions* createServerSessions() override;
    using CListener::createClientSession;
    // connection: the accepted connection's own context, which the session takes over. The
    // session is not started here. Sessions read the section "Client " + this section's Client.
    virtual CClientSession* createClientSession(struct soap* connection, int sessionId);

    // Installs the REST server certificate and key from the provider key store, found by
    // [Listener] CertificateCN and CertificateIssuer, in the listening context's TLS context,
    // with the certificates above it in its key-store chain (sent in every handshake).
    // password has no effect (the store password opens every key). 0, 1013 or 1001.
    unsigned long loadCertKeyFromCertStore(std::string password);

    // True while the accept loop runs (the port is bound and TLS, when on, is ready).
    bool isServing() const { return m_serving.load(); }

protected:
    CSoapContext m_soapContext; // the listening context; made and freed by run()

private:
    void serve();
    // The listening context with the REST settings, not yet bound: "" or why it cannot be had.
    std::string setUpContext();
    bool bindPort();
    // 0, or the code already logged; m_tlsFailure then says why.
    unsigned long setUpTls();
    // Logs why the TLS identity cannot be had (level 2), keeps the first reason in m_tlsFailure and
    // returns code.
    unsigned long refuseIdentity(const std::string& reason, unsigned long code);
    void logSocketFailure();
    // The system's reason the bind failed.
    std::string bindFailure();
    // "The REST listener of [<section>] cannot listen on <address>:<port>: " + why.
    std::string cannotListen(const std::string& why) const;
    // Whether the connection just accepted on m_soapContext comes from an admitted host.
    bool admitted(const std::string& allowedHosts);
    bool roomForConnection();
    // Whether the client of the connection just accepted holds fewer than its share.
    bool withinShare();
    // After a failed set-up: releases the port, stops the process for reason and waits for cancel().
    void stopProcess(const std::string& reason);
    void acceptOne();
    void acceptGuarded();
    void logCode(unsigned long code, const std::string& argument);
    // A line in the listener's log; withSessionId names the connection handed over next (the
    // key-store loader's trace lines and one warning, and a connection's failure).
    void logLine(logLevel level, const std::string& text, bool withSessionId);
    void freeContext();

    std::atomic<bool> m_serving{false};
    std::string m_tlsFailure; // the first reason the TLS set-up failed, for the console
    // The sessions this listener started that still exist; the destructor waits for them.
    std::shared_ptr<RestSessionCount> m_sessions;
    // The sessions' read/write time-out in seconds, read when the context is set up: the destructor
    // runs after the application was told of the listener's end and may no longer read its settings.
    long m_readWriteTimeout = 0;
    int m_maxConnections = 0;         // connections served at once, read when the context is set up
    int m_maxPerClient = 0;           // connections of one client address at once, read with it
    bool m_atConnectionLimit = false; // the limit was reached and logged; new connections wait
};
