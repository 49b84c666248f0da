/*
 * Starts and ends the program. main reads the command line before the toolkit starts, then wxEntry
 * runs CNOVIKApp. OnInit builds the assembly (document, sleep guard, optional simulator), loads
 * the profile, makes the frame, wires the host's callbacks and the command chain, then opens or
 * creates the document and activates the view so the ticks begin. The application handles About,
 * Open, Exit, Print Setup, Compare and the search of all ports. OnExit saves the profile and takes
 * things down in reverse order before main ends the trace. The statics s_cmdInfo and s_exitCode
 * carry the options into OnInit and a failure code back to main.
 */
#include "NOVIK.h"

#include <wx/cmdline.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/printdlg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "CompareWnd.h"
#include "DataCompare.h"
#include "DialogWnd.h"
#include "GtkBits.h"
#include "MainFrm.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "PortSearch.h"
#include "PortSearchWnd.h"
#include "Simulate.h"
#include "Trace.h"
#include "Version.h"
#include "ViewWnd.h"
#include "mainframe.h"
#include "v24.h"
#include "zun_sim.h"

// Static because ParseCommandLine fills it before any application object exists; OnInit reads its
// simulate and fileName.
CommandLineInfo CNOVIKApp::s_cmdInfo;
// Set to 1 by each failing path of OnInit; main returns it in place of wxEntry's result when it is
// nonzero.
int CNOVIKApp::s_exitCode = 0;

CAboutDlg::CAboutDlg() : fw::Dialog(res::IDD_ABOUTBOX) {}

CNOVIKApp::CNOVIKApp() = default;
CNOVIKApp::~CNOVIKApp() = default;

namespace {

// Passes the length explicitly, so the view need not be null-terminated.
wxString Wx(std::string_view s) {
    return wxString::FromUTF8(s.data(), s.size());
}

// The profile: $XDG_CONFIG_HOME/novik/novik.conf (default ~/.config/novik/novik.conf).
wxString ProfilePath() {
    wxString base;
    // An empty XDG_CONFIG_HOME counts as unset, so the profile falls back to ~/.config.
    if (!wxGetEnv("XDG_CONFIG_HOME", &base) || base.empty())
        base = wxFileName::GetHomeDir() + "/.config";
    return base + "/novik/novik.conf";
}

constexpr const char* kRecentSection = "/Recent File List";
// Whether receptions are backed up (1 or 0); written back so that it can be found.
constexpr const char* kBackupsKey = "/Settings/Backups";

}  // namespace

// ---- Start-up ----

bool CNOVIKApp::OnInit() {
    SetAppName("NOVIK");
    // The document first: it reads the port choice, so the port is known before the first tick.
    m_pProgram = std::make_unique<host::Assembly>(m_host, "novik");
    m_pDoc = &m_pProgram->Document();
    // Must follow the assembly: it sets the backups flag on the program's Backups.
    LoadProfile();
    // Only asked when --simulate named a model; a simulator that fails ends the program with code
    // 1 before any window exists.
    if (s_cmdInfo.simulate && !StartSimulator()) {
        s_exitCode = 1;
        return false;
    }

    m_pFrame = new CMainFrame(m_router, m_history);
    // A frame whose bars could not be made is destroyed, and start-up fails with code 1.
    if (!m_pFrame->OnCreate()) {
        m_pFrame->Destroy();
        s_exitCode = 1;
        return false;
    }
    m_host.Attach(m_pFrame, m_pFrame->GetViewWnd(), &m_pProgram->SleepGuard());
    m_pFrame->SetSleepGuard(&m_pProgram->SleepGuard());
    // A close request kept while a modal box was open reaches the frame through the host; m_pFrame
    // is tested because it is set to null when the start-up file fails.
    m_host.m_onCloseKept = [this] {
        if (m_pFrame) m_pFrame->OnCloseKept();
    };
    m_host.m_onSearchAllPorts = [this](DialogWnd& dialog) { SearchAllPorts(dialog); };
    m_pFrame->SetHost(&m_host);
    m_pFrame->m_openFile = [this](const std::string& path) { return OpenDocumentFile(path); };
    m_pView = &m_pProgram->MakeView();
    // The view must exist before the chain is set; the application comes last, so its commands
    // (Open, Exit, About, Print Setup, Compare) are reached only after view, document and frame.
    m_router.SetChain({m_pView, m_pDoc, m_pFrame, this});
    m_pFrame->SetDocView(m_pDoc, m_pView);
    // Without a simulator m_afterTick stays empty and the frame's tick skips it.
    if (m_pProgram->Simulator()) m_pFrame->m_afterTick = [this] { PlaySimulatedUser(); };

    if (s_cmdInfo.fileName.empty()) {
        m_pDoc->OnNewDocument();
    } else if (!OpenDocumentFile(s_cmdInfo.fileName)) {
        // The document has said why; the program ends without showing its window.
        m_host.Attach(nullptr, nullptr);
        // The host is detached and the frame's document and view cleared before Destroy, so
        // nothing reaches the document through them while the frame goes.
        m_pFrame->SetDocView(nullptr, nullptr);
        m_pFrame->Destroy();
        m_pFrame = nullptr;
        s_exitCode = 1;
        return false;
    }
    m_pFrame->UpdateTitle();
    SetTopWindow(m_pFrame);

    // Activating the view starts its 10 ms timer; the first tick finds the document's state.
    m_pView->OnActivateView(true, m_pView, nullptr);
    m_pFrame->Show();
    // The view gets the focus at once, so the keys go to it from the start.
    m_pFrame->GetViewWnd()->SetFocus();
    m_pFrame->Update();
    return true;
}

