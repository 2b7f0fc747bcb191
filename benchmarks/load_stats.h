// benchmarks/load_stats.h -- what the load run's client programs count and how they report it: the
// outcome and latency of each call, gathered from several threads, and the one result line.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace loadstats {

// This process's user and system time so far, in milliseconds.
inline double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Outcomes of the calls of every thread of a run. Thread-safe.
class Totals {
public:
    void add(bool ok, double milliseconds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        (ok ? m_ok : m_failed) += 1;
        m_latencies.push_back(milliseconds);
    }

    int failed() const { return m_failed; }

    // "ok=<n> failed=<n> seconds=<s> per_second=<r> p50_ms=<ms> p99_ms=<ms> cpu_ms=<ms>" on stdout.
    void print(double seconds, double cpuMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::printf("ok=%d failed=%d seconds=%.2f per_second=%.1f p50_ms=%.1f p99_ms=%.1f cpu_ms=%.0f\n", m_ok,
                    m_failed, seconds, seconds > 0 ? m_ok / seconds : 0.0, percentile(0.50), percentile(0.99), cpuMs);
    }

private:
    double percentile(double p)
    {
        if (m_latencies.empty()) return 0;
        std::sort(m_latencies.begin(), m_latencies.end());
        const size_t at = std::min(m_latencies.size() - 1,
                                   static_cast<size_t>(p * static_cast<double>(m_latencies.size())));
        return m_latencies[at];
    }

    std::mutex m_mutex;
    std::vector<double> m_latencies; // guarded by m_mutex
    int m_ok = 0;
    int m_failed = 0;
};

} // namespace loadstats
