// The frame's test and benchmark hooks, in one place beside the frame they watch:
// - NOVIK_TEST_COMMAND=<id>: the command runs once it is enabled, as if chosen (gui tests);
// - NOVIK_TICK_REPORT=<seconds>: the ticks are counted and reported as one line of figures, and
//   the window closes (host/TickReport.h; bench/run reads the line);
// - with the trace on (Trace.h): the lines the gui tests read, whenever what they say changes.
#pragma once

#include <chrono>
#include <string>

#include "TickReport.h"

class CMainFrame;

class FrameObserver {
  public:
    explicit FrameObserver(CMainFrame& frame);

    // After every tick, once the frame has shown what changed. polled: the frame looked at its
    // indicators in this tick (ten times a second).
    void AfterTick(bool polled);
    // The toolbar's buttons were enabled afresh: the line "tools <id>=<0|1> ...".
    void ToolsShown();
    // The status bar has painted: each pane's place, whether it shows its text whole, and the text.
    void StatusBarPainted();

  private:
    void RunTestCommand();
    void CountTick();
    void TraceShown(bool polled);
    // The view's, the toolbar's and its buttons' places, when they changed.
    void TraceGeometry();

    CMainFrame& m_frame;
    unsigned m_nTestCommand = 0;  // the command to run once it is enabled
    // The benchmark's count: from the first tick, and from the first one after a device was
    // identified (the device search blocks a tick for up to a second while it waits for an
    // answer that does not come).
    double m_nTickReportSeconds = 0;
    long long m_nFirstTickMs = -1;
    host::TickCount m_allTicks, m_idleTicks;
    // What the trace said last.
    bool m_bFirstTick = true;
    std::string m_strStatus, m_strLabel, m_strView, m_strPanes, m_strToolbar;
};