int CNOVIKApp::OnExit() {
    trace::Line("exit");
    SaveProfile();
    // Host and chain are cut before m_pProgram is reset, so no command or host call reaches the
    // view or document while they are destroyed.
    m_host.Attach(nullptr, nullptr);
    m_router.SetChain({});
    m_pView = nullptr;
    m_pDoc = nullptr;
    m_pProgram.reset();  // the view, the document (which closes the link), the simulator
    return wxApp::OnExit();
}

bool CNOVIKApp::StartSimulator() {
    // Called only when simulate holds a model (see OnInit), so the dereference has a value.
    const zunsim::Model model = *s_cmdInfo.simulate;
    if (const std::string error = m_pProgram->StartSimulator(model); !error.empty()) {
        std::fprintf(stderr, "novik: the simulator could not start: %s\n", error.c_str());
        return false;
    }
    // The chosen port stands for the simulator's pseudo-terminal.
    const std::string path = m_pProgram->Simulator()->slavePath();
    // The port index is zero-based: index 0 is reported as COM1.
    m_pProgram->AttachDevice(path);
    std::fprintf(stderr, "novik: simulated %s on COM%d (%s)\n", host::ModelName(model),
                 m_pProgram->PortIndex() + 1, path.c_str());
    return true;
}

// WAIT FOR DATA waits for a transfer that the user starts on the device. With the simulator
// attached nobody is there to press its key, so it is pressed two seconds after the wait began.
void CNOVIKApp::PlaySimulatedUser() {
    const int state = m_pDoc->GetState();
    const auto now = std::chrono::steady_clock::now();
    // Only the step into ST_WAIT_DATA sets the time; staying in it does not push the press back.
    // With 10 ms ticks, the press comes about 200 ticks after the wait began.
    if (state == ST_WAIT_DATA && m_nLastState != ST_WAIT_DATA)
        m_sendKeyAt = now + std::chrono::seconds(2);
    m_nLastState = state;
    // Any state but waiting or receiving drops a pending press, so a wait that is abandoned sends
    // nothing later.
    if (state != ST_WAIT_DATA && state != ST_RECEIVING) m_sendKeyAt.reset();  // given up
    if (m_sendKeyAt && now >= *m_sendKeyAt) {
        // Reset before sending, so one wait gives one press.
        m_sendKeyAt.reset();
        m_pProgram->Simulator()->sendSpontaneous(zunsim::Dump::All);
    }
}

// ---- Profile: the recent-file list ----

void CNOVIKApp::LoadProfile() {
    wxFileConfig config(wxEmptyString, wxEmptyString, ProfilePath(), wxEmptyString,
                        wxCONFIG_USE_LOCAL_FILE);
    m_pProgram->Backups().SetEnabled(config.ReadBool(kBackupsKey, true));
    config.SetPath(kRecentSection);
    // Oldest first, so the newest ends at the top.
    for (int i = static_cast<int>(m_history.GetMaxFiles()); i >= 1; --i) {
        wxString file;
        // Missing or empty entries are skipped, leaving no blank items.
        if (config.Read(wxString::Format("File%d", i), &file) && !file.empty())
            m_history.AddFileToHistory(file);
    }
}

