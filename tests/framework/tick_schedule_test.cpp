// The tick schedule both hosts follow: steady cadence, one tick at once after a slightly late one,
// never a burst of made-up ticks after a blocked tick or a stalled main loop.
#include <gtest/gtest.h>

#include "TickSchedule.h"

namespace {

using namespace std::chrono_literals;
using tick::Clock;

Clock::time_point At(std::chrono::microseconds t) {
    return Clock::time_point(t);
}

struct Case {
    const char* what;
    std::chrono::microseconds deadline, started, ended, next;
};

class NextDeadline : public testing::TestWithParam<Case> {};

TEST_P(NextDeadline, FollowsTheCadenceAndNeverBursts) {
    const Case& c = GetParam();
    EXPECT_EQ(tick::NextDeadline(At(c.deadline), At(c.started), At(c.ended), 10ms), At(c.next))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextDeadline,
    testing::Values(
        // On time and short: a period after the deadline, not after the wake-up.
        Case{"on time", 100ms, 100'300us, 100'800us, 110ms},
        // Woke just before the deadline (allowed by IsDue): still the deadline's cadence.
        Case{"a little early", 100ms, 99'400us, 99'900us, 110ms},
        // The main loop was busy for 12 ms: the next tick follows at once (its deadline has
        // passed), the one after it is on time again.
        Case{"a little late", 100ms, 112ms, 112'500us, 110ms},
        // A read that waited a whole second for the device: the next tick a period after it.
        Case{"blocked by a read", 100ms, 100ms, 1'100ms, 1'110ms},
        // A tick that blocked 25 ms: 10 ms after it ended, the two it overran are dropped.
        Case{"blocked 25 ms", 100ms, 100ms, 125ms, 135ms},
        // Exactly one period inside the tick counts as blocked.
        Case{"blocked a period", 100ms, 100ms, 110ms, 120ms},
        // A dragged window stalled the loop for two seconds: no burst of 200 ticks.
        Case{"stalled loop", 100ms, 2'100ms, 2'100'400us, 2'110'400us},
        // Late by just under two periods: one tick at once, not two.
        Case{"late by 19 ms", 100ms, 119ms, 119'200us, 110ms},
        // Late by two periods or more: a period after it ended.
        Case{"late by 20 ms", 100ms, 120ms, 120'100us, 130'100us}));

TEST(IsDue, AcceptsAWakeUpUpToOneMillisecondEarly) {
    EXPECT_TRUE(tick::IsDue(At(100ms), At(100ms)));
    EXPECT_TRUE(tick::IsDue(At(99ms), At(100ms)));
    EXPECT_FALSE(tick::IsDue(At(98'900us), At(100ms)));
    EXPECT_TRUE(tick::IsDue(At(130ms), At(100ms)));
}

}  // namespace
