// The terminal host's own rules: how a picture the view drew becomes the one status line. (When
// the next tick is due is the framework's rule, tested there.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Signals.h"
#include "TerminalHost.h"

namespace {

using cli::Clock;
using std::chrono::milliseconds;

// The view's drawings as the window's client area would show them.
void DrawProgress(cli::TextCanvas& c, int w) {
    c.Draw3dRect({108, 63, 452, 77}, fw::Rgb(20, 20, 20), fw::Rgb(230, 230, 230));
    c.FillSolidRect({110, 65, 450, 75}, fw::Rgb(255, 255, 255));
    c.FillSolidRect({110, 65, 110 + w, 75}, fw::Rgb(0, 0, 255));
}
void DrawDeviceLabel(cli::TextCanvas& c, const char* label) {
    c.FillSolidRect(c.GetClientRect(), fw::Rgb(255, 255, 255));
    if (label) c.TextOut(350, 3, label);
}

TEST(ProgressLine, ShowsWhatTheViewLastDrew) {
    cli::TextCanvas c;
    EXPECT_EQ(cli::ProgressLine::Compose(c, 10), "");

    DrawDeviceLabel(c, " ZUN-9 on COM2");
    c.TextOut(10, 3, "transmitting data to ZUN !                      ");
    c.TextOut(10, 60, "Line: 21");
    DrawProgress(c, 170);
    EXPECT_EQ(cli::ProgressLine::Compose(c, 10),
              "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  [#####-----] 50%");

    DrawProgress(c, 340);
    EXPECT_EQ(cli::ProgressLine::Compose(c, 10),
              "ZUN-9 on COM2  transmitting data to ZUN !  Line: 21  [##########] 100%");

    // Clearing the area takes the status, the counter and the bar with it.
    DrawDeviceLabel(c, "ZUN-48 on COM2");
    EXPECT_EQ(cli::ProgressLine::Compose(c, 10), "ZUN-48 on COM2");
    DrawDeviceLabel(c, nullptr);
    EXPECT_EQ(cli::ProgressLine::Compose(c, 10), "");
}

TEST(ProgressLine, RedrawsInPlaceOnATerminalAndPrintsLinesOtherwise) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        cli::ProgressLine line(f, terminal);
        cli::TextCanvas c;
        c.TextOut(10, 3, "Waiting for ZUN Data !");
        line.Update(c);
        line.Update(c);  // unchanged: nothing again
        c.TextOut(10, 3, "Receiving data from ZUN !");
        line.Update(c);
        c.TextOut(10, 21, "!!! CAUTION !!!");  // a line of its own, once
        line.Update(c);
        line.Update(c);
        line.Break();

        std::rewind(f);
        std::string got;
        for (int ch; (ch = std::fgetc(f)) != EOF;) got += static_cast<char>(ch);
        std::fclose(f);
        const std::string expected =
            terminal ? "\rWaiting for ZUN Data !\x1b[K\rReceiving data from ZUN !\x1b[K\n"
                       "!!! CAUTION !!!\n\rReceiving data from ZUN !\x1b[K\n"
                     : "Waiting for ZUN Data !\nReceiving data from ZUN !\n!!! CAUTION !!!\n";
        EXPECT_EQ(got, expected);
    }
}

TEST(ProgressLine, FitsTheWidthGivingWayBarFirstStatusNextPercentageNever) {
    cli::TextCanvas c;
    DrawDeviceLabel(c, "ZUN-9 on COM2");
    c.TextOut(10, 3, "transmitting data to ZUN !                      ");
    c.TextOut(10, 60, "Line: 21");
    DrawProgress(c, 170);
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
        const std::string line = cli::ProgressLine::ComposeToFit(c, row.columns);
        EXPECT_EQ(line, row.line);
        EXPECT_LE(line.size(), static_cast<std::size_t>(row.columns));
    }

    // Without a bar the texts are cut from their end, as before.
    cli::TextCanvas plain;
    DrawDeviceLabel(plain, "ZUN-48 on COM1");
    plain.TextOut(10, 3, "Waiting for ZUN Data !");
    EXPECT_EQ(cli::ProgressLine::ComposeToFit(plain, 80), "ZUN-48 on COM1  Waiting for ZUN Data !");
    EXPECT_EQ(cli::ProgressLine::ComposeToFit(plain, 20), "ZUN-48 on COM1  Wait");
}

TEST(ProgressLine, ClearErasesTheLineDrawnInPlace) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    cli::ProgressLine line(f, true);
    cli::TextCanvas c;
    c.TextOut(350, 3, "ZUN-48 on COM1");
    line.Update(c);
    line.Clear();
    line.Break();    // nothing left to end
    line.Update(c);  // drawn afresh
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
