#include "MainFrm.h"

#include <wx/accel.h>
#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Backups.h"
#include "GtkBits.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "Procedures.h"
#include "ToolBar.h"
#include "Trace.h"
#include "ViewWnd.h"
#include "mainframe.h"
#include "novik_icon.xpm"
#include "toolbar.xpm"
#include "v24.h"

namespace {

wxString Wx(std::string_view s) {
    return wxString::FromUTF8(s.data(), s.size());
}

int WxKey(int key) {
    switch (key) {
        case res::VK_BACK:
            return WXK_BACK;
        case res::VK_INSERT:
            return WXK_INSERT;
        case res::VK_DELETE:
            return WXK_DELETE;
        case res::VK_F1:
            return WXK_F1;
        case res::VK_F6:
            return WXK_F6;
        default:
            return key;
    }
}

// Asked, under the caution of the firmware update, before the window closes while a procedure
// that must not be interrupted runs.
constexpr const char* kCloseQuestion = "Interrupt it and close the program ?";

// The toolkit takes menu ids below 0x7FFF only; the program's command ids (32768 to 0xEFFF)
// are shifted into that range for menu items, toolbar buttons and accelerators.
constexpr int kIdShift = 30000;
int WxId(unsigned command) {
    return static_cast<int>(command) - kIdShift;
}
unsigned CommandId(int wxId) {
    return static_cast<unsigned>(wxId + kIdShift);
}

// The framework's message when there is no help to call up.
constexpr std::string_view kNoHelp = "Die Hilfe konnte nicht aufgerufen werden.";

constexpr unsigned kHelpCommands[] = {res::ID_HELP_FINDER, res::ID_HELP, res::ID_CONTEXT_HELP,
                                      res::ID_DEFAULT_HELP};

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

wxAuiFloatingFrame* DockManager::CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& p) {
    wxAuiFloatingFrame* frame = wxAuiManager::CreateFloatingFrame(parent, p);
    frame->SetExtraStyle(frame->GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    return frame;
}

CMainFrame::CMainFrame(fw::CommandRouter& router, wxFileHistory& history)
    : wxFrame(nullptr, wxID_ANY, Wx(res::kWindowTitle), wxDefaultPosition, wxSize(500, 200)),
      m_router(router),
      m_history(history) {
    wxIconBundle icons;
    icons.AddIcon(wxIcon(novik_icon_xpm));
    icons.AddIcon(wxIcon(novik_icon16_xpm));
    SetIcons(icons);
}

CMainFrame::~CMainFrame() {
    m_mgr.UnInit();
}

bool CMainFrame::OnCreate() {
    CreateMenuBar();
    m_pViewWnd = new CViewWnd(this, wxID_ANY);
    m_mgr.SetManagedWindow(this);
    m_mgr.AddPane(m_pViewWnd, wxAuiPaneInfo().Name("view").CenterPane().PaneBorder(false));
    if (!CreateToolBar()) {
        std::fputs("Failed to create toolbar\n", stderr);
        return false;
    }
    if (!CreateStatusBar()) {
        std::fputs("Failed to create status bar\n", stderr);
        return false;
    }
    CreateAccelerators();
    m_mgr.Update();
    FitView();
    RefreshRecentFiles();

    Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateUI, this);
    // Every window would otherwise ask for its update handlers, and be sent an idle event,
    // whenever the program is idle: a hundred times a second with the tick. Menus still ask
    // when they open; the toolbar's states come from RefreshToolbar. Idle events go only to
    // the windows that need them: the toolbar and a floating toolbar's frame.
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnCharHook, this);
    // The recent files: opened as File Open opens a file, and only when it may.
    Bind(wxEVT_MENU, &CMainFrame::OnRecentFile, this, wxID_FILE1, wxID_FILE1 + kRecentFiles - 1);
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) { event.Enable(m_router.IsEnabled(res::ID_FILE_OPEN)); },
        wxID_FILE1, wxID_FILE1 + kRecentFiles - 1);
    // The window is sized around the view until it has shown the view at its size once.
    m_pViewWnd->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (m_nFitsLeft > 0) CallAfter(&CMainFrame::FitView);
    });
    m_pViewWnd->m_afterTick = [this] { OnAfterTick(); };
    if (const char* command = std::getenv("NOVIK_TEST_COMMAND"))
        m_nTestCommand = static_cast<unsigned>(std::atoi(command));
    if (const char* report = std::getenv("NOVIK_TICK_REPORT"))
        m_nTickReportSeconds = std::atof(report);
    return true;
}

