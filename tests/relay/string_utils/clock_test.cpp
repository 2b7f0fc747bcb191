/*
 * Checks that relayclock::ScopedNow pins relayclock::now() to a fixed value only while it lives.
 */
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

TEST(Clock, PinnedTimeHoldsUntilReset)
{
    const time_t before = ::time(nullptr);
    {
        relayclock::ScopedNow pin(1000000000);
        EXPECT_EQ(relayclock::now(), 1000000000);
    }
    EXPECT_GE(relayclock::now(), before);
}
