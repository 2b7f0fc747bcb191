// driver/soaptimeouts.h -- CSoapTimeouts: the time-outs of a destination's SOAP calls, where they
// are looked up, and the overall budget of one attempt derived from them.
#pragma once

#include <chrono>
#include <string>

class CConfig;

// Seconds, each at least 1: a SOAP call never waits without limit.
struct CSoapTimeouts {
    static constexpr int kDefaultReadWriteSeconds = 60;
    static constexpr int kDefaultConnectSeconds = 20;

    int readWriteSeconds = kDefaultReadWriteSeconds; // each wait to send or to receive
    int connectSeconds = kDefaultConnectSeconds;     // the connection and its TLS handshake

    // The longest one attempt may take as a whole: connect, send the request, receive the answer.
    // Each single wait is limited by the time-outs above, but an insurer that keeps sending a byte
    // now and then never lets one of them expire; this budget still ends the attempt.
    std::chrono::seconds attemptBudget() const;

    // ReadWriteTimeout and ConnectTimeout of a destination, each from the first place that gives a
    // value of 1 or more: the destination's section and its InheritSection chain; then [Main] (with
    // its own inheritance, so the global section, which holds the built-in defaults, when [Main] has
    // no value); then the built-in defaults above. mainReadWrite and mainConnect are [Main]'s values
    // as the session read them. The global section is never read through the destination: there the
    // built-in default would hide [Main]'s value.
    static CSoapTimeouts forDestination(const CConfig& cfg, const std::string& destinationSection, long mainReadWrite,
                                        long mainConnect);
};