void CMainFrame::SetDocView(CNOVIKDoc* doc, CNOVIKView* view) {
    m_pDoc = doc;
    m_pView = view;
    m_pViewWnd->SetView(view);
    UpdateTitle();
    RefreshToolbar();
}

void CMainFrame::CreateMenuBar() {
    auto* bar = new wxMenuBar;
    std::vector<std::pair<wxMenuItem*, const res::MenuItem*>> keyed;
    for (const res::Menu& m : res::kMainMenu) {
        auto* menu = new wxMenu;
        for (const res::MenuItem& item : m.items) {
            if (item.id == 0) {
                menu->AppendSeparator();
                continue;
            }
            // Only the part before the tab goes to the toolkit, which would otherwise read the
            // key name after it as a key of its own ("Strg" is not one it knows). The key name
            // is shown by ShowKeyText below; the keys come from the accelerator table.
            const std::string_view label = item.text.substr(0, item.text.find('\t'));
            wxMenuItem* mi =
                menu->Append(WxId(item.id), Wx(label), Wx(res::CommandPrompt(item.id)));
            if (label.size() != item.text.size()) keyed.emplace_back(mi, &item);
        }
        bar->Append(menu, Wx(m.title));
        if (!m_pFileMenu) m_pFileMenu = menu;  // the first: File
    }
    SetMenuBar(bar);
    for (auto& [mi, item] : keyed) {
        const auto tab = item->text.find('\t');
        gtkbits::ShowKeyText(*mi, item->text.substr(0, tab), item->text.substr(tab + 1));
    }
}

