// The time left of a long line transfer, from readings the test makes up.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TimeLeft.h"

namespace {

using namespace std::chrono_literals;
using timeleft::Clock;

struct Case {
    const char* what;
    // (milliseconds since the transfer began, line count), in order.
    std::vector<std::pair<int, int>> readings;
    int expected;
    std::optional<long> left;
};

class SecondsLeft : public testing::TestWithParam<Case> {};

TEST_P(SecondsLeft, FromTheMeasuredRate) {
    const Case& c = GetParam();
    const Clock::time_point t0{};
    timeleft::Estimate e;
    for (auto [ms, lines] : c.readings) e.Observe(t0 + std::chrono::milliseconds(ms), lines);
    EXPECT_EQ(e.SecondsLeft(c.expected), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondsLeft,
    testing::Values(
        // A whole ZUN-48 dump: 37 lines a second against 5800 lines; 74 lines in 2 s leave
        // 5726 lines, 154.8 s.
        Case{"long reception", {{0, 0}, {1000, 1}, {3000, 75}}, 5800, 155},
        // The device's pause before its first line does not count against the rate.
        Case{"pause before the first line", {{0, 0}, {5000, 0}, {5000, 1}, {7000, 75}}, 5800, 155},
        // Nothing while the rate is not settled: under 2 s, or under 5 lines.
        Case{"too early", {{0, 0}, {10, 1}, {1500, 56}}, 5800, std::nullopt},
        Case{"too few lines", {{0, 0}, {10, 1}, {9000, 4}}, 5800, std::nullopt},
        Case{"no line yet", {{0, 0}, {9000, 0}}, 5800, std::nullopt},
        // A transfer expected to take 10 s or less shows nothing: 100 lines at 20 a second.
        Case{"short transfer", {{0, 0}, {10, 1}, {2010, 41}}, 100, std::nullopt},
        // More lines than expected: nothing left, never a negative time.
        Case{"past the scale", {{0, 0}, {10, 1}, {100010, 6001}}, 5800, 0},
        // The count starting over is a new transfer, measured afresh: 10 lines in 2 s leave 990
        // lines, 198 s.
        Case{"count started over",
             {{0, 0}, {10, 1}, {100010, 6001}, {200000, 0}, {200010, 1}, {202010, 11}},
             1001,
             198}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(TimeLeftText, MinutesAndSeconds) {
    EXPECT_EQ(timeleft::Text(155), "Time left: 2:35");
    EXPECT_EQ(timeleft::Text(9), "Time left: 0:09");
    EXPECT_EQ(timeleft::Text(3725), "Time left: 1:02:05");
}

}  // namespace
