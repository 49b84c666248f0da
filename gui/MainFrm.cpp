#include "MainFrm.h"

#include <wx/accel.h>
#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Backups.h"
#include "GtkBits.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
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

// Which device the chosen port stands for, or why it could not be opened, in plain words.
std::string PortText(int portIndex) {
    const std::string name = "COM" + std::to_string(portIndex + 1);
    char failure[256] = "";
    V24OpenFailureText(failure, sizeof failure);
    if (std::strncmp(failure, name.c_str(), name.size()) == 0 &&
        !std::isdigit(static_cast<unsigned char>(failure[name.size()]))) {
        return failure;  // the driver's words, with the dialout hint for a refused permission
    }
    char path[256];
    if (V24ResolvePort(name.c_str(), path, sizeof path) == 0) return name + ": " + path;
    return name + ": no such device";
}

}  // namespace

CMainFrame::CMainFrame(fw::CommandRouter& router, wxFileHistory& history)
    : wxFrame(nullptr, wxID_ANY, Wx(res::kWindowTitle), wxDefaultPosition, wxSize(500, 200)),
      m_router(router),
      m_history(history),
      m_poll(this) {
    wxIconBundle icons;
    icons.AddIcon(wxIcon(novik_icon_xpm));
    icons.AddIcon(wxIcon(novik_icon16_xpm));
    SetIcons(icons);
}

CMainFrame::~CMainFrame() {
    m_poll.Stop();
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
    SetSize(500, 200);

    Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateUI, this);
    Bind(wxEVT_TIMER, &CMainFrame::OnPoll, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    m_pViewWnd->m_afterTick = [this] { OnAfterTick(); };
    if (const char* report = std::getenv("NOVIK_TICK_REPORT"))
        m_nTickReportSeconds = std::atof(report);
    m_poll.Start(100);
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
    }
    SetMenuBar(bar);
    for (auto& [mi, item] : keyed) {
        const auto tab = item->text.find('\t');
        gtkbits::ShowKeyText(*mi, item->text.substr(0, tab), item->text.substr(tab + 1));
    }
}

bool CMainFrame::CreateToolBar() {
    // The framework's bar ids (0xE800, 0xE801) lie above the toolkit's window id range.
    m_pToolBar = new wxAuiToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxAUI_TB_DEFAULT_STYLE | wxAUI_TB_GRIPPER);
    const wxBitmap strip(toolbar_xpm);
    if (!strip.IsOk()) return false;
    m_pToolBar->SetToolBitmapSize(wxSize(res::kToolbarImageWidth, res::kToolbarImageHeight));
    int image = 0;
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) {
            m_pToolBar->AddSeparator();
            continue;
        }
        const wxBitmap bmp = strip.GetSubBitmap(wxRect(
            image * res::kToolbarImageWidth, 0, res::kToolbarImageWidth, res::kToolbarImageHeight));
        ++image;
        m_pToolBar->AddTool(WxId(id), wxEmptyString, bmp, Wx(res::CommandTooltip(id)),
                            wxITEM_NORMAL);
        m_pToolBar->FindTool(WxId(id))->SetLongHelp(Wx(res::CommandPrompt(id)));
    }
    m_pToolBar->Realize();
    // The toolbar gives no status-bar prompt of its own.
    m_pToolBar->Bind(wxEVT_MOTION, &CMainFrame::OnToolbarMotion, this);
    m_pToolBar->Bind(wxEVT_LEAVE_WINDOW, &CMainFrame::OnToolbarLeave, this);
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
    wxStatusBar* bar = wxFrame::CreateStatusBar(1 + static_cast<int>(std::size(res::kIndicators)),
                                                wxSTB_DEFAULT_STYLE, wxID_ANY);
    if (!bar) return false;
    std::vector<int> widths{-1};
    for (const res::Indicator& ind : res::kIndicators)
        widths.push_back(bar->GetTextExtent(Wx(ind.text)).x + 16);
    bar->SetStatusWidths(static_cast<int>(widths.size()), widths.data());
    m_locks.assign(std::size(res::kIndicators), false);
    m_strIdle = std::string(res::kIdleMessage);
    SetStatusText(Wx(m_strIdle), 0);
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

