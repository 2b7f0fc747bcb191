// driver/soapstop.h -- CSoapStop: when the daemon's stop ends the SOAP exchanges still in progress.
#pragma once

#include <atomic>
#include <chrono>

// The daemon's stop as SOAP calls see it. The stop is the process-wide terminating signal
// (signal_number: set by the signal handlers, or by a listener that cannot listen, and never cleared
// in the daemon). An exchange in progress may go on for a grace period after the stop was first seen,
// so that an insurer that answers promptly still answers the office; then it is ended, and the office
// gets the failure envelope well within the listener's wait for its sessions and the daemon's bounded
// stop, instead of a connection cut when the process ends. Any thread, without a lock.
class CSoapStop {
public:
    using Clock = std::chrono::steady_clock;
    // The daemon's grace: below the listener's five-second wait for its sessions.
    static constexpr std::chrono::seconds kGrace{4};

    // signal must outlive this object.
    CSoapStop(const std::atomic<int>& signal, Clock::duration grace);
    CSoapStop(const CSoapStop&) = delete;
    CSoapStop& operator=(const CSoapStop&) = delete;

    // The daemon's: signal_number with kGrace.
    static CSoapStop& process();

    // The moment from which no exchange may go on: the first time a call saw the stop, plus the
    // grace; Clock::time_point::max() while there is no stop. A withdrawn stop (the signal cleared
    // again, as tests do) is forgotten.
    Clock::time_point cutOff();

private:
    const std::atomic<int>& m_signal;
    const Clock::duration m_grace;
    std::atomic<Clock::rep> m_seenAt{0}; // time_since_epoch() when the stop was first seen; 0: not seen
};
