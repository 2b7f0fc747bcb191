// driver/identity/tlsresumption.h -- the TLS session an identity may resume towards its insurer.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <mutex>
#include <string>

struct soap;

// Holds at most one TLS session: the one a call of this identity completed with. A session is only
// ever offered to calls of the identity that stored it, so a resumed connection presents the same
// provider certificate the stored one did. Any failed call drops it, and so does age: a full
// handshake (with its certificate checks) happens at least every kMaxAge, counted from the full
// handshake the stored session descends from. Thread-safe.
class CTlsResumption {
public:
    static constexpr std::chrono::minutes kMaxAge{10};

    CTlsResumption() = default;
    ~CTlsResumption();
    CTlsResumption(const CTlsResumption&) = delete;
    CTlsResumption& operator=(const CTlsResumption&) = delete;

    using Clock = std::chrono::steady_clock;

    // Before a call: puts the stored session (a reference of its own) into the context, where gSOAP
    // offers it when it connects to the same host and port; clears the context's session otherwise.
    // Returns when the full handshake the call's session descends from took place: now when nothing
    // was offered. The caller hands it back to keepFrom.
    Clock::time_point offer(struct soap* context);
    // After a call that completed: keeps the session the context holds from that call (gSOAP stores
    // it there when it closes the connection), taking it out of the context. chainStart is what
    // offer returned for the call; a session past kMaxAge from it is not kept.
    void keepFrom(struct soap* context, Clock::time_point chainStart);
    // After a failed call: forgets the stored session, and any the context holds.
    void drop(struct soap* context);

private:
    void clearLocked();

    mutable std::mutex m_mutex;       // guards every member below; a leaf lock
    SSL_SESSION* m_session = nullptr; // owned reference
    std::string m_host;               // where the session was made (gSOAP resumes only there)
    int m_port = 0;
    Clock::time_point m_chainStart; // the full handshake the session comes from
};
