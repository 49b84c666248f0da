// The frame of the tick: timer, busy guard, port check, dispatch, reset and idle.
#include <filesystem>

#include "Texts.h"
#include "view_fixture.h"

namespace viewtest {
namespace {

using TickTest = ViewFixture;

using texts::kCaptured;

// Activating the view gives timer 101 a period of 10; deactivating sets its period back to 0.
TEST_F(TickTest, ActivationStartsAndStopsTheTenMillisecondTimer) {
    view->OnActivateView(true, view.get(), nullptr);
    EXPECT_EQ(host.TimerPeriod(101), 10u);
    view->OnActivateView(false, nullptr, view.get());
    EXPECT_EQ(host.TimerPeriod(101), 0u);
}

// Only timer 101 advances the machine: if either stray id had counted as a tick, the link would
// already be open after the 99 ticks below.
TEST_F(TickTest, OtherTimersDoNotTick) {
    view->OnTimer(102);
    view->OnTimer(100);
    Tick(99);
    EXPECT_FALSE(doc->m_bLinkOpen);  // the 100th search tick opens the link
    Tick();
    EXPECT_TRUE(doc->m_bLinkOpen);
}

TEST_F(TickTest, BusyGuardPausesTheMachineWhileATicksMessageBoxIsOpen) {
    // Ticks that arrive while the captured-data box is open must change nothing: without the
    // guard each would handle ST_RECEIVED again and open a box of its own.
    host.SetNestedTicks(view.get(), 5);
    doc->SetState(ST_RECEIVED);
    Tick();
    // Five nested ticks arrive while the box is open, yet only this one box exists, so the guard
    // swallowed each of them; the outer tick still leaves the state at ST_IDLE.
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, kCaptured);
    EXPECT_EQ(host.Boxes()[0].caption, "NOVIK");
    EXPECT_EQ(host.Boxes()[0].type, fw::MB_OK);
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_EQ(host.VisibleText(10, 3), "ZUN-FILE: <ZUN_DATA.txt>");
    EXPECT_EQ(view->GetStatusText(), "ZUN-FILE: <ZUN_DATA.txt>");

