#include "Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Archive.h"
#include "Assembly.h"
#include "AutoPort.h"
#include "Backups.h"
#include "Files.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "Procedures.h"
#include "Signals.h"
#include "Simulate.h"
#include "TerminalHost.h"
#include "resource.h"
#include "v24.h"
#include "zun_sim.h"

namespace cli {

const char* ExitStatusMeaning(ExitStatus status) {
    switch (status) {
        case kExitDone:
            return "done";
        case kExitUsage:
            return "usage error, a data or update file that cannot be read, or a file or standard "
                   "output that cannot be written";
        case kExitNoDevice:
            return "no device found";
        case kExitLink:
            return "a driver or link error, or a device that went away";
        case kExitTimeout:
            return "the reception ended by time-out (the data are still saved)";
        case kExitDeclined:
            return "a confirmation declined";
        case kExitNoMarker:
            return "the data are saved, but hold no END________ line: put refuses them as they "
                   "stand";
        case kExitStatusEnd:
            break;
    }
    return "";
}

namespace {

using Outcome = CNOVIKView::Outcome;

// The exit status each outcome of the view's messages gives a run. No default: an outcome
// added without its row here is a build error (-Wswitch), never a silent success.
constexpr int StatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::kNone:
        case Outcome::kDone:
        case Outcome::kCaptured:
            return kExitDone;
        case Outcome::kTimedOut:
            return kExitTimeout;
        case Outcome::kNoDevice:
            return kExitNoDevice;
        case Outcome::kLinkError:
        case Outcome::kStorageFull:
        case Outcome::kStoppedTaking:  // a sending that did not reach its end
            return kExitLink;
        case Outcome::kRefusedFile:
            return kExitUsage;
        case Outcome::kDeclined:
            return kExitDeclined;
    }
    // A value no enumerator names is no success either.
    return kExitLink;
}

// The view looks at an idle link once a second (100 ticks): a few looks' worth of ticks is the
// longest a run that lost its device goes on for the view's words about it.
constexpr int kGoneLookTicks = 300;

// The room a data file may take, as said when there is less.
std::string RoomNeeded() {
    return " (a data file takes up to " + std::to_string(CNOVIKDoc::kBufferSize) + " bytes)";
}

std::string PortName(int index) {
    return CInterfaceDlg::PortName(index);
}

// "COM3 (/dev/ttyUSB0)", or the bare name when it stands for no device.
std::string PortWithDevice(int index) {
    const std::string name = PortName(index);
    char path[256];
    if (V24ResolvePort(name.c_str(), path, sizeof path) == 0) return name + " (" + path + ")";
    return name;
}

const char* SignalName(int signal) {
    return signal == SIGINT    ? "SIGINT"
           : signal == SIGTERM ? "SIGTERM"
           : signal == SIGHUP  ? "SIGHUP"
                               : "a signal";
}

// Whether the descriptor is a terminal, or one that has hung up (whose calls fail with EIO).
bool OnTerminal(int fd) {
    if (::isatty(fd) == 1) return true;
    return errno == EIO;
}

// After the terminal has closed: standard input, output and error that are on it go to
// /dev/null. Writes to a hung-up terminal fail anyway; this way nothing waits on it, and output
// that goes to a file or pipe is kept.
void DropTerminalOutput() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (OnTerminal(fd)) ::dup2(null, fd);
    ::close(null);
}

