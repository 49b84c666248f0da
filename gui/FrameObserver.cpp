/*
 * After each tick the frame calls AfterTick. It fires a pending test command once the router
 * enables it, counts ticks for the benchmark report, and writes trace lines about what the view
 * shows. ToolsShown and StatusBarPainted are called from the toolbar's refresh and the status
 * bar's paint. Each trace writer keeps the last text it wrote in a member and writes again only
 * when the new text differs, so a repeated state adds no line. All of them read the frame's
 * members directly.
 */
#include "FrameObserver.h"

#include <wx/statusbr.h>

#include <cstdio>
#include <cstdlib>

#include "FrameIds.h"
#include "MainFrm.h"
#include "NOVIKView.h"
#include "ToolBar.h"
#include "Trace.h"
#include "ViewWnd.h"
#include "mainframe.h"

using frameids::WxId;

FrameObserver::FrameObserver(CMainFrame& frame) : m_frame(frame) {
    // A value atoi cannot read gives 0, which RunTestCommand takes as no command at all.
    if (const char* command = std::getenv("NOVIK_TEST_COMMAND"))
        m_nTestCommand = static_cast<unsigned>(std::atoi(command));
    // Zero or less leaves counting off, since AfterTick calls CountTick only for a positive value.
    m_nTickReportSeconds = host::TickReportSeconds();
}

void FrameObserver::AfterTick(bool polled) {
    RunTestCommand();
    if (m_nTickReportSeconds > 0) CountTick();
    if (trace::Enabled() && m_frame.m_pView) TraceShown(polled);
}

void FrameObserver::RunTestCommand() {
    // The command waits tick after tick until it is enabled. Clearing the member before it runs
    // makes it run once.
    if (m_nTestCommand == 0 || !m_frame.m_router.IsEnabled(m_nTestCommand)) return;
    const unsigned id = m_nTestCommand;
    m_nTestCommand = 0;
    // CallAfter runs the command from the event loop, not inside the tick that found it enabled.
    // The id is captured by value because the member is already zero.
    m_frame.CallAfter([this, id] { m_frame.RunCommand(id); });
}

// After so many seconds of ticks since the identification, both rates go to standard error as
// one line of figures, and the window closes.
void FrameObserver::CountTick() {
    const auto now = std::chrono::steady_clock::now();
    // -1 marks that no tick was counted yet, so only the first tick's time is kept.
    if (m_nFirstTickMs < 0) m_nFirstTickMs = trace::MillisSinceStart();
    m_allTicks.Count(now);
    // Idle ticks count only while the view has a model other than MODEL_NONE. Earlier ticks go
    // into m_allTicks alone.
    if (m_frame.m_pView && m_frame.m_pView->GetModel() != MODEL_NONE) m_idleTicks.Count(now);
    // With NOVIK_TICK_REPORT=5 the line waits until the idle count holds a tick and its Seconds()
    // reach 5.
    if (m_idleTicks.Ticks() < 1 || m_idleTicks.Seconds() < m_nTickReportSeconds) return;
    const std::string line = host::FiguresLine({
        {"first_tick_ms", static_cast<double>(m_nFirstTickMs)},
        {"ticks", static_cast<double>(m_idleTicks.Ticks())},
        {"seconds", m_idleTicks.Seconds()},
        {"ticks_per_s", m_idleTicks.PerSecond()},
        {"ticks_from_start", static_cast<double>(m_allTicks.Ticks())},
        {"seconds_from_start", m_allTicks.Seconds()},
        {"ticks_per_s_from_start", m_allTicks.PerSecond()},
    });
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // Zeroing stops AfterTick from counting again, so the line is written once even if ticks go on
    // after Close.
    m_nTickReportSeconds = 0;
    m_frame.Close();
}

