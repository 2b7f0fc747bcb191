// driver/spool/submissionwatch.cpp -- CSubmissionWatch: the completeness rule of request files.
#include "driver/spool/submissionwatch.h"

namespace {

// Exact match of both fields; a change in nanoseconds alone counts as a change.
bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// How long ago t was at now; negative for a time in the future.
std::chrono::nanoseconds ageOf(const timespec& t, const timespec& now)
{
    // The nanosecond difference may be negative and is borrowed from the seconds, e.g. t = {10 s,
    // 0.9 s} and now = {11 s, 0.1 s} give 1 s − 0.8 s = 200 ms.
    return std::chrono::seconds(now.tv_sec - t.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - t.tv_nsec);
}

} // namespace

CSubmissionWatch::CSubmissionWatch(std::chrono::milliseconds settle) : m_settle(settle) {}

void CSubmissionWatch::beginScan()
{
    ++m_scan;
}

void CSubmissionWatch::endScan()
{
    // A file not sighted since beginScan loses its record, so if it reappears its settle time
    // starts again.
    for (auto it = m_sightings.begin(); it != m_sightings.end();)
        it = it->second.scan == m_scan ? std::next(it) : m_sightings.erase(it);
    for (auto it = m_strays.begin(); it != m_strays.end();)
        it = it->second == m_scan ? std::next(it) : m_strays.erase(it);
}

bool CSubmissionWatch::isNewStray(const std::string& key)
{
    // Counted before operator[], which would insert the key.
    const bool known = m_strays.count(key) != 0;
    m_strays[key] = m_scan;
    return !known;
}

bool CSubmissionWatch::isComplete(const std::string& key, const struct stat& status, const timespec& now,
                                  Clock::time_point seen)
{
    if (!S_ISREG(status.st_mode)) return true;
    // A new key gets a default Sighting with scan 0, so its first sighting never counts as
    // unchanged and starts its since.
    Sighting& sighting = m_sightings[key];
    const bool unchanged = sighting.scan != 0 && sighting.size == status.st_size &&
                           sameTime(sighting.modified, status.st_mtim) && sameTime(sighting.changed, status.st_ctim);
    if (!unchanged) {
        sighting.size = status.st_size;
        sighting.modified = status.st_mtim;
        sighting.changed = status.st_ctim;
        sighting.since = seen;
    }
    sighting.scan = m_scan;
    // A modification time in the future (another host's clock) never looks old: the sightings decide.
    return ageOf(status.st_mtim, now) >= m_settle || seen - sighting.since >= m_settle;
}

bool CSubmissionWatch::isComplete(const std::string& key, const struct stat& status)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return isComplete(key, status, now, Clock::now());
}
