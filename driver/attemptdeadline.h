// driver/attemptdeadline.h -- CAttemptDeadline: the overall deadline of one SOAP attempt (connect,
// send and answer) and the daemon's stop, as the hooks of a gSOAP context check them; with
// CBoundedTimeout, which cuts one gSOAP time-out to the time the attempt has left.
#pragma once

#include "driver/soapstop.h"

#include <chrono>
#include <cstddef>

struct soap;

// One attempt of a SOAP call at a time: begin() starts it, the context's connect, send and receive
// hooks ask check() or waitReady() before each step and end the step when the attempt must end, and
// finish() reports why it ended, if it did. gSOAP's own time-outs limit each single wait; this
// deadline limits the attempt as a whole, so that an insurer that sends a byte now and then cannot
// hold the caller for ever, and the daemon's stop (CSoapStop) ends the attempt within its grace.
// Used by the thread that makes the call only.
class CAttemptDeadline {
public:
    using Clock = std::chrono::steady_clock;

    enum class End {
        None,     // the attempt may go on
        Deadline, // its budget is spent: handled like an answer that did not come in time
        Stop,     // the daemon is stopping: a failure, never tried again
    };

    enum class Wait {
        Ready,  // the socket is ready
        Idle,   // nothing happened within the step's own time-out (gSOAP's time-out)
        Ended,  // the attempt must end: see check()
        Failed, // poll failed (errno kept)
    };

    // stop must outlive this object.
    explicit CAttemptDeadline(CSoapStop& stop = CSoapStop::process());

    // Starts an attempt that may take budget from now.
    void begin(Clock::duration budget);
    // Ends the attempt; returns why the hooks ended it (None: they did not). Without an attempt under
    // way nothing ends.
    End finish();

    // Whether the attempt must end now. The first reason found sticks: a stop seen after the
    // deadline passed does not turn a time-out into a stop, nor the reverse.
    End check();
    // A gSOAP time-out for one step that would wait up to configured (gSOAP's convention: seconds
    // when positive, microseconds when negative, 0 for no limit), cut to the time the attempt has
    // left; never 0, so the step always has a limit while an attempt is under way. configured itself
    // when no attempt is under way.
    int boundTimeout(int configured);
    // Waits until fd is ready for events (poll(2) events) in slices short enough to see a stop soon:
    // Ready; Idle once idleLimit (a gSOAP time-out; 0 for none) passed without readiness; Ended when
    // the attempt must end; Failed when poll fails.
    Wait waitReady(int fd, short events, int idleLimit);

    // gSOAP's receive step of context under this attempt, through forward (the context's own receive
    // function, which returns 0 for an ended connection or a time-out): waits for bytes in slices,
    // so that the attempt's end is seen during the wait and also inside a TLS record that comes a
    // byte at a time. Returns what forward read, or 0, as gSOAP's own function does, once the
    // connection ended, the context's receive time-out passed without a byte (errnum 0), or the
    // attempt must end (see check()). After the time-out or the attempt's end the connection is
    // abandoned (see abandon()), and after the time-out every further receive of the attempt
    // returns 0 at once: the call ends at the time-out.
    size_t receive(struct soap* context, char* buffer, size_t length, size_t (*forward)(struct soap*, char*, size_t));
    // Whether the last receive() gave 0 as the connection's own answer (its end, or an error on it),
    // not for a time-out or the attempt's end.
    bool connectionEnded() const { return m_connectionEnded; }
    // Whether a receive() of the attempt under way was cut by the context's receive time-out.
    bool receiveTimedOut() const { return m_receiveTimedOut; }

    // For work of the attempt besides the exchange (a CRL download): when its budget is spent
    // (Clock::time_point::max() without an attempt under way), and whether the daemon is stopping.
    // Such work ends at the stop itself: the grace is for the insurer's answer only.
    Clock::time_point deadline() const { return m_active ? m_deadline : Clock::time_point::max(); }
    bool stopping() { return m_stop.cutOff() != Clock::time_point::max(); }

    // For a connection that ends on the receive time-out or a failed send, or with an attempt that
    // must end: closing it does not wait for the insurer to acknowledge the end of TLS (gSOAP would
    // wait up to 5 s for an insurer that stopped reading or holds its answer). Without TLS there is
    // nothing to do.
    static void abandon(struct soap* context);

    // How long a wait may block before the stop is looked at again.
    static constexpr std::chrono::milliseconds kSlice{100};

private:
    // The earlier of the deadline and the stop's cut-off.
    Clock::time_point endsAt();
    // The receive time-out, as gSOAP reports it (0, errnum 0): the attempt's connection is done
    // reading, and closes without waiting for the insurer.
    size_t receiveTimedOut(struct soap* context);

    CSoapStop& m_stop;
    bool m_active = false;
    Clock::time_point m_deadline{};
    End m_ended = End::None;
    bool m_receiveTimedOut = false; // the attempt's receive time-out has passed
    bool m_connectionEnded = false; // see connectionEnded()
};

// Cuts one gSOAP time-out field of a context to the time the attempt has left for the step in
// scope, and puts the configured value back when the step is over.
class CBoundedTimeout {
public:
    CBoundedTimeout(int& field, CAttemptDeadline& attempt) : m_field(field), m_configured(field)
    {
        m_field = attempt.boundTimeout(m_configured);
    }
    ~CBoundedTimeout() { m_field = m_configured; }
    CBoundedTimeout(const CBoundedTimeout&) = delete;
    CBoundedTimeout& operator=(const CBoundedTimeout&) = delete;

private:
    int& m_field;
    const int m_configured;
};
