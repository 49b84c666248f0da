// The time left of a long line transfer and the figure the status bar shows of it, from
// readings the test makes up.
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
    [](const testing::TestParamInfo<Case>& row) {
        std::string name = row.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---- The figure shown: at most one change a second, up only when the rate drops ----

struct Reading {
    int ms;                     // since the first reading
    std::optional<long> left;   // the estimate; nothing while there is none
    double rate;                // lines a second it was made from
    std::optional<long> shown;  // what the status bar shows after it
};

struct ShownCase {
    const char* what;
    std::vector<Reading> readings;
};

class ShownFigure : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownFigure, ChangesAtMostOnceASecondAndGoesUpOnlyWhenTheRateDrops) {
    const Clock::time_point t0{};
    timeleft::Shown shown;
    for (const Reading& r : GetParam().readings) {
        SCOPED_TRACE(::testing::Message() << "at " << r.ms << " ms");
        EXPECT_EQ(shown.Update(t0 + std::chrono::milliseconds(r.ms), r.left, r.rate), r.shown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownFigure,
    testing::Values(
        ShownCase{"counts down once a second",
                  {{0, 160, 37, 160},
                   {300, 159, 37, 160},
                   {999, 159, 37, 160},
                   {1000, 159, 37, 159},
                   {1500, 158, 37, 159},
                   {2000, 158, 37, 158}}},
        // 2:37, 2:38, 2:36 as the estimates came: the second's rise is not shown.
        ShownCase{"a rise without a rate drop is held",
                  {{0, 157, 37, 157},
                   {1000, 158, 36.8, 157},
                   {2000, 156, 37, 156},
                   {3000, 157, 36.5, 156}}},
        ShownCase{"up when the rate drops by more than a tenth",
                  {{0, 100, 40, 100}, {1000, 120, 35.9, 120}}},
        ShownCase{"a drop of a tenth is not enough", {{0, 100, 40, 100}, {1000, 111, 36, 100}}},
        // The drop counts from the rate the figure shown was made from, not from the last one.
        ShownCase{"small drops add up",
                  {{0, 100, 40, 100},
                   {1000, 105, 38, 100},
                   {2000, 110, 36.5, 100},
                   {3000, 115, 35, 115}}},
        ShownCase{"a rise waits for the second too",
                  {{0, 100, 40, 100}, {500, 130, 30, 100}, {1000, 130, 30, 130}}},
        ShownCase{"no estimate shows nothing, and the next one shows at once",
                  {{0, 100, 40, 100}, {200, std::nullopt, 0, std::nullopt}, {300, 150, 30, 150}}}),
    [](const testing::TestParamInfo<ShownCase>& row) {
        std::string name = row.param.what;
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
