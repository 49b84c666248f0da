// The 10 ms tick's schedule, one rule for every host (the window's timer, the terminal's loop), as
// pure functions of the steady clock's readings, so the rules can be checked without a clock.
#pragma once

#include <chrono>

namespace tick {

using Clock = std::chrono::steady_clock;

// Whether a wake-up at `now` is the tick due at `deadline`. The main loop's timeouts have
// millisecond steps and never fire early, so the timer is armed for the whole milliseconds left
// and a wake-up up to one millisecond before the deadline counts.
inline bool IsDue(Clock::time_point now, Clock::time_point deadline) {
    return now + std::chrono::milliseconds(1) >= deadline;
}

// The deadline of the next tick, after the tick due at `deadline` ran from `started` to `ended`.
// Missed ticks are never made up in a burst: a tick that blocked for a period or more (a read
// waiting for the device), or that ended a whole period after the next deadline (a modal loop, a
// dragged window), is followed by the next one a period after it ended. A tick that came only a
// little late (the main loop was busy for a few milliseconds) keeps the cadence: the next one
// follows at once, and the one after it is on time again.
inline Clock::time_point NextDeadline(Clock::time_point deadline, Clock::time_point started,
                                      Clock::time_point ended, Clock::duration period) {
    const Clock::time_point next = deadline + period;
    if (ended - started >= period || ended - next >= period) return ended + period;
    return next;
}

}  // namespace tick
