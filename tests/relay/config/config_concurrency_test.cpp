// tests/relay/config/config_concurrency_test.cpp -- values written while other threads read: readers
// always see a whole old or new value and the section list stays walkable while it grows.
#include "relay/config/config.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every value the writer stores is one character repeated, so a torn read shows as mixed characters.
bool isWholeValue(const std::string& v)
{
    return !v.empty() && v.size() == 64 && v.find_first_not_of(v[0]) == std::string::npos;
}

TEST(ConfigConcurrency, ReadersSeeWholeValuesWhileWriterRuns)
{
    CConfig config;
    config.setValue("Destination 1", "InheritSection", "Defaults");
    config.setValue("Defaults", "Port", 443);
    config.setValue("global", "CAFile", std::string(64, 'a'));

    constexpr int kWrites = 2000;
    std::atomic<bool> writerDone{false};
    std::atomic<int> badReads{0};
    std::atomic<int> started{0}; // threads that have done a first round of reads

    auto reader = [&] {
        bool counted = false;
        while (!writerDone.load()) {
            if (!isWholeValue(config.getValueStr("Destination 1", "CAFile"))) ++badReads;
            if (config.getValueInt("Destination 1", "Port") != 443) ++badReads;
            if (config.entryExists("Defaults", "Port") != 1) ++badReads;
            if (config.getSectionCount() < 3) ++badReads;
            if (!counted) {
                counted = true;
                ++started;
            }
        }
    };
    auto enumerator = [&] {
        bool counted = false;
        while (!writerDone.load()) {
            int count = 0;
            for (std::string n = config.getFirstSectionName(); !n.empty() && count < 100000;
                 n = config.getNextSectionName())
                ++count;
            if (count == 0) ++badReads;
            if (!counted) {
                counted = true;
                ++started;
            }
        }
    };

    // Snapshots taken at the same time never lose a section that was there from the start.
    auto snapshotTaker = [&] {
        bool counted = false;
        while (!writerDone.load()) {
            const std::vector<std::string> names = config.getSectionNames();
            if (std::find(names.begin(), names.end(), "Destination 1") == names.end()) ++badReads;
            if (std::find(names.begin(), names.end(), "Defaults") == names.end()) ++badReads;
            if (!counted) {
                counted = true;
                ++started;
            }
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(reader);
    threads.emplace_back(enumerator);
    threads.emplace_back(snapshotTaker);
    threads.emplace_back(snapshotTaker);
    while (started.load() < static_cast<int>(threads.size())) std::this_thread::yield();
    for (int i = 0; i < kWrites; ++i) {
        config.setValue("GLOBAL", "CAFile", std::string(64, static_cast<char>('a' + i % 26)));
        // New sections and keys make the lists grow under the readers.
        if (i % 10 == 0) config.setValue(("Session " + std::to_string(i)).c_str(), "k", i);
        if (i % 7 == 0) config.setValue("", ("Key" + std::to_string(i)).c_str(), "v");
    }
    writerDone.store(true);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(config.getSectionCount(), 3 + kWrites / 10);
}

} // namespace
