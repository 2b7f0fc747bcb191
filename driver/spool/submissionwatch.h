// driver/spool/submissionwatch.h -- CSubmissionWatch: what the batch loop's scans saw of each request file,
// so that a file still being written is not taken.
#pragma once

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// A request file is complete once it has not changed for the settle time: its modification time is
// at least that old, or an earlier scan saw it with the same size, modification time and change time
// at least that long ago (a rewrite whose modification time was set back still moves the change
// time). A file written elsewhere and renamed into place therefore goes at the first scan,
// while one written in place waits for a later scan. Anything but a regular file has nothing to
// wait for (it is refused when opened). Owned and used by the batch loop's thread only.
class CSubmissionWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit CSubmissionWatch(std::chrono::milliseconds settle = std::chrono::seconds(1));

    void setSettle(std::chrono::milliseconds settle) { m_settle = settle; }
    std::chrono::milliseconds getSettle() const { return m_settle; }

    // Starts a scan; files the scan does not see again are forgotten by endScan().
    void beginScan();
    void endScan();

    // Records this scan's sighting of the file known as key (its lstat status) and says whether it
    // is complete at now (the real time as the file system keeps it) and at seen (steady time).
    bool isComplete(const std::string& key, const struct stat& status, const timespec& now,
                    Clock::time_point seen = Clock::now());
    // The same at the current real and steady time.
    bool isComplete(const std::string& key, const struct stat& status);

    // Records this scan's sighting of a stray name (one that holds the request name but whose
    // request file does not exist); true when the previous scan did not see it, so that it is
    // reported once for as long as it stays.
    bool isNewStray(const std::string& key);

private:
    struct Sighting {
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        Clock::time_point since; // first scan that saw this size, modification time and change time
        unsigned long scan = 0;  // last scan that saw the file
    };

    std::chrono::milliseconds m_settle;
    std::map<std::string, Sighting> m_sightings;
    std::map<std::string, unsigned long> m_strays; // stray name -> last scan that saw it
    unsigned long m_scan = 1;                      // the current scan; a sighting of scan 0 was never made
};