void CNOVIKApp::SaveProfile() {
    const wxFileName path(ProfilePath());
    // The directory, with any missing parents, is made for the owner only (0700) before the file
    // is written into it.
    if (!path.DirExists()) path.Mkdir(0700, wxPATH_MKDIR_FULL);
    wxFileConfig config(wxEmptyString, wxEmptyString, ProfilePath(), wxEmptyString,
                        wxCONFIG_USE_LOCAL_FILE);
    // Deleted first so that entries beyond the current count from an earlier run do not stay
    // behind.
    config.DeleteGroup(kRecentSection);
    config.SetPath(kRecentSection);
    // Numbered from 1, the newest first, as LoadProfile expects them.
    for (size_t i = 0; i < m_history.GetCount(); ++i)
        config.Write(wxString::Format("File%d", static_cast<int>(i + 1)),
                     m_history.GetHistoryFile(i));
    config.SetPath("/Settings");
    config.Write("PreviewPages", 0);
    config.Write(kBackupsKey, m_pProgram->Backups().IsEnabled());
    config.Flush();
}

// ---- Commands of the application ----

bool CNOVIKApp::HandlesCommand(unsigned id) const {
    return id == res::ID_APP_ABOUT || id == res::ID_FILE_OPEN || id == res::ID_APP_EXIT ||
           id == res::ID_FILE_PRINT_SETUP || id == res::ID_FILE_COMPARE;
}

bool CNOVIKApp::OnCommand(unsigned id) {
    switch (id) {
        case res::ID_APP_ABOUT:
            OnAppAbout();
            return true;
        case res::ID_FILE_OPEN:
            OnFileOpen();
            return true;
        case res::ID_APP_EXIT:
            OnAppExit();
            return true;
        case res::ID_FILE_PRINT_SETUP:
            OnFilePrintSetup();
            return true;
        case res::ID_FILE_COMPARE:
            OnFileCompare();
            return true;
        default:
            return false;
    }
}

void CNOVIKApp::OnAppAbout() {
    CAboutDlg aboutDlg;
    m_host.RunDialog(aboutDlg);
}

void CNOVIKApp::OnFileOpen() {
    // An empty path means the dialog was cancelled.
    const std::string path = ChooseDataFile("");
    if (!path.empty()) OpenDocumentFile(path);
}