bool CMainFrame::CreateToolBar() {
    // The framework's bar ids (0xE800, 0xE801) lie above the toolkit's window id range.
    // The overflow button at the end lists the buttons that a narrow window cannot show.
    m_pToolBar = new CToolBar(this);
    const wxBitmap strip(toolbar_xpm);
    if (!strip.IsOk()) return false;
    const wxSize imageSize(res::kToolbarImageWidth, res::kToolbarImageHeight);
    m_pToolBar->SetToolBitmapSize(imageSize);
    int image = 0;
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) {
            m_pToolBar->AddSeparator();
            continue;
        }
        const wxBitmap bmp = strip.GetSubBitmap(
            wxRect(image * imageSize.x, 0, imageSize.x, imageSize.y));  // replaced by SetImages
        ++image;
        // The label names the button in the overflow list (the bar itself shows images only).
        wxString label =
            Wx(res::CommandTooltip(id).empty() ? res::CommandPrompt(id) : res::CommandTooltip(id));
        label.Trim(true).Trim(false);
        // A transfer command's tooltip and prompt name the key that starts it too.
        m_pToolBar->AddTool(WxId(id), label, bmp, Wx(res::WithKeyName(id, res::CommandTooltip(id))),
                            wxITEM_NORMAL);
        m_pToolBar->FindTool(WxId(id))->SetLongHelp(
            Wx(res::WithKeyName(id, res::CommandPrompt(id))));
    }
    m_pToolBar->SetImages(strip, imageSize);
    m_pToolBar->Realize();
    // By keyboard: a button chosen shows its prompt, as under the mouse.
    m_pToolBar->m_onPress = [this](int id) { RunCommand(CommandId(id)); };
    m_pToolBar->m_onChoose = [this](int id) {
        wxAuiToolBarItem* item = id ? m_pToolBar->FindTool(id) : nullptr;
        if (item)
            DoGiveHelp(item->GetLongHelp(), true);
        else
            DoGiveHelp(wxEmptyString, false);
    };
    m_pToolBar->m_onLeave = [this] { m_pViewWnd->SetFocus(); };
    // The toolbar gives no status-bar prompt of its own.
    m_pToolBar->Bind(wxEVT_MOTION, &CMainFrame::OnToolbarMotion, this);
    m_pToolBar->Bind(wxEVT_LEAVE_WINDOW, &CMainFrame::OnToolbarLeave, this);
    // The toolbar is among the few windows that get idle events. Its idle handling (the
    // buttons' states, and its orientation after it was docked at another edge or floated)
    // would run after every tick; only a change of its size or place calls for it.
    m_pToolBar->SetExtraStyle(m_pToolBar->GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    m_pToolBar->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        m_bToolbarMoved = true;
        event.Skip();
    });
    m_pToolBar->Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        if (!m_bToolbarMoved) return;
        m_bToolbarMoved = false;
        event.Skip();
    });
    // When it does ask for its buttons' states, RefreshToolbar has them from the update
    // handlers, so the answer comes from there and the question goes no further.
    m_pToolBar->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) {
        unsigned bit = 1;
        for (unsigned id : res::kToolbarButtons) {
            if (id == 0) continue;
            if (WxId(id) == event.GetId()) {
                event.Enable((m_nEnabledTools & bit) != 0);
                return;
            }
            bit <<= 1;
        }
        event.Skip();
    });
    m_mgr.AddPane(m_pToolBar, wxAuiPaneInfo()
                                  .Name("toolbar")
                                  .ToolbarPane()
                                  .Top()
                                  .Gripper(true)
                                  .TopDockable()
                                  .BottomDockable()
                                  .LeftDockable()
                                  .RightDockable()
                                  .Floatable()
                                  .CloseButton(true));
    return true;
}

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
            CallAfter(&CMainFrame::TraceStatusPanes);
        });
    ShowMessage();
    return true;
}

void CMainFrame::CreateAccelerators() {
    std::vector<wxAcceleratorEntry> entries;
    for (const res::Accelerator& a : res::kAccelerators) {
        int flags = wxACCEL_NORMAL;
        if (a.modifiers & res::FCONTROL) flags |= wxACCEL_CTRL;
        if (a.modifiers & res::FSHIFT) flags |= wxACCEL_SHIFT;
        if (a.modifiers & res::FALT) flags |= wxACCEL_ALT;
        entries.emplace_back(flags, WxKey(a.key), WxId(a.id));
    }
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

bool CMainFrame::IsProgramCommand(int id) const {
    // The program's commands and the framework's standard ones; the toolkit's own ids (the
    // toolbar's overflow, a dialog's buttons) stay with the toolkit.
    return id >= WxId(32768) && id <= WxId(0xEFFF) && !(id >= wxID_LOWEST && id <= wxID_HIGHEST);
}

void CMainFrame::RunCommand(unsigned id) {
    // Keys fire even for disabled commands; the update handlers decide, as for a menu item.
    if (!m_router.IsEnabled(id)) return;
    // A button's prompt goes when it is pressed: a box that the command opens takes the mouse,
    // and the toolbar would not hear it leave.
    if (m_nHoverTool) {
        m_nHoverTool = 0;
        DoGiveHelp(wxEmptyString, false);
    }
    trace::Line("command " + std::to_string(id));
    m_router.Execute(id);
    if (m_pViewWnd) m_pViewWnd->ReleaseClientDC();
    RefreshToolbar();
    UpdateTitle();
}

void CMainFrame::OnMenu(wxCommandEvent& event) {
    if (!IsProgramCommand(event.GetId())) {
        event.Skip();
        return;
    }
    RunCommand(CommandId(event.GetId()));
}

void CMainFrame::OnUpdateUI(wxUpdateUIEvent& event) {
    if (!IsProgramCommand(event.GetId())) {
        event.Skip();
        return;
    }
    event.Enable(m_router.IsEnabled(CommandId(event.GetId())));
}

void CMainFrame::RefreshToolbar(bool afterTick) {
    if (!m_pToolBar) return;
    // After a tick the update handlers are asked only when what they read changed: the view's
    // enable flags, or the document's state, on which the file commands depend (a command may
    // change anything). The toolbar is touched only when a button's state changed.
    const unsigned flags = m_pView && m_pDoc ? m_pView->GetEnableFlags() |
                                                   static_cast<unsigned>(m_pDoc->GetState()) << 8
                                             : ~0u;
    if (afterTick && flags == m_nViewFlags) return;
    m_nViewFlags = flags;
    unsigned enabled = 0, bit = 1;
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) continue;
        if (m_router.IsEnabled(id)) enabled |= bit;
        bit <<= 1;
    }
    if (enabled == m_nEnabledTools) return;
    m_nEnabledTools = enabled;
    std::string line = "tools";
    bit = 1;
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) continue;
        m_pToolBar->EnableTool(WxId(id), (enabled & bit) != 0);
        bit <<= 1;
        // The button's own state, as the toolbar shows it.
        if (trace::Enabled())
            line +=
                " " + std::to_string(id) + "=" + (m_pToolBar->GetToolEnabled(WxId(id)) ? "1" : "0");
    }
    m_pToolBar->Refresh(false);
    trace::Line(line);
}

