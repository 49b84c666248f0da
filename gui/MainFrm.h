// CMainFrame: the program's only top-level window, with the menu, the dockable toolbar, the
// status bar with its lock indicators, the accelerators, and the view's window in between. Every
// command from menu, toolbar or keyboard goes through the routing chain view, document, frame,
// application; the frame itself handles the help commands and the standard save of the document.
#pragma once

#include <wx/aui/aui.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CmdTarget.h"
#include "Host.h"
#include "TimeLeft.h"

class CToolBar;
class FrameObserver;
class CViewWnd;
class CNOVIKDoc;
class CNOVIKView;
class wxFileHistory;
namespace guard {
class SleepGuard;
}

// The dock manager; a floating toolbar's frame hears idle events (it ends a drag onto a dock
// edge there), which only windows that ask for them get (see CMainFrame::OnCreate).
class DockManager : public wxAuiManager {
  public:
    wxAuiFloatingFrame* CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& p) override;
};

// Its files: MainFrm.cpp (making it, commands, the tick, closing, saving), FrameBars.cpp (menu
// bar, toolbar, accelerators), FrameStatus.cpp (the status bar); its test and benchmark hooks
// are in FrameObserver.
class CMainFrame : public wxFrame, public fw::CmdTarget {
  public:
    CMainFrame(fw::CommandRouter& router, wxFileHistory& history);
    ~CMainFrame() override;

    // Builds menu, toolbar, status bar, accelerators and the view's window. False when a bar
    // could not be made (a diagnostic line tells which).
    bool OnCreate();

    CViewWnd* GetViewWnd() const { return m_pViewWnd; }
    void SetDocView(CNOVIKDoc* doc, CNOVIKView* view);
    void SetHost(fw::Host* host) { m_pHost = host; }
    // Called after every tick, after the frame's own refresh (the simulator's user).
    std::function<void()> m_afterTick;
    // Called after every tick before anything else while the search of all ports runs: it sees
    // what the tick did before the next tick acts on it.
    std::function<void()> m_portSearchStep;
    // Opens a data file as File Open does; false when it could not be loaded (the document has
    // said why). For the recent files.
    std::function<bool(const std::string&)> m_openFile;

    // The recent-file list in the File menu again, after it changed.
    void RefreshRecentFiles();
    // A close request came while a modal box was open: acted on once the box has closed.
    void OnCloseKept();

    // Enables the toolbar's buttons by their update handlers; called after every command, and
    // after every tick (afterTick) when the view's enable flags changed.
    void RefreshToolbar(bool afterTick = false);
    // Window title "<document title> - ZUN-DATA-TRANSFER".
    void UpdateTitle();

    // Runs a command as a menu item would: only when its update handler enables it.
    void RunCommand(unsigned id);

    // Held while a procedure that must not be interrupted runs (followed after every tick), and
    // let go when the window closes.
    void SetSleepGuard(guard::SleepGuard* sleepGuard) { m_pSleepGuard = sleepGuard; }

    // ---- fw::CmdTarget: help and the document's standard save ----
    bool OnCommand(unsigned id) override;
    bool HandlesCommand(unsigned id) const override;
    void OnHelp();
    void OnFileSave();
    void OnFileSaveAs();

    // The status bar's panes: the message pane, the port pane, then the lock indicators.
    enum : int { kMessagePane = 0, kPortPane = 1, kFirstLockPane = 2 };

  protected:
    void DoGiveHelp(const wxString& text, bool show) override;

  private:
    bool CreateToolBar();
    bool CreateStatusBar();
    void CreateMenuBar();
    void CreateAccelerators();

    void OnMenu(wxCommandEvent& event);
    void OnRecentFile(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Sizes the window so that the view gets its client size (res::kViewWidth x kViewHeight).
    void FitView();
    void OnUpdateUI(wxUpdateUIEvent& event);
    void OnToolbarMotion(wxMouseEvent& event);
    void OnToolbarLeave(wxMouseEvent& event);
    // The lock indicators, and every tenth time the port's device; called every tenth tick.
    void PollIndicators();
    // The message pane's text: a prompt while one shows, else the time left of a long transfer,
    // else the view's note on the data captured last, else the idle text. Sets it and the pane
    // widths only when they change.
    void ShowMessage();
    // The view's note on the data captured last, else the last backup's; asked every tick.
    const std::string& NoteText() const;
    void LayoutStatusBar();
    void UpdatePort();
    void UpdateTimeLeft();
    void OnStatusBarMotion(wxMouseEvent& event);
    void OnClose(wxCloseEvent& event);
    // Whether the window may close now: while a procedure that must not be interrupted runs,
    // the user is asked first, and a yes stops it as File New does.
    bool MayClose(const wxCloseEvent& event);
    void OnAfterTick();
    bool IsProgramCommand(int id) const;
    bool SaveAs(const std::string& suggested);

    fw::CommandRouter& m_router;
    wxFileHistory& m_history;
    DockManager m_mgr;
    CToolBar* m_pToolBar = nullptr;
    wxMenu* m_pFileMenu = nullptr;
    static constexpr int kRecentFiles = 4;
    // How many more times the window may be sized around the view: until it has been shown
    // with the view at its size (the desktop may settle its decorations only then), never
    // against the user's resizing later.
    int m_nFitsLeft = 4;
    CViewWnd* m_pViewWnd = nullptr;
    CNOVIKDoc* m_pDoc = nullptr;
    CNOVIKView* m_pView = nullptr;
    fw::Host* m_pHost = nullptr;
    guard::SleepGuard* m_pSleepGuard = nullptr;
    bool m_bAskingToClose = false;  // the question before closing is open
    int m_nHoverTool = 0;
    unsigned m_nPolls = 0;
    int m_nTicksToPoll = 0;
    bool m_bHelpShown = false;
    wxString m_strPrompt;        // the prompt while m_bHelpShown
    wxString m_strTimeLeft;      // empty unless a long transfer runs
    std::string m_strNoteShown;  // the view's note on the captured data, as last shown
    wxString m_strMessage;       // what the message pane shows
    std::string m_strPortFull;   // the port's device or why it cannot be opened, in full
    wxString m_strPortShort;     // the same in a few words, for the port pane
    std::vector<int> m_paneWidths;
    std::vector<bool> m_locks;
    bool m_bToolbarMoved = true;     // the toolbar's size or place changed since its last idle
    unsigned m_nEnabledTools = ~0u;  // bit i: toolbar button i enabled, as last shown
    // The view's enable flags and the document's state at the last RefreshToolbar.
    unsigned m_nViewFlags = ~0u;
    std::string m_strDocTitle;  // the document title the window title was made from
    timeleft::Estimate m_timeLeft;
    timeleft::Shown m_timeLeftShown;
    long m_nTimeLeftShown = -1;
    // The test and benchmark hooks.
    friend class FrameObserver;
    std::unique_ptr<FrameObserver> m_pObserver;
};
