// tests/relay/session/usetracker_test.cpp -- use tokens: the bounded wait for the last one, and
// tokens that outlive their tracker.
#include "relay/session/usetracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// count() counts tokens from enter(), not copies: first and its copy are one token, second
// another, making 2; waitUnused() returns false while any copy lives and true once the last one is
// released, here by another thread after 50 ms.
TEST(UseTracker, WaitEndsWhenTheLastCopyOfEveryTokenIsGone)
{
    CUseTracker tracker;
    EXPECT_TRUE(tracker.waitUnused(0));
    std::shared_ptr<void> first = tracker.enter();
    std::shared_ptr<void> copy = first;
    std::shared_ptr<void> second = tracker.enter();
    EXPECT_EQ(tracker.count(), 2);
    first.reset();
    EXPECT_FALSE(tracker.waitUnused(20)) << "a copy still lives";
    copy.reset();
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        second.reset();
    });
    EXPECT_TRUE(tracker.waitUnused(5000));
    EXPECT_EQ(tracker.count(), 0);
    user.join();
}

// The token is released after the tracker is gone, and that release must not disturb anything;
// while the token lived, waitUnused() reported it as still in use.
TEST(UseTracker, TokenMayOutliveItsTracker)
{
    std::shared_ptr<void> token;
    {
        CUseTracker tracker;
        token = tracker.enter();
        EXPECT_FALSE(tracker.waitUnused(10));
    }
    token.reset();
}

} // namespace