void CMainFrame::UpdateTitle() {
    if (!m_pDoc || m_pDoc->GetTitle() == m_strDocTitle) return;
    m_strDocTitle = m_pDoc->GetTitle();
    SetTitle(Wx(m_strDocTitle + " - " + std::string(res::kWindowTitle)));
}

void CMainFrame::OnAfterTick() {
    m_sleepGuard.Follow(m_pDoc && MustNotBeInterrupted(m_pDoc->GetState()));
    if (m_nTestCommand != 0 && m_router.IsEnabled(m_nTestCommand)) {
        const unsigned id = m_nTestCommand;
        m_nTestCommand = 0;
        CallAfter([this, id] { RunCommand(id); });
    }
    RefreshToolbar(true);
    UpdateTitle();
    UpdateTimeLeft();
    if (NoteText() != m_strNoteShown) ShowMessage();
    // Every tenth tick: the indicators are looked at ten times a second, without a timer of
    // their own (each wake-up of the main loop costs as much as a tick).
    if (m_nTicksToPoll-- == 0) {
        m_nTicksToPoll = 9;
        PollIndicators();
    }
    if (m_nTickReportSeconds > 0) CountTick();
    if (m_afterTick) m_afterTick();
    if (!trace::Enabled() || !m_pView) return;
    if (m_bFirstTick) {
        m_bFirstTick = false;
        trace::Line("first-tick " + std::to_string(trace::MillisSinceStart()));
    }
    const wxPoint p = m_pViewWnd->GetScreenPosition();
    const wxSize s = m_pViewWnd->GetClientSize();
    const std::string view = "view " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                             std::to_string(s.x) + " " + std::to_string(s.y);
    const wxPoint tb = m_pToolBar->GetScreenPosition();
    const wxSize ts = m_pToolBar->GetClientSize();
    const std::string toolbar = "toolbar " + std::to_string(tb.x) + " " + std::to_string(tb.y) +
                                " " + std::to_string(ts.x) + " " + std::to_string(ts.y) +
                                (m_pToolBar->OverflowShown() ? " overflow" : "");
    if (toolbar != m_strTraceToolbar) trace::Line(m_strTraceToolbar = toolbar);
    if (view != m_strTraceView) {
        trace::Line(m_strTraceView = view);
        for (unsigned id : res::kToolbarButtons) {
            if (id == 0) continue;
            const wxRect r = m_pToolBar->GetToolRect(WxId(id));
            const wxPoint tp = m_pToolBar->ClientToScreen(r.GetPosition());
            trace::Line("tool " + std::to_string(id) + " " + std::to_string(tp.x) + " " +
                        std::to_string(tp.y) + " " + std::to_string(r.width) + " " +
                        std::to_string(r.height));
        }
    }
    if (m_pView->GetStatusText() != m_strTraceStatus)
        trace::Line("status " + (m_strTraceStatus = m_pView->GetStatusText()));
    if (m_pView->GetDeviceLabel() != m_strTraceLabel)
        trace::Line("label " + (m_strTraceLabel = m_pView->GetDeviceLabel()));
}

