// The frame's status bar: the message pane (prompts, the time left, the note on the data
// captured last), the port pane and the lock indicators.
#include <wx/statusbr.h>

#include <climits>
#include <cstdlib>

#include "Backups.h"
#include "FrameIds.h"
#include "FrameObserver.h"
#include "GtkBits.h"
#include "MainFrm.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "ToolBar.h"
#include "Trace.h"
#include "mainframe.h"
#include "v24.h"

using frameids::Wx;

namespace {

// What the port pane says about the chosen port: the whole (the pane's tooltip) and a few words
// (the pane itself).
struct PortTexts {
    std::string full;
    std::string brief;
};

// Which device the chosen port stands for, or why it could not be opened. The whole names the
// device and gives the driver's hint ("COM3 (/dev/ttyUSB0): permission denied (is the user in the
// group dialout?)"); the brief keeps the port and the reason ("COM3: permission denied"), or the
// port and its device.
PortTexts PortTextsOf(int portIndex) {
    const char* portName = V24PortName(portIndex + 1);
    const std::string name = portName ? portName : "";
    V24OpenFailure failure;
    if (V24GetOpenFailure(&failure) < 0 && failure.port == portIndex + 1) {
        char sentence[320];
        V24OpenFailureText(sentence, sizeof sentence);
        return {sentence, name + ": " + V24OpenReasonText(failure.reason)};
    }
    char path[256];
    if (V24ResolvePort(name.c_str(), path, sizeof path) != 0) {
        const std::string text = name + ": no such device";
        return {text, text};
    }
    std::string device = path;
    if (device.rfind("/dev/", 0) == 0) {
        // A pinned name under /dev/serial/by-id is long; the device it stands for is not.
        char real[PATH_MAX];
        if (realpath(path, real)) device = real;
    }
    return {name + ": " + path, name + ": " + device};
}

}  // namespace

bool CMainFrame::CreateStatusBar() {
    // Tooltips of the panes come from OnStatusBarMotion (the port pane's full reason).
    wxStatusBar* bar = wxFrame::CreateStatusBar(
        kFirstLockPane + static_cast<int>(std::size(res::kIndicators)),
        wxSTB_SIZEGRIP | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE, wxID_ANY);
    if (!bar) return false;
    m_locks.assign(std::size(res::kIndicators), false);
    bar->Bind(wxEVT_MOTION, &CMainFrame::OnStatusBarMotion, this);
    bar->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        LayoutStatusBar();
    });
    if (trace::Enabled())
        bar->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            event.Skip();  // the bar paints first; what it cut is known after that
            CallAfter([this] { m_pObserver->StatusBarPainted(); });
        });
    ShowMessage();
    return true;
}

// ---- Status bar ----

void CMainFrame::DoGiveHelp(const wxString& text, bool show) {
    // A menu item's or a button's prompt while it is highlighted; an item without one empties
    // the pane.
    m_bHelpShown = show;
    m_strPrompt = show ? text : wxString();
    ShowMessage();
}

const std::string& CMainFrame::NoteText() const {
    static const std::string kNone;
    if (!m_pView) return kNone;
    // What the view has to say about the data captured last, else the last backup of received
    // data or why it could not be written.
    if (!m_pView->GetStatusBarNote().empty()) return m_pView->GetStatusBarNote();
    return m_pView->GetBackups() ? m_pView->GetBackups()->Note() : kNone;
}

void CMainFrame::ShowMessage() {
    // A note on the data received last comes before the idle text.
    m_strNoteShown = NoteText();
    const std::string& note = m_strNoteShown;
    const wxString text = m_bHelpShown             ? m_strPrompt
                          : !m_strTimeLeft.empty() ? m_strTimeLeft
                          : !note.empty()          ? Wx(note)
                                                   : Wx(res::kIdleMessage);
    if (text == m_strMessage && !m_paneWidths.empty()) return;
    m_strMessage = text;
    LayoutStatusBar();
    SetStatusText(m_strMessage, kMessagePane);
}

