// CNOVIKApp: the one application object. It reads the command line, makes the document, the main
// window and the view in that order, opens a data file named on the command line, keeps the
// recent-file list in the profile, and handles About, Open and Exit.
//
// Single-document binding: a plain wxFrame that owns one document, one view window and the
// recent-file list for the whole run; New and Open reuse the same document and view (no
// wxDocManager).
#pragma once

#include <wx/app.h>
#include <wx/filehistory.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Assembly.h"
#include "CmdTarget.h"
#include "Dialog.h"
#include "WxHost.h"

class CMainFrame;
class DialogWnd;

// The About box, dialog 100: the icon, the program's name and version, OK.
class CAboutDlg : public fw::Dialog {
  public:
    CAboutDlg();
};

// What the command line asked for.
struct CommandLineInfo {
    std::string fileName;                   // a data file to open at start, or empty
    std::optional<zunsim::Model> simulate;  // attach the simulator of this model
};

class CNOVIKApp : public wxApp, public fw::CmdTarget {
  public:
    CNOVIKApp();
    ~CNOVIKApp() override;

    bool OnInit() override;
    int OnExit() override;

    bool OnCommand(unsigned id) override;
    bool HandlesCommand(unsigned id) const override;
    void OnAppAbout();
    void OnFileOpen();
    void OnAppExit();
    void OnFilePrintSetup();
    // File > Compare...: the working buffer (when it holds data and the user wants it) or a
    // data file, against a data file, shown as novik-cli diff shows them.
    void OnFileCompare();
    // The Interface dialog's "Search all ports": every port that stands for a device searched
    // in turn through the view's search; a ZUN found becomes the dialog's choice, taken as OK
    // takes it, once the user agrees.
    void SearchAllPorts(DialogWnd& dialog);

    // Loads a data file into the one document; false (after the document's message) when it
    // could not be loaded.
    bool OpenDocumentFile(const std::string& path);

    static CommandLineInfo s_cmdInfo;
    static int s_exitCode;

  private:
    bool StartSimulator();
    void PlaySimulatedUser();
    // A data file chosen in a file dialog titled `title`; empty when none was chosen.
    std::string ChooseDataFile(const std::string& title);
    void LoadProfile();
    void SaveProfile();

    WxHost m_host;
    fw::CommandRouter m_router;
    wxFileHistory m_history{4};
    // The document, the view, the backups (on unless the profile says otherwise), the sleep
    // guard and the simulated device.
    std::unique_ptr<host::Assembly> m_pProgram;
    CNOVIKDoc* m_pDoc = nullptr;
    CNOVIKView* m_pView = nullptr;
    CMainFrame* m_pFrame = nullptr;
    int m_nLastState = -1;
    std::optional<std::chrono::steady_clock::time_point> m_sendKeyAt;
};