// Benchmark hook (NOVIK_TICK_REPORT=<seconds>): counts the ticks the timer delivers, from the
// first one and from the first one after a device was identified (the device search blocks a
// tick for up to a second while it waits for an answer that does not come). After that many
// seconds of the second count it prints both rates and closes the window.
void CMainFrame::CountTick() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (m_nTicksCounted++ == 0) {
        m_tickStart = now;
        std::fprintf(stderr, "novik: first tick %lld ms after start\n", trace::MillisSinceStart());
    }
    if (m_pView && m_pView->GetModel() != MODEL_NONE && m_nIdleTicks++ == 0) m_idleStart = now;
    if (m_nIdleTicks < 2) return;
    const double idle = duration<double>(now - m_idleStart).count();
    if (idle < m_nTickReportSeconds) return;
    const double all = duration<double>(now - m_tickStart).count();
    std::fprintf(stderr,
                 "novik: %ld ticks in %.3f s from the first tick: %.2f ticks per second\n"
                 "novik: %ld ticks in %.3f s after identification: %.2f ticks per second\n",
                 m_nTicksCounted - 1, all, static_cast<double>(m_nTicksCounted - 1) / all,
                 m_nIdleTicks - 1, idle, static_cast<double>(m_nIdleTicks - 1) / idle);
    m_nTickReportSeconds = 0;
    Close();
}

// ---- Status bar ----

void CMainFrame::DoGiveHelp(const wxString& text, bool show) {
    // A menu item's or a button's prompt while it is highlighted; an item without one empties
    // the pane.
    m_bHelpShown = show;
    m_strPrompt = show ? text : wxString();
    ShowMessage();
}

void CMainFrame::OnToolbarMotion(wxMouseEvent& event) {
    event.Skip();  // the toolbar's own hover and tooltip handling
    wxAuiToolBarItem* item = m_pToolBar->FindToolByPosition(event.GetX(), event.GetY());
    const int id = (item && item->GetKind() != wxITEM_SEPARATOR) ? item->GetId() : 0;  // wx id
    if (id == m_nHoverTool) return;
    m_nHoverTool = id;
    if (id)
        DoGiveHelp(item->GetLongHelp(), true);
    else
        DoGiveHelp(wxEmptyString, false);
}