std::string CNOVIKApp::ChooseDataFile(const std::string& title) {
    const wxString filter = Wx(res::kFileFilterName) + "|*" + Wx(res::kFileExtension);
    wxFileDialog dlg(m_pFrame, Wx(title), wxEmptyString, wxEmptyString, filter,
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    trace::Line("dialog file-open");
    m_pFrame->GetViewWnd()->ReleaseClientDC();
    int rc;
    {
        // The keeper spans only the modal box; Kept is asked while it still lives, and the frame
        // acts on a kept request later, once the box has closed.
        gtkbits::KeepCloseRequests keeper(m_pFrame);
        rc = dlg.ShowModal();
        if (keeper.Kept()) m_pFrame->OnCloseKept();
    }
    trace::Line("dialog-closed");
    // Cancel gives an empty string, which every caller takes as no choice.
    return rc == wxID_OK ? dlg.GetPath().utf8_string() : std::string();
}

bool CNOVIKApp::OpenDocumentFile(const std::string& path) {
    // On failure nothing enters the history; the document has said why.
    if (!m_pDoc->OnOpenDocument(path)) return false;
    wxFileName full(wxString::FromUTF8(path));
    // Made absolute so that an entry from a relative command-line path still opens from another
    // working directory.
    full.MakeAbsolute();
    m_history.AddFileToHistory(full.GetFullPath());
    if (m_pFrame) {
        m_pFrame->RefreshRecentFiles();
        m_pFrame->UpdateTitle();
    }
    return true;
}

void CNOVIKApp::OnAppExit() {
    // Goes through the frame's OnClose, which may ask first and veto the close.
    if (m_pFrame) m_pFrame->Close();
}

// ---- File > Compare... ----

void CNOVIKApp::OnFileCompare() {
    std::string nameA;
    datacmp::DataLines a;
    // The data in the window take the first place when the user wants them there.
    if (m_pDoc->m_nLength > 0 && !m_pDoc->TransferRunning()) {
        const std::string question = "Compare the data in the window (" + m_pDoc->GetTitle() +
                                     ") with a data file?\n\nNo: choose two data files.";
        wxMessageDialog box(m_pFrame, Wx(question), Wx(fw::kAppName),
                            wxYES_NO | wxCANCEL | wxYES_DEFAULT | wxICON_QUESTION);
        const int answer = m_host.ShowBox(box, question);
        // Cancel ends the comparison; No leaves nameA empty, so the block below asks for both
        // files.
        if (answer == wxID_CANCEL) return;
        if (answer == wxID_YES) {
            nameA = "the data in the window (" + m_pDoc->GetTitle() + ")";
            a = datacmp::BufferLines(*m_pDoc);
        }
    }
    if (nameA.empty()) {
        nameA = ChooseDataFile("Compare: the first data file");
        if (nameA.empty()) return;
        // Yes skips this; otherwise the first side comes from a chosen file.
        a = datacmp::LoadDataLines(nameA);
    }
    const std::string nameB = ChooseDataFile("Compare with: the second data file");
    if (nameB.empty()) return;
    const datacmp::DataLines b = datacmp::LoadDataLines(nameB);
    // Cancelling the second file ends everything; nothing is shown with one side only.
    m_pFrame->GetViewWnd()->ReleaseClientDC();
    ShowComparison(m_pFrame, datacmp::ComparisonText(nameA, a, nameB, b));
}

// ---- Adjustment > Interface: Search all ports ----

namespace {

// Searching would abandon the procedure that runs, as another port chosen would.
constexpr const char* kSearchWhileTransfer =
    "A transfer with the ZUN is running. Search all ports once it has ended.";

std::string ModelName(int model) {
    return model == MODEL_SMALL ? "ZUN-9" : model == MODEL_LARGE ? "ZUN-48" : "ZUN";
}

}  // namespace

void CNOVIKApp::SearchAllPorts(DialogWnd& dialog) {
    // Checked before anything is made: the search would abandon the running procedure.
    if (m_pDoc->TransferRunning()) {
        m_host.Inform(kSearchWhileTransfer, &dialog);
        return;
    }
    host::ViewPortSearch search(*m_pDoc, *m_pView);
    PortSearchWnd wnd(&dialog, search);
    // The step captures wnd by reference; it is cleared right after Run returns, before wnd goes
    // out of scope, so no tick calls it afterwards.
    m_pFrame->m_portSearchStep = [&wnd] { wnd.Step(); };
    const PortSearchWnd::End end = wnd.Run();
    m_pFrame->m_portSearchStep = nullptr;
    switch (end) {
        case PortSearchWnd::End::kFound: {
            const std::string question = ModelName(m_pView->GetModel()) + " found on " +
                                         search.Search().Current() + ". Use this port?";
            if (!m_host.AskYesNo(question, &dialog)) {
                // On No the search's Restore is called and the dialog stays open.
                search.Restore();
                return;
            }
            // Chosen in the dialog and taken as its OK takes a choice: the port choice file
            // holds it from now on.
            dialog.SetText(res::IDC_PORT_COMBO, CInterfaceDlg::PortName(search.FoundIndex()));
            // Accepting the dialog takes the found port as its OK would take a chosen one.
            dialog.Accept();
            return;
        }
        case PortSearchWnd::End::kNothing: {
            std::string text;
            // Two messages: no port stands for a device at all, or devices were tried and each is
            // listed.
            if (!search.Search().HadCandidates()) {
                text = std::string("No ZUN found: no port of ") + V24PortName(1) + " to " +
                       V24PortName(V24_COM_PORTS) + " stands for a device.";
            } else {
                text = "No ZUN found on any port. Tried:";
                for (const auto& line : search.Search().Tried()) text += "\n" + line;
            }
            m_host.Inform(text, &dialog);
            return;
        }
        case PortSearchWnd::End::kStopped:
            return;
    }
}

void CNOVIKApp::OnFilePrintSetup() {
    wxPageSetupDialog dlg(m_pFrame);
    dlg.ShowModal();
}

// ---- main ----

namespace {

// Reads the command line before the toolkit starts, so --help and --version need no display.
// Returns false with the exit code when the program is to end at once.
bool ParseCommandLine(int argc, char** argv, int& exitCode) {
    // Static, so the table outlives the parser that points into it.
    static const wxCmdLineEntryDesc desc[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "show this help and end", wxCMD_LINE_VAL_NONE,
         wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_SWITCH, nullptr, "version", "show the version and end", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, nullptr, "simulate",
         "attach a simulated ZUN-48 or ZUN-9 to the chosen port", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_OPTION, nullptr, "trace",
         "record the traffic on the serial line in a file, for a support request "
         "(also NOVIK_TRACE_FILE)",
         wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, nullptr, "share-port",
         "use the port even while another program has it open", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "data file", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL},
        wxCMD_LINE_DESC_END,
    };
    wxCmdLineParser parser(desc, argc, argv);
    parser.SetLogo(
        std::string("NOVIK: transfers data between the PC and a ZUN tuning device over a "
                    "serial line.\nThe device's port (") +
        V24PortName(1) + " to " + V24PortName(V24_COM_PORTS) +
        ") is chosen under Adjustment > Interface.");
    // Parse(false) shows no usage itself: -1 means help was asked, any other nonzero value an
    // error.
    const int rc = parser.Parse(false);
    if (rc == -1) {  // --help
        // Help goes to standard output with code 0; an error prints the usage to standard error
        // with code 2.
        std::cout << parser.GetUsageString().utf8_string();
        exitCode = 0;
        return false;
    }
    if (rc != 0) {
        std::cerr << parser.GetUsageString().utf8_string();
        exitCode = 2;
        return false;
    }
    if (parser.Found("version")) {
        std::cout << "novik " << host::kVersion << " (ZUN Interface Program Version 1.20)\n";
        exitCode = 0;
        return false;
    }
    wxString model;
    if (parser.Found("simulate", &model)) {
        // An unknown model name ends the program with code 2 before the toolkit starts.
        CNOVIKApp::s_cmdInfo.simulate = host::ParseSimulatedModel(model.utf8_string());
        if (!CNOVIKApp::s_cmdInfo.simulate) {
            std::cerr << "novik: --simulate takes " << host::kSimulateChoices << ", not "
                      << model.utf8_string() << "\n";
            exitCode = 2;
            return false;
        }
    }
    // Set on every start, to 0 when the switch is absent.
    V24SetSharePort(parser.Found("share-port") ? 1 : 0);
    if (parser.GetParamCount() > 0)
        CNOVIKApp::s_cmdInfo.fileName = parser.GetParam(0).utf8_string();
    // The serial trace: the option, else the environment (for a start from the desktop menu).
    wxString traceFile;
    if (!parser.Found("trace", &traceFile)) {
        const char* env = std::getenv("NOVIK_TRACE_FILE");
        // An unset variable gives an empty name, which means no trace.
        traceFile = wxString::FromUTF8(env != nullptr ? env : "");
    }
    if (traceFile.empty()) return true;
    // A trace that cannot start ends the program with code 2, naming the file and the reason.
    if (const std::string error = host::StartTrace(traceFile.utf8_string()); !error.empty()) {
        std::cerr << "novik: --trace " << traceFile.utf8_string() << ": " << error << "\n";
        exitCode = 2;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    trace::MarkStart();
    int exitCode = 0;
    if (!ParseCommandLine(argc, argv, exitCode)) return exitCode;
    wxApp::SetInstance(new CNOVIKApp);
    // The toolkit reads its own options (--display and the like); ours are already taken.
    char* toolkitArgv[] = {argv[0], nullptr};
    int toolkitArgc = 1;
    // Runs OnInit, the event loop and OnExit; returns only once the application has ended.
    const int rc = wxEntry(toolkitArgc, toolkitArgv);
    host::StopTrace();  // the document has closed the port: the trace ends with it
    // A failure code set by OnInit wins over the toolkit's own result.
    return CNOVIKApp::s_exitCode != 0 ? CNOVIKApp::s_exitCode : rc;
}