// Whether a data file can be saved at `path` (the save writes a temporary file beside it and
// renames it over the old one): no folder or other file that is not a regular file stands
// there, and a file can be created beside it. The trial file is removed at once; an existing
// file is not touched. False with the reason in `error`.
bool CanSaveAt(const std::string& path, int& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // Beside the file a symbolic link points to, as the save writes there.
    std::string target = path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;
    std::string trial = target + ".XXXXXX";
    const int fd = ::mkostemp(trial.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::close(fd);
    ::unlink(trial.c_str());
    return true;
}

class Procedure {
  public:
    Procedure(const Options& opt, CNOVIKDoc& doc, CNOVIKView& view, TerminalHost& host,
              CBackups& backups)
        : m_opt(opt), m_doc(doc), m_view(view), m_host(host), m_backups(backups) {}

    int Run() {
        int status = RunCommand();
        if (m_nSignal != 0 && m_bSending) StopAsFileNew();
        if (status == kExitDone && m_bTimedOut) status = kExitTimeout;
        if (status == kExitDone && m_bNoEndMarker) status = kExitNoMarker;
        const bool gone = status != kExitDone && m_nSignal == 0 && DeviceGone();
        const bool passedOver = m_opt.onePortOfMany && status == kExitNoDevice;
        if (status != kExitDone && status != kExitTimeout && !passedOver) {
            // Quiet runs held the program's messages back; a failure shows them with its reason.
            m_host.PrintHeldMessages();
            // What the status bar adds to "no device": why none answered.
            if (!gone && m_view.GetLastOutcome() == Outcome::kNoDevice) SayStatusBarNote();
            if (!m_strReason.empty()) m_host.Say(m_strReason);
        } else if (status == kExitTimeout) {
            m_host.PrintHeldMessages();
        }
        if (gone) {
            // The window would wait for the device to be plugged in again and says so; here the
            // run ends with that line, and the user learns which device to see to.
            SayStatusBarNote();
            m_host.Say("novik-cli: the ZUN on " +
                       PortWithDevice(m_doc.m_dlgInterface.m_nPortIndex) + " is gone (unplugged?)");
        }
        m_host.Finish();
        return status;
    }

  private:
    int RunCommand() {
        switch (m_opt.command) {
            case Command::Identify:
                m_strWhat = "identify";
                if (!Identify()) return m_nFailure;
                // On a terminal the result takes the place of the status line, which shows the
                // same label: the line appears once. Standard output is checked when the run ends.
                if (isatty(STDOUT_FILENO) == 1) m_host.ClearProgress();
                std::printf("%s\n", Label().c_str());
                return kExitDone;
            case Command::Get:
                m_strWhat = "get " + m_opt.what;
                m_strUndone = "no file written";
                if (const auto* r = Procedures::RequestOfWord(m_opt.what))
                    return Receive(r->command);
                return Fail(kExitUsage, "novik-cli: get: unknown data: " + m_opt.what);
            case Command::Wait:
                m_strWhat = "wait";
                m_strUndone = "no file written";
                return Receive(res::ID_WAIT_FOR_DATA);
            case Command::Put:
                m_strWhat = "put";
                m_strUndone = "nothing sent";
                return Put();
            case Command::FirmwareUpdate:
                m_strWhat = "firmware-update";
                m_strUndone = "nothing sent";
                return Update(res::ID_FIRMWARE_UPDATE);
            case Command::DataUpdate:
                m_strWhat = "data-update";
                m_strUndone = "nothing sent";
                return Update(res::ID_DATA_UPDATE);
        }
        return kExitUsage;
    }

    // ---- Watching the procedure ----

    // What the view's last message means for the run. A run is one procedure, so the same
    // outcome read again after later ticks changes nothing.
    void CheckOutcome() {
        const int status = StatusOf(m_view.GetLastOutcome());
        if (status == kExitTimeout)
            m_bTimedOut = true;
        else if (status != kExitDone && m_nFailure == kExitDone)
            m_nFailure = status;
    }

    // A port that cannot be opened, or a write the driver refused. The window goes on searching
    // in silence until the user picks another port; here nobody can, so the run ends.
    void CheckLink() {
        const int code = m_doc.GetLinkError();
        if (code >= 0 || m_nFailure != kExitDone) return;
        m_nFailure = kExitLink;
        char why[512];
        V24OpenFailureText(why, sizeof why);
        if (why[0] != '\0') {
            m_strReason = std::string("novik-cli: ") + why;
        } else {
            const char* text = V24ErrorText(code);
            m_strReason = "novik-cli: " + PortWithDevice(m_doc.m_dlgInterface.m_nPortIndex) + ": " +
                          (text ? text : "driver error " + std::to_string(code));
        }
    }

    // The window waits for a device that went away during the search until it is plugged in
    // again; nobody plugs it in for a run, so the run ends.
    void CheckGone() {
        if (m_view.IsWaitingForDevice() && m_nFailure == kExitDone) m_nFailure = kExitLink;
    }

    // Whether the device has gone away. A procedure that lost it ends before the view has
    // looked at the idle link: the ticks go on until the view waits for the device (it looks
    // once a second), so that the run ends with the view's own words for it.
    bool DeviceGone() {
        if (m_view.IsWaitingForDevice()) return true;
        if (!m_doc.LinkGone()) return false;
        int ticks = 0;
        m_host.RunUntil([&] {
            return m_view.IsWaitingForDevice() || ++ticks >= kGoneLookTicks || InterruptPending();
        });
        return true;
    }

    // The status bar's note on standard error, unless the status line just showed its text.
    void SayStatusBarNote() {
        const std::string& note = m_view.GetStatusBarNote();
        if (note.empty()) return;
        std::string_view status = m_view.GetShown().status;
        status = status.substr(0, status.find_last_not_of(' ') + 1);
        if (!m_opt.quiet && status == note) return;
        m_host.Say(note);
    }

    // Ticks until `done` holds after a tick, or the run has failed. False on failure.
    bool TickUntil(const std::function<bool()>& done) {
        bool reached = false;
        m_host.RunUntil([&] {
            CheckOutcome();
            CheckLink();
            CheckGone();
            if (m_nFailure != kExitDone || Interrupted()) return true;
            reached = done();
            return reached;
        });
        if (!reached && m_nFailure == kExitDone) Fail(kExitLink, "novik-cli: the tick stopped");
        return reached;
    }

    // ---- Interrupts ----

    // Takes the interrupts that came since the last look. True when one ends the run.
    bool Interrupted() {
        while (const int signal = TakeInterrupt()) {
            if (signal == SIGHUP && m_bSending) {
                // The terminal or the session closed while data go to the device: nobody is left
                // to see a caution or to stop it, and stopping it would leave the device's tuning
                // set defective. The procedure goes on to its end; what it would print on the
                // closed terminal is dropped, and its exit status tells how it ended.
                DropTerminalOutput();
                continue;
            }
            if (m_rule.OnInterrupt(m_bSending, InterruptRule::Clock::now()) ==
                InterruptRule::Action::Caution) {
                for (const char* line : CNOVIKView::kCautionLines) m_host.Say(line);
                m_host.Say(std::string("novik-cli: ") +
                           (signal == SIGINT ? "Ctrl+C" : SignalName(signal)) + " again within " +
                           std::to_string(InterruptRule::kConfirmWindow.count()) + " s stops it");
                continue;
            }
            m_nSignal = signal;
            std::string reason = "novik-cli: " + m_strWhat + ": ";
            if (m_bSending)
                reason += std::string("stopped by ") + SignalName(signal) +
                          " before its end; the device did not get everything";
            else
                reason += std::string("interrupted by ") + SignalName(signal) +
                          (m_strUndone.empty() ? "" : "; " + m_strUndone);
            Fail(kExitSignalBase + signal, std::move(reason));
            return true;
        }
        return false;
    }

    // A sending that was stopped ends as File New ends it: the reset state stops the sending,
    // empties the buffer and purges the link. The port is closed when the run ends.
    void StopAsFileNew() {
        m_view.StartAfresh();  // asked already: the second interrupt was the answer
        m_host.RunUntil([&] { return m_doc.GetState() == ST_IDLE; });
    }

    int Fail(int status, std::string reason) {
        if (m_nFailure == kExitDone) m_nFailure = status;
        if (m_strReason.empty()) m_strReason = std::move(reason);
        return m_nFailure;
    }

    bool Enabled(unsigned id) {
        fw::CmdUI ui(id);
        return m_view.OnUpdateCommand(id, ui) && ui.IsEnabled();
    }

    std::string Label() const {
        const int model = m_view.GetModel();
        const char* name = model == MODEL_LARGE ? "ZUN-48" : model == MODEL_SMALL ? "ZUN-9" : "?";
        return std::string(name) + " on " + PortName(m_doc.m_dlgInterface.m_nPortIndex);
    }

    // ---- Procedures ----

    // The device search of the window, until it has identified a model and gone idle.
    bool Identify() {
        TickUntil([&] { return m_doc.GetState() == ST_IDLE && m_view.GetModel() != MODEL_NONE; });
        if (m_nFailure == kExitNoDevice && m_strReason.empty())
            m_strReason =
                "novik-cli: no ZUN found on " + PortWithDevice(m_doc.m_dlgInterface.m_nPortIndex);
        return m_nFailure == kExitDone;
    }

    int Unavailable(const std::string& what) {
        return Fail(kExitUsage, "novik-cli: " + what + " is not available for the " + Label());
    }

    // A request (or the wait for data), the reception until the window goes idle, the save.
    int Receive(unsigned command) {
        // A file that cannot be saved is found before the device is asked, not after the whole
        // transfer.
        const bool toStdout = m_opt.file == "-";
        if (!OutputUsable(toStdout)) return m_nFailure;
        if (!Identify()) return m_nFailure;
        if (!Enabled(command)) return Unavailable(m_strWhat);
        m_view.OnCommand(command);
        bool received = false;
        TickUntil([&] {
            const int state = m_doc.GetState();
            // The first tick of the wait has opened and purged the port: from now on the
            // device's own transfer is taken in.
            if (state == ST_WAIT_DATA && m_onWaiting) std::exchange(m_onWaiting, nullptr)();
            if (state == ST_RECEIVED || state == ST_RECEIVED_TIMEOUT) received = true;
            return state == ST_IDLE;
        });
        if (m_nFailure != kExitDone) return m_nFailure;
        if (!received) return Fail(kExitLink, "novik-cli: " + m_strWhat + ": the reception failed");
        // The status line names the document's default title, no file: the run ends with what
        // it wrote instead. Data on a terminal start on a line of their own.
        m_host.ClearProgress();
        if (toStdout) {
            if (!SaveToStandardOutput()) return Rescue("standard output");
        } else if (!m_doc.OnSaveDocument(m_opt.file)) {
            // The document reports a failed save through its own message.
            Fail(kExitUsage, "");
            return Rescue(m_opt.file);
        }
        const std::string written = toStdout ? std::string("standard output") : m_opt.file;
        if (!m_opt.quiet)
            m_host.Say("novik-cli: " + std::to_string(LinesInBuffer()) + " lines written to " +
                       written);
        if (!m_doc.HasEndMarker()) {
            // Saved as they came, but put will refuse the file as it stands.
            m_bNoEndMarker = true;
            m_host.Say("novik-cli: " + written +
                       ": saved without an \"END________\" line: it cannot be sent back with put "
                       "as it stands");
        }
        return kExitDone;
    }

    // Whether the data can be written where they are to go: standard output open for writing
    // (no closed pipe), a file that can be created beside, room for a full buffer there, as for
    // the backup (which, short of room, is only warned about: it changes nothing else). False
    // with the run failed.
    bool OutputUsable(bool toStdout) {
        const std::string head = "novik-cli: " + m_strWhat + ": cannot write ";
        std::string why;
        if (toStdout) {
            why = StandardOutputRefusal();
            if (why.empty()) {
                why = RoomShortageOf(STDOUT_FILENO, CNOVIKDoc::kBufferSize);
                if (!why.empty()) why += RoomNeeded();
            }
            if (!why.empty()) {
                Fail(kExitUsage, head + "standard output: " + why);
                return false;
            }
        } else {
            int error = 0;
            if (!CanSaveAt(m_opt.file, error)) {
                Fail(kExitUsage, head + m_opt.file + ": " + std::strerror(error));
                return false;
            }
            why = RoomShortage(m_opt.file, CNOVIKDoc::kBufferSize);
            if (!why.empty()) {
                Fail(kExitUsage, head + m_opt.file + ": " + why + RoomNeeded());
                return false;
            }
        }
        if (m_backups.IsEnabled()) {
            why = RoomShortage(m_backups.Folder(), CNOVIKDoc::kBufferSize);
            if (!why.empty())
                m_host.Say("novik-cli: the backup may fail: " + m_backups.Folder() + ": " + why +
                           RoomNeeded());
        }
        return true;
    }

    // A save that failed after the reception: the data must not end with the run. They are in
    // the backup of this reception, or go to the backup folder now, or, failing that, to a file
    // in the temporary folder; the run says where. The run's status stays that of the failure.
    int Rescue(const std::string& where) {
        std::string kept;
        const CBackups::Outcome& last = m_backups.Last();
        if (!last.path.empty() && last.Written()) kept = last.path;
        // A backup folder that refused this reception's backup is not asked again.
        if (kept.empty() && last.path.empty()) {
            // Kept even with --no-backup: these data are nowhere else.
            const CBackups::Outcome now = m_backups.Keep(m_doc, m_view.GetModel(), Kind());
            if (now.Written()) kept = now.path;
        }
        std::string error;
        if (kept.empty()) kept = SaveToTemporaryFolder(error);
        if (!kept.empty())
            m_host.Say("novik-cli: " + m_strWhat + ": the data did not go to " + where +
                       "; they are kept in " + kept);
        else
            m_host.Say("novik-cli: " + m_strWhat + ": the data did not go to " + where +
                       ", and no other place took them: " + error);
        return m_nFailure;
    }

    // What the reception brought, as the backups name it.
    CBackups::Kind Kind() const {
        if (m_opt.command == Command::Wait) return CBackups::Kind::Unasked;
        const auto* r = Procedures::RequestOfWord(m_opt.what);
        return r ? r->backup : CBackups::Kind::Unasked;
    }

    // The data as a data file of a name of its own in the temporary folder ($TMPDIR, else
    // /tmp); its path, or empty with the reason in `error`.
    std::string SaveToTemporaryFolder(std::string& error) {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") +
                           "/novik-cli-" + CBackups::KindName(Kind()) + "-XXXXXX.txt";
        const int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            return {};
        }
        ::close(fd);
        error = m_doc.SaveCopy(path);
        if (error.empty()) return path;
        error = path + ": " + error;
        ::unlink(path.c_str());
        return {};
    }

    // "-o -": the data file's bytes go to standard output.
    bool SaveToStandardOutput() {
        try {
            fw::Archive ar(STDOUT_FILENO, fw::Archive::store);
            m_doc.Serialize(ar);
            ar.Flush();
        } catch (const fw::ArchiveException& e) {
            Fail(kExitUsage, std::string("novik-cli: standard output: ") +
                                 std::strerror(e.m_nError != 0 ? e.m_nError : EIO));
            return false;
        }
        return true;
    }

    // The lines of the buffer as the data file holds them: each ends with a CR, the last one
    // may lack it (a reception cut short).
    int LinesInBuffer() const {
        const int length = std::min(m_doc.m_nLength, CNOVIKDoc::kBufferSize);
        if (length <= 0) return 0;
        const auto* begin = m_doc.m_Buffer;
        const int ends = static_cast<int>(std::count(begin, begin + length, '\r'));
        return ends + (begin[length - 1] == '\r' ? 0 : 1);
    }

    // Whether the data file can be sent, as File Open would find it, before the device is
    // searched. A document of its own loads it: the working one opens the file after the
    // identification, as a user would in the window, so that it is shown as captured and PUT
    // DATA is enabled from that state.
    bool DataFileSendable() {
        auto trial = std::make_unique<CNOVIKDoc>();
        trial->SetHost(&m_host);
        trial->OnNewDocument();
        // The document reports a file it cannot read through its own message.
        if (!trial->OnOpenDocument(m_opt.file)) {
            Fail(kExitUsage, "novik-cli: " + m_opt.file + ": no data to send");
            return false;
        }
        if (trial->GetState() == ST_RECEIVED) {
            // A line the sender cannot take whole: told in the program's words, as the window
            // tells it when PUT DATA is chosen.
            const int line = trial->FindLongLine();
            if (line == 0) return true;
            m_host.MessageBox(CNOVIKDoc::LongLineMessage(trial->GetTitle(), line), nullptr,
                              fw::MB_OK);
            Fail(kExitUsage, "");
            return false;
        }
        Fail(kExitUsage,
             "novik-cli: " + m_opt.file + ": no data to send (no \"END________\" line found)");
        return false;
    }

    int Put() {
        if (!DataFileSendable()) return m_nFailure;
        if (!Identify()) return m_nFailure;
        // As File Open: the document reports a file it cannot read through its own message.
        if (!m_doc.OnOpenDocument(m_opt.file)) return Fail(kExitUsage, "");
        if (m_doc.GetState() != ST_RECEIVED)
            return Fail(kExitUsage, "novik-cli: " + m_opt.file +
                                        ": no data to send (no \"END________\" line found)");
        // The loaded data are shown as captured, and PUT DATA is enabled.
        if (!TickUntil([&] { return m_doc.GetState() == ST_IDLE; })) return m_nFailure;
        if (!Enabled(res::ID_PUT_DATA)) return Unavailable("put");
        m_bSending = true;
        m_view.OnCommand(res::ID_PUT_DATA);
        TickUntil([&] { return m_doc.GetState() == ST_IDLE; });
        return m_nFailure;
    }

    // The update procedures read fixed files from the current directory; the firmware update
    // needs both. Checked before the device is touched, as the window checks them: a firmware
    // update that found no update data after replacing the firmware would leave the device
    // without its data. A refusal is told in the program's own words.
    bool UpdateFilesPresent(bool firmware) {
        const char* name = nullptr;
        int line = 0;
        const auto why = CNOVIKDoc::CheckUpdateFiles(firmware, &name, &line);
        if (why == CNOVIKDoc::UpdateFileError::None) return true;
        m_host.MessageBox(CNOVIKDoc::UpdateFileMessage(name, why, line), nullptr, fw::MB_OK);
        Fail(kExitUsage, "");
        return false;
    }

    int Update(unsigned command) {
        if (!Identify()) return m_nFailure;
        if (!Enabled(command)) return Unavailable(m_strWhat);
        const bool large = m_view.GetModel() == MODEL_LARGE;
        if (large && !UpdateFilesPresent(command == res::ID_FIRMWARE_UPDATE)) return m_nFailure;
        m_view.OnCommand(command);             // asks for confirmation
        if (Interrupted()) return m_nFailure;  // an interrupt instead of an answer
        if (m_view.GetLastOutcome() == Outcome::kDeclined)
            return Fail(kExitDeclined, "novik-cli: " + m_strWhat + ": declined" +
                                           (m_opt.yes || isatty(STDIN_FILENO) == 1
                                                ? ""
                                                : " (no terminal to ask on; --yes answers OK)"));
        m_bSending = true;
        TickUntil([&] { return m_doc.GetState() == ST_IDLE; });
        return m_nFailure;
    }

  public:
    // Called once when a wait for data has begun.
    std::function<void()> m_onWaiting;

  private:
    const Options& m_opt;
    CNOVIKDoc& m_doc;
    CNOVIKView& m_view;
    TerminalHost& m_host;
    CBackups& m_backups;
    int m_nFailure = kExitDone;
    bool m_bTimedOut = false;
    bool m_bNoEndMarker = false;
    std::string m_strReason;
    std::string m_strWhat;    // the command as the user gave it, for messages
    std::string m_strUndone;  // what an interrupt before any sending leaves undone
    // A procedure that writes to the device runs: an interrupt warns before it stops it.
    bool m_bSending = false;
    InterruptRule m_rule;
    int m_nSignal = 0;  // the interrupt that ended the run
};

}  // namespace