void CMainFrame::OnToolbarLeave(wxMouseEvent& event) {
    event.Skip();
    if (m_nHoverTool) {
        m_nHoverTool = 0;
        DoGiveHelp(wxEmptyString, false);
    }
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

namespace {
// Whether pane i shows its text whole: the text, up to its trailing blanks (which the bar drops
// when it fits a text), within the field less the text's margins.
bool Whole(wxStatusBar& bar, int i) {
    wxString text = bar.GetStatusText(i);
    text.Trim(true);
    if (text.empty()) return true;
    wxRect r;
    bar.GetFieldRect(i, r);
    return bar.GetTextExtent(text).x <= r.width - 2 * 2;
}
}  // namespace

// Test hook: each pane's text and whether the bar had to cut it, whenever one changes.
void CMainFrame::TraceStatusPanes() {
    wxStatusBar* bar = GetStatusBar();
    if (!bar) return;
    std::string line;
    for (int i = 0; i < bar->GetFieldsCount(); ++i) {
        wxRect r;
        bar->GetFieldRect(i, r);
        const wxPoint at = bar->ClientToScreen(r.GetPosition());
        line += "pane " + std::to_string(i) + " " + std::to_string(at.x) + " " +
                std::to_string(at.y) + " " + std::to_string(r.width) + " " +
                std::to_string(r.height) + " " + (Whole(*bar, i) ? "whole" : "cut") + " " +
                bar->GetStatusText(i).utf8_string() + "\n";
    }
    if (line == m_strTracePanes) return;
    m_strTracePanes = line;
    std::size_t start = 0, nl;
    while ((nl = line.find('\n', start)) != std::string::npos) {
        trace::Line(std::string_view(line).substr(start, nl - start));
        start = nl + 1;
    }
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

// ---- The view's size ----

void CMainFrame::FitView() {
    if (m_nFitsLeft <= 0 || !m_pViewWnd) return;
    const wxSize want(res::kViewWidth, res::kViewHeight);
    const wxSize have = m_pViewWnd->GetClientSize();
    if (have == want) {
        // Shown at its size: from now on the window's size is the user's.
        if (IsShownOnScreen()) m_nFitsLeft = 0;
        return;
    }
    --m_nFitsLeft;
    // The frame's client area holds the toolbar's dock and the view; menu bar, status bar and
    // the decorations lie outside it, whatever the theme, the scale or the desktop make of them.
    SetClientSize(GetClientSize() + want - have);
}

// ---- Keyboard ----

void CMainFrame::OnCharHook(wxKeyEvent& event) {
    // Tab goes between the view and the toolbar (the window has no other place for it).
    wxWindow* focus = FindFocus();
    const bool inView = focus == m_pViewWnd, inBar = focus == m_pToolBar;
    if (event.GetKeyCode() == WXK_TAB && !event.ControlDown() && !event.AltDown() &&
        (inView || inBar)) {
        if (inView)
            m_pToolBar->SetFocus();
        else
            m_pViewWnd->SetFocus();
        return;
    }
    event.Skip();
}

// ---- Recent files ----

void CMainFrame::RefreshRecentFiles() {
    if (!m_pFileMenu) return;
    for (int i = 0; i < kRecentFiles; ++i)
        if (m_pFileMenu->FindItem(wxID_FILE1 + i)) m_pFileMenu->Destroy(wxID_FILE1 + i);
    // Between the first separator after "Save As.." and the next, as the menu kept room for them.
    std::size_t at = 0;
    while (at < m_pFileMenu->GetMenuItemCount() &&
           !m_pFileMenu->FindItemByPosition(at)->IsSeparator())
        ++at;
    ++at;
    const int files = std::min<int>(kRecentFiles, static_cast<int>(m_history.GetCount()));
    for (int i = 0; i < files; ++i) {
        const wxString path = m_history.GetHistoryFile(static_cast<std::size_t>(i));
        wxString shown = path;
        shown.Replace("&", "&&");
        m_pFileMenu->Insert(at + static_cast<std::size_t>(i), wxID_FILE1 + i,
                            wxString::Format("&%d %s", i + 1, shown), path);
    }
}

void CMainFrame::OnRecentFile(wxCommandEvent& event) {
    const int i = event.GetId() - wxID_FILE1;
    if (i < 0 || i >= static_cast<int>(m_history.GetCount()) || !m_openFile) return;
    // Keys and menus alike: only where File Open may act.
    if (!m_router.IsEnabled(res::ID_FILE_OPEN)) return;
    const wxString path = m_history.GetHistoryFile(static_cast<std::size_t>(i));
    trace::Line("recent " + path.utf8_string());
    // A file that has gone leaves the list once the document has said so.
    if (!m_openFile(path.utf8_string()) && !wxFileName::FileExists(path)) {
        m_history.RemoveFileFromHistory(static_cast<std::size_t>(i));
        RefreshRecentFiles();
    }
    if (m_pViewWnd) m_pViewWnd->ReleaseClientDC();
    RefreshToolbar();
    UpdateTitle();
}

// ---- Closing ----

void CMainFrame::OnCloseKept() {
    // A second request while the question before closing is open has its answer already.
    if (m_bAskingToClose) return;
    CallAfter([this] { Close(); });
}

bool CMainFrame::MayClose(const wxCloseEvent& event) {
    if (!event.CanVeto() || !m_pDoc || !m_pView || !m_pHost ||
        !MustNotBeInterrupted(m_pDoc->GetState()))
        return true;
    // A second close while the question is open waits for its answer.
    if (m_bAskingToClose) return false;
    m_bAskingToClose = true;
    // The procedure goes on while the question is open.
    const int answer =
        m_pHost->MessageBox(CNOVIKView::InterruptQuestion(kCloseQuestion), "", fw::MB_OKCANCEL);
    m_bAskingToClose = false;
    if (answer != fw::IDOK) return false;
    // Stopped as File New stops it, without asking again; no tick follows that could report
    // it done.
    if (MustNotBeInterrupted(m_pDoc->GetState())) m_pView->StartAfresh();
    return true;
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    if (!MayClose(event)) {
        event.Veto();
        return;
    }
    m_sleepGuard.Release();
    if (m_pView) m_pView->OnActivateView(false, nullptr, m_pView);
    m_pViewWnd->SetView(nullptr);
    m_pViewWnd->m_afterTick = nullptr;
    event.Skip();  // destroys the frame
}

// ---- Commands of the frame ----

bool CMainFrame::HandlesCommand(unsigned id) const {
    if (id == res::ID_FILE_SAVE || id == res::ID_FILE_SAVE_AS) return true;
    for (unsigned h : kHelpCommands)
        if (h == id) return true;
    return false;
}

bool CMainFrame::OnCommand(unsigned id) {
    if (id == res::ID_FILE_SAVE) {
        OnFileSave();
        return true;
    }
    if (id == res::ID_FILE_SAVE_AS) {
        OnFileSaveAs();
        return true;
    }
    if (!HandlesCommand(id)) return false;
    OnHelp();
    return true;
}

void CMainFrame::OnHelp() {
    // There is no help file, and no help service to show one.
    if (m_pHost) m_pHost->MessageBox(kNoHelp, nullptr, fw::MB_OK | fw::MB_ICONEXCLAMATION);
}

void CMainFrame::OnFileSave() {
    if (!m_pDoc) return;
    const std::string& path = m_pDoc->GetPathName();
    if (path.empty()) {
        SaveAs(m_pDoc->GetTitle());
        return;
    }
    if (!m_pDoc->OnSaveDocument(path)) return;
    m_history.AddFileToHistory(wxString::FromUTF8(path));
    RefreshRecentFiles();
}

void CMainFrame::OnFileSaveAs() {
    if (!m_pDoc) return;
    SaveAs(m_pDoc->GetPathName().empty() ? m_pDoc->GetTitle() : m_pDoc->GetPathName());
}

bool CMainFrame::SaveAs(const std::string& suggested) {
    const wxFileName name(wxString::FromUTF8(suggested));
    const wxString filter = Wx(res::kFileFilterName) + "|*" + Wx(res::kFileExtension);
    wxFileDialog dlg(this, wxEmptyString, name.GetPath(), name.GetFullName(), filter,
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    trace::Line("dialog file-save");
    m_pViewWnd->ReleaseClientDC();
    int rc;
    {
        gtkbits::KeepCloseRequests keeper(this);
        rc = dlg.ShowModal();
        if (keeper.Kept()) OnCloseKept();
    }
    trace::Line("dialog-closed");
    if (rc != wxID_OK) return false;
    wxFileName chosen(dlg.GetPath());
    // A name without an extension gets the document's.
    if (!chosen.HasExt()) chosen.SetExt(Wx(res::kFileExtension.substr(1)));
    const std::string path = chosen.GetFullPath().utf8_string();
    if (!m_pDoc->OnSaveDocument(path)) return false;
    m_history.AddFileToHistory(chosen.GetFullPath());
    RefreshRecentFiles();
    UpdateTitle();
    if (m_pView) {
        m_pView->OnDocumentRenamed();
        m_pViewWnd->ReleaseClientDC();
    }
    return true;
}