void CMainFrame::RefreshToolbar() {
    if (!m_pToolBar) return;
    bool changed = false;
    std::string line = "tools";
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) continue;
        const bool on = m_router.IsEnabled(id);
        if (m_pToolBar->GetToolEnabled(WxId(id)) != on) {
            m_pToolBar->EnableTool(WxId(id), on);
            changed = true;
        }
        // The button's own state, as the toolbar shows it.
        line += " " + std::to_string(id) + "=" + (m_pToolBar->GetToolEnabled(WxId(id)) ? "1" : "0");
    }
    if (changed) m_pToolBar->Refresh(false);
    if (line != m_strTraceTools) {
        m_strTraceTools = line;
        trace::Line(line);
    }
}

void CMainFrame::UpdateTitle() {
    if (!m_pDoc) return;
    const wxString title = Wx(m_pDoc->GetTitle() + " - " + std::string(res::kWindowTitle));
    if (GetTitle() != title) SetTitle(title);
}

void CMainFrame::OnAfterTick() {
    RefreshToolbar();
    UpdateTitle();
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
    m_bHelpShown = show;
    wxFrame::DoGiveHelp(text, show);
    if (!show) SetStatusText(Wx(m_strIdle), 0);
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

std::string CMainFrame::IdleText() const {
    // What the view has to say about the data captured last comes before everything else.
    if (m_pView && !m_pView->GetStatusBarNote().empty()) return m_pView->GetStatusBarNote();
    std::string idle(res::kIdleMessage);
    // The last backup of received data, or why it could not be written, beside the device.
    if (m_pView && m_pView->GetBackups() && !m_pView->GetBackups()->Note().empty())
        idle = m_pView->GetBackups()->Note();
    if (!m_pDoc) return idle;
    const std::string port = PortText(m_pDoc->m_dlgInterface.m_nPortIndex);
    // A port that cannot be opened says why instead of the idle text; otherwise the device
    // comes first, as the window is too narrow for both in full.
    if (port.find(": /") == std::string::npos || port.find(')') != std::string::npos) return port;
    return port + "   " + idle;
}

void CMainFrame::OnPoll(wxTimerEvent& event) {
    if (event.GetTimer().GetId() != m_poll.GetId()) {
        event.Skip();
        return;
    }
    // Lock indicators: the text shows while the lock is on.
    const bool locks[] = {wxGetKeyState(WXK_CAPITAL), wxGetKeyState(WXK_NUMLOCK),
                          gtkbits::ScrollLockOn()};
    for (std::size_t i = 0; i < std::size(locks); ++i) {
        if (m_locks[i] == locks[i]) continue;
        m_locks[i] = locks[i];
        SetStatusText(locks[i] ? Wx(res::kIndicators[i].text) : wxString(),
                      static_cast<int>(i + 1));
    }
    // The port's device changes seldom; looking it up costs more than the locks.
    if (++m_nPolls % 5 != 1) return;
    const std::string idle = IdleText();
    if (idle != m_strIdle) {
        m_strIdle = idle;
        trace::Line("port " + idle);
        if (!m_bHelpShown) SetStatusText(Wx(m_strIdle), 0);
    }
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    m_poll.Stop();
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
    if (m_pDoc->OnSaveDocument(path)) m_history.AddFileToHistory(wxString::FromUTF8(path));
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
    const int rc = dlg.ShowModal();
    trace::Line("dialog-closed");
    if (rc != wxID_OK) return false;
    wxFileName chosen(dlg.GetPath());
    // A name without an extension gets the document's.
    if (!chosen.HasExt()) chosen.SetExt(Wx(res::kFileExtension.substr(1)));
    const std::string path = chosen.GetFullPath().utf8_string();
    if (!m_pDoc->OnSaveDocument(path)) return false;
    m_history.AddFileToHistory(chosen.GetFullPath());
    UpdateTitle();
    return true;
}
