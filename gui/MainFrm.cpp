#include "MainFrm.h"

#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/filename.h>
#include <wx/menu.h>

#include <algorithm>
#include <cstdio>

#include "Assembly.h"
#include "FrameIds.h"
#include "FrameObserver.h"
#include "GtkBits.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "Procedures.h"
#include "SleepGuard.h"
#include "ToolBar.h"
#include "Trace.h"
#include "ViewWnd.h"
#include "mainframe.h"
#include "novik_icon.xpm"

using frameids::CommandId;
using frameids::Wx;
using frameids::WxId;

namespace {

// Asked, under the caution of the firmware update, before the window closes while a procedure
// that must not be interrupted runs.
constexpr const char* kCloseQuestion = "Interrupt it and close the program ?";

// The framework's message when there is no help to call up.
constexpr std::string_view kNoHelp = "Die Hilfe konnte nicht aufgerufen werden.";

constexpr unsigned kHelpCommands[] = {res::ID_HELP_FINDER, res::ID_HELP, res::ID_CONTEXT_HELP,
                                      res::ID_DEFAULT_HELP};

}  // namespace

CMainFrame::CMainFrame(fw::CommandRouter& router, wxFileHistory& history)
    : wxFrame(nullptr, wxID_ANY, Wx(res::kWindowTitle), wxDefaultPosition, wxSize(500, 200)),
      m_router(router),
      m_history(history),
      m_pObserver(std::make_unique<FrameObserver>(*this)) {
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
    return true;
}

void CMainFrame::SetDocView(CNOVIKDoc* doc, CNOVIKView* view) {
    m_pDoc = doc;
    m_pView = view;
    m_pViewWnd->SetView(view);
    UpdateTitle();
    RefreshToolbar();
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

void CMainFrame::UpdateTitle() {
    if (!m_pDoc || m_pDoc->GetTitle() == m_strDocTitle) return;
    m_strDocTitle = m_pDoc->GetTitle();
    SetTitle(Wx(m_strDocTitle + " - " + std::string(res::kWindowTitle)));
}

void CMainFrame::OnAfterTick() {
    if (m_portSearchStep) m_portSearchStep();
    // The duties both programs have after every tick.
    if (m_pSleepGuard && m_pDoc) host::AfterTick(*m_pSleepGuard, *m_pDoc);
    RefreshToolbar(true);
    UpdateTitle();
    UpdateTimeLeft();
    if (NoteText() != m_strNoteShown) ShowMessage();
    // Every tenth tick: the indicators are looked at ten times a second, without a timer of
    // their own (each wake-up of the main loop costs as much as a tick).
    const bool pollNow = m_nTicksToPoll-- == 0;
    if (pollNow) {
        m_nTicksToPoll = 9;
        PollIndicators();
    }
    if (m_afterTick) m_afterTick();
    m_pObserver->AfterTick(pollNow);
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
    if (m_pSleepGuard) m_pSleepGuard->Release();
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
