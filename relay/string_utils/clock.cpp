// relay/string_utils/clock.cpp -- the settable process clock.
#include "relay/string_utils/clock.h"

#include <atomic>

namespace relayclock {
namespace {
// 0 means "not pinned": the epoch itself is never a useful pinned time.
std::atomic<time_t> pinned{0};
} // namespace

time_t now()
{
    time_t t = pinned.load(std::memory_order_relaxed);
    return t != 0 ? t : ::time(nullptr);
}

void setNow(time_t t)
{
    pinned.store(t, std::memory_order_relaxed);
}

void resetNow()
{
    pinned.store(0, std::memory_order_relaxed);
}

} // namespace relayclock
