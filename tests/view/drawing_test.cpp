// The device label and the progress bar, pixel by pixel.
#include "Texts.h"
#include "view_fixture.h"

namespace viewtest {
namespace {

using testsupport::RecordingHost;

constexpr fw::Color kWhite = fw::Rgb(255, 255, 255);
constexpr fw::Color kDark = fw::Rgb(20, 20, 20);
constexpr fw::Color kLight = fw::Rgb(230, 230, 230);
constexpr fw::Color kBlue = fw::Rgb(0, 0, 255);
constexpr fw::Rect kClient{0, 0, RecordingHost::kWidth, RecordingHost::kHeight};

using DrawingTest = ViewFixture;

struct LabelCase {
    int model;
    int portIndex;
    const char* label;  // "" = none
};

TEST_F(DrawingTest, DeviceLabelClearsTheAreaAndNamesModelAndPort) {
    const LabelCase cases[] = {
        {MODEL_NONE, 0, ""},                 // white area, no label
        {MODEL_SMALL, 0, " ZUN-9 on COM1"},  // leading blank kept
        {MODEL_LARGE, 7, "ZUN-48 on COM8"},  // last port
        {MODEL_LARGE, 2, "ZUN-48 on COM3"},
        {MODEL_SMALL, 4, " ZUN-9 on COM5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::RecordingHost fresh;
        CNOVIKView v(*doc, fresh);
        doc->m_dlgInterface.m_nPortIndex = c.portIndex;
        v.DrawProgress(0);  // something to erase
        v.m_nModel = c.model;
        v.DrawDeviceLabel();

        EXPECT_EQ(v.GetDeviceLabel(), c.label);
        const std::string label = c.label;
        if (label.empty()) {
            EXPECT_TRUE(fresh.AllPixels(kClient, kWhite));
            EXPECT_TRUE(fresh.TextsAt(350, 3).empty());
            continue;
        }
        ASSERT_EQ(fresh.TextsAt(350, 3), std::vector<std::string>{label});
        EXPECT_EQ(fresh.VisibleText(350, 3), label);
        // Everything outside the label's cells is white.
        const int right = 350 + static_cast<int>(label.size()) * RecordingHost::kCellWidth;
        EXPECT_TRUE(fresh.AllPixels({0, 0, 350, kClient.bottom}, kWhite));
        EXPECT_TRUE(fresh.AllPixels({right, 0, kClient.right, kClient.bottom}, kWhite));
        EXPECT_TRUE(
            fresh.AllPixels({350, 3 + RecordingHost::kCellHeight, right, kClient.bottom}, kWhite));
    }
}

TEST_F(DrawingTest, StatusLineLeftOfTheLabelLeavesItIntact) {
    view->m_nModel = MODEL_LARGE;
    view->DrawDeviceLabel();
    // The longest status line the procedures draw: the sending block's set-up.
    doc->SetState(99);
    view->m_bSending = true;
    Tick();
    EXPECT_EQ(host.VisibleText(10, 3), texts::kTransmitting);
    EXPECT_EQ(host.VisibleText(350, 3), "ZUN-48 on COM1");
}

struct BarCase {
    int expected;
    int count;
    int width;  // pixels of blue from x 110
};

TEST_F(DrawingTest, ProgressFrameTrackAndBar) {
    const BarCase cases[] = {
        {340, 0, 0},        // empty track
        {340, 1, 1},        //
        {340, 337, 337},    // 337 shows as 337
        {340, 338, 340},    // 338 jumps to full
        {340, 339, 340},    //
        {340, 340, 340},    // count == expected: full to x 449
        {340, 1000, 340},   // beyond the scale: never wider
        {5800, 2900, 170},  // half
        {5800, 11, 0},      // truncated towards zero
        {0, 0, 0},          // scale 0 becomes 1: empty at 0 ...
        {0, 1, 340},        // ... and full from 1
        {-8, 5, 0},         // a negative scale leaves the bar empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.expected << " " << c.count);
        testsupport::RecordingHost fresh;
        CNOVIKView v(*doc, fresh);
        v.m_nExpectedCount = c.expected;
        v.DrawProgress(c.count);

        EXPECT_EQ(v.GetExpectedCount(), c.expected == 0 ? 1 : c.expected);
        // Frame: dark top row and left column, light right column and bottom row.
        for (int x = 108; x <= 450; ++x) EXPECT_EQ(fresh.Pixel(x, 63), kDark) << x;
        for (int y = 63; y <= 75; ++y) EXPECT_EQ(fresh.Pixel(108, y), kDark) << y;
        for (int y = 63; y <= 76; ++y) EXPECT_EQ(fresh.Pixel(451, y), kLight) << y;
        for (int x = 108; x <= 451; ++x) EXPECT_EQ(fresh.Pixel(x, 76), kLight) << x;
        // Track and bar.
        EXPECT_TRUE(fresh.AllPixels({110, 65, 110 + c.width, 75}, kBlue));
        EXPECT_TRUE(fresh.AllPixels({110 + c.width, 65, 450, 75}, kWhite));
        // The ring between frame and track and everything outside the frame stay unpainted.
        EXPECT_EQ(fresh.Pixel(109, 64), RecordingHost::kBackground);
        EXPECT_EQ(fresh.Pixel(450, 75), RecordingHost::kBackground);
        EXPECT_EQ(fresh.Pixel(109, 70), RecordingHost::kBackground);
        EXPECT_EQ(fresh.Pixel(107, 63), RecordingHost::kBackground);
        EXPECT_EQ(fresh.Pixel(452, 77), RecordingHost::kBackground);
        EXPECT_EQ(fresh.Pixel(300, 62), RecordingHost::kBackground);
        EXPECT_TRUE(fresh.Texts().empty());
    }
}

TEST_F(DrawingTest, BarShrinksWhenRedrawnWithASmallerCount) {
    view->m_nExpectedCount = 100;
    view->DrawProgress(100);
    view->DrawProgress(10);
    EXPECT_TRUE(host.AllPixels({110, 65, 144, 75}, kBlue));
    EXPECT_TRUE(host.AllPixels({144, 65, 450, 75}, kWhite));
}

// A host without pixels (the terminal) reads what the area shows through GetShown: every text
// and the bar as the client area shows them, all gone once the area is cleared.
TEST_F(DrawingTest, ShownIsWhatTheClientAreaShows) {
    auto expectShown = [&](const char* label, std::string_view status, const char* counter,
                           double progress) {
        const CNOVIKView::Shown& s = view->GetShown();
        EXPECT_EQ(s.label, label);
        EXPECT_EQ(s.status, status);
        EXPECT_EQ(s.counter, counter);
        EXPECT_EQ(s.progress, progress);
        EXPECT_EQ(s.caution[0], "");
        EXPECT_EQ(s.caution[1], "");
        // The record agrees with the pixels.
        EXPECT_EQ(host.VisibleText(350, 3), label);
        EXPECT_EQ(host.VisibleText(10, 3), status);
        EXPECT_EQ(host.VisibleText(10, 60), counter);
    };
    expectShown("", "", "", -1.0);

    testsupport::PtyPair device;
    PlugPort(1, device.SlavePath());
    view->m_nModel = MODEL_LARGE;
    view->OnCommand(res::ID_FILE_NEW);
    Tick();
    ASSERT_EQ(State(), ST_IDLE);
    expectShown("ZUN-48 on COM1", "", "", -1.0);

    ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
    Tick();
    expectShown("ZUN-48 on COM1", texts::kWaitingForData, "", -1.0);
    Tick(9);
    ASSERT_EQ(State(), ST_RECEIVING);
    std::string lines;
    for (int i = 0; i < 22; ++i) lines += "LINE\r";
    device.Write(lines);
    Tick(11);  // one line a tick: the counter and the bar come with the eleventh
    expectShown("ZUN-48 on COM1", texts::kReceiving, "Line: 11", 0.0);
    Tick(11);
    expectShown("ZUN-48 on COM1", texts::kReceiving, "Line: 22", 1.0 / 340);

    // File New clears the area: only the label is drawn again.
    ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
    expectShown("ZUN-48 on COM1", "", "", -1.0);
}

}  // namespace
}  // namespace viewtest