void FrameObserver::TraceShown(bool polled) {
    const CNOVIKView* view = m_frame.m_pView;
    if (m_bFirstTick) {
        m_bFirstTick = false;
        trace::Line("first-tick " + std::to_string(trace::MillisSinceStart()));
    }
    // Where the window's parts are costs the display server a round trip each: looked at with
    // the indicators, not on every tick.
    if (polled) TraceGeometry();
    // The assignment inside the expression stores the new text and yields it, so the line and the
    // cache agree.
    if (view->GetStatusText() != m_strStatus)
        trace::Line("status " + (m_strStatus = view->GetStatusText()));
    if (view->GetDeviceLabel() != m_strLabel)
        trace::Line("label " + (m_strLabel = view->GetDeviceLabel()));
}

void FrameObserver::TraceGeometry() {
    CToolBar* bar = m_frame.m_pToolBar;
    CViewWnd* wnd = m_frame.m_pViewWnd;
    const wxPoint p = wnd->GetScreenPosition();
    const wxSize s = wnd->GetClientSize();
    const std::string place = "view " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                              std::to_string(s.x) + " " + std::to_string(s.y);
    const wxPoint tb = bar->GetScreenPosition();
    const wxSize ts = bar->GetClientSize();
    const std::string toolbar = "toolbar " + std::to_string(tb.x) + " " + std::to_string(tb.y) +
                                " " + std::to_string(ts.x) + " " + std::to_string(ts.y) +
                                (bar->OverflowShown() ? " overflow" : "");
    if (toolbar != m_strToolbar) trace::Line(m_strToolbar = toolbar);
    // The button lines follow only a change of the view's place. A change of the toolbar alone
    // writes just its own line.
    if (place == m_strView) return;
    trace::Line(m_strView = place);
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) continue;
        // GetToolRect is in the bar's client coordinates. It is turned into screen ones to match
        // the other lines.
        const wxRect r = bar->GetToolRect(WxId(id));
        const wxPoint tp = bar->ClientToScreen(r.GetPosition());
        trace::Line("tool " + std::to_string(id) + " " + std::to_string(tp.x) + " " +
                    std::to_string(tp.y) + " " + std::to_string(r.width) + " " +
                    std::to_string(r.height));
    }
}

void FrameObserver::ToolsShown() {
    if (!trace::Enabled()) return;
    std::string line = "tools";
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) continue;
        // The button's own state, as the toolbar shows it.
        line += " " + std::to_string(id) + "=" +
                (m_frame.m_pToolBar->GetToolEnabled(WxId(id)) ? "1" : "0");
    }
    trace::Line(line);
}

namespace {
// Whether pane i shows its text whole: the text, up to its trailing blanks (which the bar drops
// when it fits a text), within the field less the text's margins.
bool Whole(wxStatusBar& bar, int i) {
    wxString text = bar.GetStatusText(i);
    text.Trim(true);
    if (text.empty()) return true;
    wxRect r;
    bar.GetFieldRect(i, r);
    // Margins of 2 pixels on each side: in a field 100 wide, a text 97 wide fails, because 97 >
    // 96, and counts as cut.
    return bar.GetTextExtent(text).x <= r.width - 2 * 2;
}
}  // namespace

void FrameObserver::StatusBarPainted() {
    wxStatusBar* bar = m_frame.GetStatusBar();
    if (!bar) return;
    std::string line;
    // The pane lines are joined by newlines, so the whole set is compared with m_strPanes in one
    // step.
    for (int i = 0; i < bar->GetFieldsCount(); ++i) {
        wxRect r;
        bar->GetFieldRect(i, r);
        const wxPoint at = bar->ClientToScreen(r.GetPosition());
        line += "pane " + std::to_string(i) + " " + std::to_string(at.x) + " " +
                std::to_string(at.y) + " " + std::to_string(r.width) + " " +
                std::to_string(r.height) + " " + (Whole(*bar, i) ? "whole" : "cut") + " " +
                bar->GetStatusText(i).utf8_string() + "\n";
    }
    if (line == m_strPanes) return;
    m_strPanes = line;
    std::size_t start = 0, nl;
    // Each line, the last one included, ends with a newline, so every pane becomes its own trace
    // line.
    while ((nl = line.find('\n', start)) != std::string::npos) {
        trace::Line(std::string_view(line).substr(start, nl - start));
        start = nl + 1;
    }
}
