// driver/soaptimeouts.cpp -- the lookup of a destination's SOAP time-outs.
#include "driver/soaptimeouts.h"

#include "driver/sectionchain.h"

#include <climits>
#include <cstdlib>

namespace {

// The number at the start of text as getValueInt reads it (leading blanks, trailing text); 0 without one.
long numberIn(const std::string& text)
{
    const char* start = text.c_str();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10); // out of range: the nearest long, as sscanf gives
    return end == start ? 0 : value;
}

int firstPositive(long chain, long main, int fallback)
{
    const long chosen = chain >= 1 ? chain : main >= 1 ? main : fallback;
    return chosen > INT_MAX ? INT_MAX : static_cast<int>(chosen);
}

} // namespace

std::chrono::seconds CSoapTimeouts::attemptBudget() const
{
    return std::chrono::seconds(static_cast<long long>(connectSeconds) + 2LL * readWriteSeconds);
}

CSoapTimeouts CSoapTimeouts::forDestination(const CConfig& cfg, const std::string& destinationSection,
                                            long mainReadWrite, long mainConnect)
{
    bool found = false;
    const long readWrite = numberIn(sectionChainValue(cfg, destinationSection, "ReadWriteTimeout", found));
    const long connect = numberIn(sectionChainValue(cfg, destinationSection, "ConnectTimeout", found));
    CSoapTimeouts timeouts;
    timeouts.readWriteSeconds = firstPositive(readWrite, mainReadWrite, kDefaultReadWriteSeconds);
    timeouts.connectSeconds = firstPositive(connect, mainConnect, kDefaultConnectSeconds);
    return timeouts;
}