void CMainFrame::LayoutStatusBar() {
    wxStatusBar* bar = GetStatusBar();
    if (!bar) return;
    // A pane shows its text whole when it is this much wider than the text: the pane's border
    // and the text's margin on either side, and some slack (the bar measures a text character
    // by character when it decides whether to cut it).
    constexpr int kPaneFrame = 2 * 2 + 2 * 2 + 6;
    const int panes = bar->GetFieldsCount();
    // The width the panes share (the size grip takes its own): each pane's field and its border
    // of 2 pixels on either side.
    int total = 0;
    for (int i = 0; i < panes; ++i) {
        wxRect r;
        bar->GetFieldRect(i, r);
        total += r.width + 2 * 2;
    }
    std::vector<int> widths(static_cast<std::size_t>(panes), 0);
    widths[kMessagePane] = -1;
    int fixed = 0;
    // A lock indicator shows its text while the lock is on, and takes no room while it is off.
    for (std::size_t i = 0; i < std::size(res::kIndicators); ++i)
        if (m_locks[i])
            fixed += widths[kFirstLockPane + i] =
                bar->GetTextExtent(Wx(res::kIndicators[i].text)).x + kPaneFrame;
    // The message comes first: the port pane (sized to its text) gives way while a longer
    // prompt would not fit beside it; its tooltip still tells.
    const int room = total - fixed;
    const int message = bar->GetTextExtent(m_strMessage).x + kPaneFrame;
    const int port = m_strPortShort.empty() ? 0 : bar->GetTextExtent(m_strPortShort).x + kPaneFrame;
    int portWidth = port;
    if (message + port > room) portWidth = room - message >= 40 ? room - message : 0;
    widths[kPortPane] = portWidth;
    if (widths == m_paneWidths) return;
    m_paneWidths = widths;
    bar->SetStatusWidths(static_cast<int>(widths.size()), widths.data());
}

void CMainFrame::UpdatePort() {
    if (!m_pDoc) return;
    const PortTexts texts = PortTextsOf(m_pDoc->m_dlgInterface.m_nPortIndex);
    if (texts.full == m_strPortFull) return;
    m_strPortFull = texts.full;
    m_strPortShort = Wx(texts.brief);
    trace::Line("port " + texts.full);
    LayoutStatusBar();
    SetStatusText(m_strPortShort, kPortPane);
}

void CMainFrame::UpdateTimeLeft() {
    // Only a reception or a sending of lines counts lines against an expected count.
    const bool transfer =
        m_pDoc && m_pView && (m_pDoc->GetState() == ST_RECEIVING || m_pView->IsSending());
    if (!transfer) {
        m_timeLeft.Reset();
        m_timeLeftShown.Reset();
        if (m_strTimeLeft.empty()) return;
        m_strTimeLeft.clear();
        ShowMessage();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    m_timeLeft.Observe(now, m_pView->GetLineCount());
    // The figure shown changes at most once a second, and goes up only when the rate drops.
    const auto left = m_timeLeftShown.Update(
        now, m_timeLeft.SecondsLeft(m_pView->GetExpectedCount()), m_timeLeft.LinesPerSecond());
    // The text is made only when the figure changes.
    const long seconds = left ? *left : -1;
    if (seconds == m_nTimeLeftShown) return;
    m_nTimeLeftShown = seconds;
    m_strTimeLeft = left ? Wx(timeleft::Text(*left)) : wxString();
    ShowMessage();
}

void CMainFrame::OnStatusBarMotion(wxMouseEvent& event) {
    event.Skip();
    wxStatusBar* bar = GetStatusBar();
    const int pane = bar->GetFieldFromPoint(event.GetPosition());
    // The port pane tells the whole reason; a pane that had to cut its text shows it whole.
    wxString tip;
    if (pane == kPortPane)
        tip = Wx(m_strPortFull);
    else if (pane != wxNOT_FOUND && bar->GetField(pane).IsEllipsized())
        tip = bar->GetStatusText(pane);
    if (tip == bar->GetToolTipText()) return;
    if (tip.empty())
        bar->UnsetToolTip();
    else
        bar->SetToolTip(tip);
    trace::Line("status-tip " + tip.utf8_string());
}

void CMainFrame::PollIndicators() {
    // Lock indicators: the text shows while the lock is on.
    constexpr gtkbits::Lock kLocks[] = {gtkbits::Lock::Caps, gtkbits::Lock::Num,
                                        gtkbits::Lock::Scroll};
    for (std::size_t i = 0; i < std::size(kLocks); ++i) {
        const bool on = gtkbits::LockOn(kLocks[i]);
        if (m_locks[i] == on) continue;
        m_locks[i] = on;
        LayoutStatusBar();
        SetStatusText(on ? Wx(res::kIndicators[i].text) : wxString(),
                      kFirstLockPane + static_cast<int>(i));
    }
    // The port's device changes seldom; looking it up costs more than the locks.
    if (m_nPolls++ % 10 == 0) UpdatePort();
}
