// The terminal host's own rules: how a picture the view drew becomes the one status line. (When
// the next tick is due is the framework's rule, tested there.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "Signals.h"
#include "TerminalHost.h"
#include "Texts.h"

namespace {

using cli::Clock;
using std::chrono::milliseconds;

// What the view's client area shows, as its getter gives it.
cli::Shown Showing(std::string label, std::string_view status, std::string counter = "",
                   double progress = -1.0) {
    cli::Shown s;
    s.label = std::move(label);
    s.status = std::string(status);
    s.counter = std::move(counter);
    s.progress = progress;
    return s;
}

TEST(ProgressLine, ShowsWhatTheViewShows) {
    EXPECT_EQ(cli::ProgressLine::Compose(cli::Shown{}, 10), "");
    struct Row {
        cli::Shown shown;
        std::string_view line;
    };
    const Row rows[] = {
        // The label's leading blank and the status's trailing ones go.
        {Showing(" ZUN-9 on COM2", texts::kTransmitting, "Line: 21", 0.5),
         "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  [#####-----] 50%"},
        {Showing(" ZUN-9 on COM2", texts::kTransmitting, "Line: 21", 1.0),
         "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  [##########] 100%"},
        // An empty bar still shows; a negative share is no bar.
        {Showing("ZUN-48 on COM1", "", "", 0.0), "ZUN-48 on COM1  [----------] 0%"},
        {Showing("ZUN-48 on COM2", ""), "ZUN-48 on COM2"},
        {Showing("", texts::kWaitingForData), texts::kWaitingForData},
    };
    for (const Row& row : rows) EXPECT_EQ(cli::ProgressLine::Compose(row.shown, 10), row.line);
}

TEST(ProgressLine, RedrawsInPlaceOnATerminalAndPrintsLinesOtherwise) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        cli::ProgressLine line(f, terminal);
        cli::Shown s = Showing("", texts::kWaitingForData);
        line.Update(s);
        line.Update(s);  // unchanged: nothing again
        s.status = texts::kReceiving;
        line.Update(s);
        s.caution[0] = "!!! CAUTION !!!";  // a line of its own, once
        line.Update(s);
        line.Update(s);
        line.Break();

        std::rewind(f);
        std::string got;
        for (int ch; (ch = std::fgetc(f)) != EOF;) got += static_cast<char>(ch);
        std::fclose(f);
        const std::string waiting(texts::kWaitingForData), receiving(texts::kReceiving);
        const std::string expected = terminal ? "\r" + waiting + "\x1b[K\r" + receiving +
                                                    "\x1b[K\n!!! CAUTION !!!\n\r" + receiving +
                                                    "\x1b[K\n"
                                              : waiting + "\n" + receiving + "\n!!! CAUTION !!!\n";
        EXPECT_EQ(got, expected);
    }
}

TEST(ProgressLine, FitsTheWidthGivingWayBarFirstStatusNextPercentageNever) {
    const cli::Shown s = Showing("ZUN-9 on COM2", texts::kTransmitting, "Line: 21", 0.5);
    struct Row {
        int columns;
        const char* line;
    };
    const Row rows[] = {
        // Room for everything: the line of a file or pipe.
        {200, "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  [##########----------] 50%"},
        {79, "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  [##########----------] 50%"},
        // The bar narrows...
        {70, "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  [#####------] 50%"},
        {64, "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  [##---] 50%"},
        // ... then leaves its percentage alone ...
        {63, "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  50%"},
        {56, "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  50%"},
        // ... then the status is cut, the device and the counter stay ...
        {55, "ZUN-9 on COM2  transmitting data to ZUN  Line: 21  50%"},
        {40, "ZUN-9 on COM2  transmitti  Line: 21  50%"},
        {30, "ZUN-9 on COM2  Line: 21  50%"},
        // ... and last the texts from their end, never the percentage.
        {20, "ZUN-9 on COM2  50%"},
        {10, "ZUN-9  50%"},
        {3, "50%"},
        {2, "50"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.columns);
        const std::string line = cli::ProgressLine::ComposeToFit(s, row.columns);
        EXPECT_EQ(line, row.line);
        EXPECT_LE(line.size(), static_cast<std::size_t>(row.columns));
    }

    // Without a bar the texts are cut from their end, as before.
    const cli::Shown plain = Showing("ZUN-48 on COM1", texts::kWaitingForData);
    EXPECT_EQ(cli::ProgressLine::ComposeToFit(plain, 80),
              "ZUN-48 on COM1  " + std::string(texts::kWaitingForData));
    EXPECT_EQ(cli::ProgressLine::ComposeToFit(plain, 20), "ZUN-48 on COM1  Wait");
}

TEST(ProgressLine, ClearErasesTheLineDrawnInPlace) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    cli::ProgressLine line(f, true);
    const cli::Shown s = Showing("ZUN-48 on COM1", "");
    line.Update(s);
    line.Clear();
    line.Break();    // nothing left to end
    line.Update(s);  // drawn afresh
    std::rewind(f);
    std::string got;
    for (int ch; (ch = std::fgetc(f)) != EOF;) got += static_cast<char>(ch);
    std::fclose(f);
    EXPECT_EQ(got, "\rZUN-48 on COM1\x1b[K\r\x1b[K\rZUN-48 on COM1\x1b[K");
}

TEST(InterruptRule, ASendingStopsOnlyOnASecondInterruptWithinFiveSeconds) {
    using Action = cli::InterruptRule::Action;
    using std::chrono::seconds;
    const cli::InterruptRule::Clock::time_point t0{};
    struct Step {
        bool sending;
        int atMs;
        Action action;
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"a reception stops at once", {{false, 0, Action::Stop}}},
        {"a sending warns first", {{true, 0, Action::Caution}, {true, 100, Action::Stop}}},
        {"the second one just within the window",
         {{true, 0, Action::Caution}, {true, 5000, Action::Stop}}},
        {"a late second one warns again, and a third within the window of that stops",
         {{true, 0, Action::Caution}, {true, 5001, Action::Caution}, {true, 9000, Action::Stop}}},
        {"a caution before the sending began does not count",
         {{false, 0, Action::Stop}, {true, 100, Action::Caution}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        cli::InterruptRule rule;
        for (const Step& step : row.steps)
            EXPECT_EQ(rule.OnInterrupt(step.sending, t0 + milliseconds(step.atMs)), step.action)
                << "at " << step.atMs << " ms";
    }
}

}  // namespace
