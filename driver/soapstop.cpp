// driver/soapstop.cpp -- the daemon's stop as SOAP calls see it.
#include "driver/soapstop.h"

#include "relay/sighandle/sighandle.h"

CSoapStop::CSoapStop(const std::atomic<int>& signal, Clock::duration grace) : m_signal(signal), m_grace(grace) {}

CSoapStop& CSoapStop::process()
{
    static CSoapStop stop(signal_number, kGrace);
    return stop;
}

CSoapStop::Clock::time_point CSoapStop::cutOff()
{
    if (m_signal.load() == 0) {
        m_seenAt.store(0);
        return Clock::time_point::max();
    }
    Clock::rep now = Clock::now().time_since_epoch().count();
    if (now == 0) now = 1;
    Clock::rep seen = 0;
    // The first thread to see the stop sets the moment; every other one reads it.
    if (m_seenAt.compare_exchange_strong(seen, now)) seen = now;
    return Clock::time_point(Clock::duration(seen)) + m_grace;
}