namespace {

// The files a trace must never be: opening it empties the file.
std::vector<RunFile> FilesOfTheRun(const Options& opt) {
    std::vector<RunFile> files = {
        {CInterfaceDlg::kChoiceFile,
         std::string("the port choice file ") + CInterfaceDlg::kChoiceFile},
        {CNOVIKDoc::kFirmwareFile, std::string("the update file ") + CNOVIKDoc::kFirmwareFile},
        {CNOVIKDoc::kUpdateDataFile, std::string("the update file ") + CNOVIKDoc::kUpdateDataFile},
    };
    const bool receives = opt.command == Command::Get || opt.command == Command::Wait;
    if (opt.command == Command::Put) files.push_back({opt.file, "the data file this run sends"});
    if (receives && opt.file != "-") files.push_back({opt.file, "the file this run writes"});
    // Where standard output stands: the data of "-o -" go there.
    if (receives && opt.file == "-")
        files.push_back({"/proc/self/fd/1", "standard output, where this run writes its data"});
    return files;
}

int RunOnTheDevice(const Options& opt, TerminalHost& terminal, bool* found = nullptr);

// --port auto: the command runs on each candidate port in turn until a ZUN answers on one.
int RunOnAnyPort(const Options& opt, TerminalHost& terminal) {
    return SearchAllPorts(
        DescribeCandidates(),
        [&](int port) {
            Options one = opt;
            one.autoPort = false;
            one.onePortOfMany = true;
            one.port = port;
            PortTry t;
            t.status = RunOnTheDevice(one, terminal, &t.found);
            return t;
        },
        [&](const std::string& line) { terminal.Say(line); }, opt.quiet);
}

int RunOnPorts(const Options& opt, TerminalHost& terminal) {
    return opt.autoPort ? RunOnAnyPort(opt, terminal) : RunOnTheDevice(opt, terminal);
}

}  // namespace