    // The search resumes where it left off once the "no tuning set" box is closed.
    doc->SetState(ST_NO_DATA);
    // The counter is zeroed so the check below can show that the nested ticks during the no-device
    // box leave it at 0.
    view->m_nTick = 0;
    Tick();
    ASSERT_EQ(host.Boxes().size(), 2u);
    EXPECT_EQ(host.Boxes()[1].text, texts::kNoDevice);
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_EQ(view->m_nTick, 0);
    // With nested ticks turned off, the next 100 plain ticks count from zero, and the 100th opens
    // the link.
    host.SetNestedTicks(nullptr, 0);
    Tick(99);
    EXPECT_FALSE(doc->m_bLinkOpen);
    Tick();
    EXPECT_TRUE(doc->m_bLinkOpen);
}

// ZUN.INI naming COM3 gives port index 2. The first tick goes through the port check and enters
// ST_SEARCH without counting.
TEST_F(TickTest, SavedPortOtherThanComOneTakesThePortCheckPathFirst) {
    m_cwd.WriteFile("ZUN.INI", "COM3");
    Build();
    ASSERT_EQ(doc->m_dlgInterface.m_nPortIndex, 2);
    Tick();
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_EQ(view->m_nTick, 0);  // the search starts counting on the second tick
    Tick(99);
    EXPECT_FALSE(doc->m_bLinkOpen);
    Tick();
    EXPECT_TRUE(doc->m_bLinkOpen);
    // Remembered: no further port-check path.
    Tick(49);
    EXPECT_TRUE(host.TextsAt(10, 3).empty());
    // The small-model searching text appears only on the 50th tick after the link opened.
    Tick();
    EXPECT_EQ(host.TextsAt(10, 3), std::vector<std::string>{std::string(texts::kSearchingSmall)});
}

// Changing the port index in the middle of a send counts as a port change: one tick drops the
// model, the counter and both sending flags, and returns to the search.
TEST_F(TickTest, PortChangeAbandonsTheProcedureAndSearchesAgain) {
    view->m_nModel = MODEL_LARGE;
    doc->SetState(ST_SEND_DATA);
    view->m_nTick = 250;
    view->m_bSending = true;
    view->m_bSendDone = true;
    doc->m_dlgInterface.m_nPortIndex = 4;
    Tick();
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_EQ(view->GetModel(), MODEL_NONE);
    EXPECT_EQ(view->m_nTick, 0);
    EXPECT_FALSE(view->m_bSending);
    EXPECT_FALSE(view->m_bSendDone);
    EXPECT_TRUE(host.Texts().empty());  // nothing else happened in that tick
    Tick();
    // On the next tick the search counts again from 1.
    EXPECT_EQ(view->m_nTick, 1);
}

// State 42 matches no case, so three ticks keep it and write nothing. Once m_bSending is set, the
// transmitting text is still drawn and m_bWasSending is raised.
TEST_F(TickTest, UnknownStateDoesNothingButTheSendingBlockStillRuns) {
    doc->SetState(42);
    Tick(3);
    EXPECT_EQ(State(), 42);
    EXPECT_TRUE(host.Texts().empty());
    view->m_bSending = true;
    Tick();
    EXPECT_EQ(host.TextsAt(10, 3), std::vector<std::string>{std::string(texts::kTransmitting)});
    EXPECT_TRUE(view->m_bWasSending);
    EXPECT_EQ(State(), 42);
}

// ID_FILE_NEW five ticks into the search switches to ST_RESET. The following tick reaches idle
// with MODEL_LARGE, a white 500 by 120 area, no text at x 350, and the default title.
TEST_F(TickTest, FileNewDuringTheSearchAssumesTheLargeModelWithABlankArea) {
    Tick(5);
    ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
    EXPECT_EQ(State(), ST_RESET);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_EQ(view->GetModel(), MODEL_LARGE);
    EXPECT_TRUE(host.TextsAt(350, 3).empty());
    EXPECT_TRUE(host.AllPixels({0, 0, 500, 120}, fw::Rgb(255, 255, 255)));
    EXPECT_TRUE(Enabled(res::ID_GET_DATA));
    EXPECT_TRUE(Enabled(res::ID_FIRMWARE_UPDATE));
    EXPECT_EQ(doc->GetTitle(), "ZUN_DATA.txt");
    view->m_nTick = 7;
    Tick();
    EXPECT_EQ(view->m_nTick, 0);  // idle holds the counter at 0
}

// The reset clears the length and lines and restores the default title, but the identified
// MODEL_SMALL stays and is shown with its port.
TEST_F(TickTest, ResetEmptiesTheDocumentAndKeepsAnIdentifiedModel) {
    view->m_nModel = MODEL_SMALL;
    doc->m_nLength = 100;
    doc->m_nBufferLines = 5;
    doc->SetTitle("OLD.txt");
    doc->SetState(ST_RESET);
    Tick();
    EXPECT_EQ(doc->m_nLength, 0);
    EXPECT_EQ(doc->GetLineCount(), 0);
    EXPECT_EQ(doc->GetTitle(), "ZUN_DATA.txt");
    EXPECT_EQ(view->GetModel(), MODEL_SMALL);
    EXPECT_EQ(host.VisibleText(350, 3), " ZUN-9 on COM1");
    EXPECT_EQ(State(), ST_IDLE);
}

// A file ending in the END marker puts the document straight into ST_RECEIVED. One tick then shows
// the captured box with the file name, sets no model, enables PUT and disables GET.
TEST_F(TickTest, LoadingADataFileEndsInTheCapturedMessageWithTheFileName) {
    m_cwd.WriteFile("SET1.txt", "A\r\nB\r\nEND________\r\n");
    ASSERT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/SET1.txt"));
    ASSERT_EQ(State(), ST_RECEIVED);
    Tick();
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, kCaptured);
    EXPECT_EQ(host.VisibleText(10, 3), "ZUN-FILE: <SET1.txt>");
    EXPECT_EQ(view->GetModel(), MODEL_NONE);
    EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
    EXPECT_FALSE(Enabled(res::ID_GET_DATA));
}

}  // namespace
}  // namespace viewtest