int RunSession(const Options& opt) {
    HostOptions ho;
    ho.quiet = opt.quiet;
    ho.assumeYes = opt.yes;
    ho.tickMsOverride = opt.tickMs;
    ho.wakeFd = InterruptFd();
    TerminalHost terminal(ho);
    if (opt.trace.empty()) return RunOnPorts(opt, terminal);

    // The trace file is created or emptied before the device is searched; it is never one of
    // the run's own files.
    const std::string head = "novik-cli: --trace " + opt.trace + ": ";
    if (const std::string clash = TraceClash(opt.trace, FilesOfTheRun(opt)); !clash.empty()) {
        terminal.Say(head + "that is " + clash + ", which a trace would empty");
        return kExitUsage;
    }
    if (const std::string error = host::StartTrace(opt.trace); !error.empty()) {
        terminal.Say(head + error);
        return kExitUsage;
    }
    const int status = RunOnPorts(opt, terminal);
    // A trace that lacks records is no help for a support request: said, whatever the run did.
    if (!host::StopTrace())
        terminal.Say(head + "the trace could not be written whole: " + std::strerror(errno));
    return status;
}

namespace {

// The device the run talks to: --device, or the simulator of --simulate, stands for the port in
// use. False with the run's reason said.
bool AttachDevice(const Options& opt, host::Assembly& program, TerminalHost& terminal) {
    std::string device = opt.device;
    if (const auto model = host::ParseSimulatedModel(opt.simulate)) {
        if (const std::string error = program.StartSimulator(*model); !error.empty()) {
            terminal.Say("novik-cli: cannot start the simulator: " + error);
            return false;
        }
        device = program.Simulator()->slavePath();
    }
    if (!device.empty() && !program.AttachDevice(device)) {
        terminal.Say("novik-cli: " + device + ": the path is too long for a port");
        return false;
    }
    return true;
}

// A reception that ends with data is also kept in the backup folder. A backup that cannot be
// written is said, even when quiet, and changes nothing else.
void SetUpBackups(const Options& opt, CBackups& backups, TerminalHost& terminal) {
    backups.SetEnabled(opt.backup);
    backups.onOutcome = [&opt, &terminal](const CBackups::Outcome& o) {
        if (!o.Written())
            terminal.Say("novik-cli: no backup written: " + o.path + ": " + o.error);
        else if (!opt.quiet) {
            terminal.Say("backup: " + o.path);
            // Whether the data are new: the newest earlier backup of the same model and kind.
            if (!o.comparison.empty()) terminal.Say("novik-cli: " + o.comparison);
        }
    };
}

int RunOnTheDevice(const Options& opt, TerminalHost& terminal, bool* found) {
    host::Assembly program(terminal, "novik-cli");
    CNOVIKDoc& doc = program.Document();
    // As the framework does at start-up: the new document gets its default title. It has read
    // the port choice file; --port overrides it for this run only.
    doc.OnNewDocument();
    if (opt.port >= 1 && opt.port <= CInterfaceDlg::kPortCount) {
        doc.m_dlgInterface.m_nPortIndex = opt.port - 1;
        doc.m_dlgInterface.m_strPortName = CInterfaceDlg::PortName(opt.port - 1);
    }
    if (!AttachDevice(opt, program, terminal)) return kExitLink;
    SetUpBackups(opt, program.Backups(), terminal);
    // The machine does not sleep while the device is written to.
    terminal.SetSleepGuard(&program.SleepGuard());

    CNOVIKView& view = program.MakeView();
    terminal.ShowView(&view);
    Procedure procedure(opt, doc, view, terminal, program.Backups());
    if (zunsim::Simulator* sim = program.Simulator()) {
        // Nobody can start a transfer on the simulated device: it starts one itself once the
        // program waits.
        procedure.m_onWaiting = [&opt, &terminal, sim] {
            if (!opt.quiet) terminal.Say("novik-cli: the simulated device sends all its data");
            sim->sendSpontaneous(zunsim::Dump::All);
        };
    }
    view.OnActivateView(true, &view, nullptr);
    const int status = procedure.Run();
    if (found != nullptr) *found = view.GetModel() != MODEL_NONE;
    // A run that failed may end in the middle of a procedure: the machine may sleep again.
    program.SleepGuard().Release();
    view.OnActivateView(false, nullptr, &view);
    terminal.ShowView(nullptr);
    terminal.SetSleepGuard(nullptr);
    return status;  // the view, the document (which closes the port), then the simulator go
}

}  // namespace

}  // namespace cli
