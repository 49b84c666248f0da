#include "Session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "TerminalHost.h"
#include "resource.h"
#include "v24.h"
#include "zun_sim.h"

namespace cli {

namespace {

// The program's messages that end a run, and the exit status each one gives.
struct MessageRule {
    enum Match { Exact, Prefix, Suffix };
    std::string_view text;
    Match match;
    int status;
};
constexpr MessageRule kMessageRules[] = {
    {"!!! NO TUNING SET FOUND !!!", MessageRule::Exact, kExitNoDevice},
    {"V24 ", MessageRule::Prefix, kExitLink},  // the driver's codes: "V24 Closed", ...
    {"Working storage full !", MessageRule::Prefix, kExitLink},
    {"Missing ", MessageRule::Prefix, kExitUsage},      // "Missing ZUN48.UPD !"
    {" too large !", MessageRule::Suffix, kExitUsage},  // "ZUN48ALL.TXT too large !"
    {"TimeOut !!!", MessageRule::Prefix, kExitTimeout},
};

int ClassifyMessage(std::string_view text) {
    for (const auto& rule : kMessageRules) {
        const bool hit = rule.match == MessageRule::Exact    ? text == rule.text
                         : rule.match == MessageRule::Prefix ? text.starts_with(rule.text)
                                                             : text.ends_with(rule.text);
        if (hit) return rule.status;
    }
    return kExitDone;
}

struct GetRequest {
    std::string_view what;
    unsigned command;
};
constexpr GetRequest kGetRequests[] = {
    {"all", res::ID_GET_DATA},
    {"temperaments", res::ID_TEMPERAMENTS},
    {"adjustment", res::ID_ADJUSTMENT},
    {"instrument", res::ID_INSTRUMENT},
};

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

class Procedure {
  public:
    Procedure(const Options& opt, CNOVIKDoc& doc, CNOVIKView& view, TerminalHost& host)
        : m_opt(opt), m_doc(doc), m_view(view), m_host(host) {
        m_host.SetMessageObserver(
            [this](std::string_view text, unsigned type) { OnMessage(text, type); });
    }

    int Run() {
        int status = RunCommand();
        if (status == kExitDone && m_bTimedOut) status = kExitTimeout;
        if (status == kExitDone && m_bNoEndMarker) status = kExitNoMarker;
        if (status != kExitDone && status != kExitTimeout) {
            // Quiet runs held the program's messages back; a failure shows them with its reason.
            m_host.PrintHeldMessages();
            if (!m_strReason.empty()) m_host.Say(m_strReason);
        } else if (status == kExitTimeout) {
            m_host.PrintHeldMessages();
        }
        m_host.Finish();
        return status;
    }

  private:
    int RunCommand() {
        switch (m_opt.command) {
            case Command::Identify:
                if (!Identify()) return m_nFailure;
                std::printf("%s\n", Label().c_str());
                std::fflush(stdout);
                return kExitDone;
            case Command::Get:
                for (const auto& r : kGetRequests)
                    if (r.what == m_opt.what) return Receive(r.command, "get " + m_opt.what);
                return Fail(kExitUsage, "novik-cli: get: unknown data: " + m_opt.what);
            case Command::Wait:
                return Receive(res::ID_WAIT_FOR_DATA, "wait");
            case Command::Put:
                return Put();
            case Command::FirmwareUpdate:
                return Update(res::ID_FIRMWARE_UPDATE, "firmware-update");
            case Command::DataUpdate:
                return Update(res::ID_DATA_UPDATE, "data-update");
        }
        return kExitUsage;
    }

    // ---- Watching the procedure ----

    void OnMessage(std::string_view text, unsigned type) {
        if ((type & 0x0F) == fw::MB_OKCANCEL) return;  // a question; the host tells the answer
        const int status = ClassifyMessage(text);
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

    // Ticks until `done` holds after a tick, or the run has failed. False on failure.
    bool TickUntil(const std::function<bool()>& done) {
        bool reached = false;
        m_host.RunUntil([&] {
            CheckLink();
            if (m_nFailure != kExitDone) return true;
            reached = done();
            return reached;
        });
        if (!reached && m_nFailure == kExitDone) Fail(kExitLink, "novik-cli: the tick stopped");
        return reached;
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
    int Receive(unsigned command, const std::string& what) {
        if (!Identify()) return m_nFailure;
        if (!Enabled(command)) return Unavailable(what);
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
        if (!received) return Fail(kExitLink, "novik-cli: " + what + ": the reception failed");
        // The document reports a failed save through its own message.
        if (!m_doc.OnSaveDocument(m_opt.file)) return Fail(kExitUsage, "");
        if (!m_doc.HasEndMarker()) {
            // Saved as they came, but put will refuse the file as it stands.
            m_bNoEndMarker = true;
            m_host.Say("novik-cli: " + m_opt.file +
                       ": saved without an \"END________\" line: it cannot be sent back with put "
                       "as it stands");
        }
        return kExitDone;
    }

    int Put() {
        if (!Identify()) return m_nFailure;
        // As File Open: the document reports a file it cannot read through its own message.
        if (!m_doc.OnOpenDocument(m_opt.file)) return Fail(kExitUsage, "");
        if (m_doc.GetState() != ST_RECEIVED)
            return Fail(kExitUsage, "novik-cli: " + m_opt.file +
                                        ": no data to send (no \"END________\" line found)");
        // The loaded data are shown as captured, and PUT DATA is enabled.
        if (!TickUntil([&] { return m_doc.GetState() == ST_IDLE; })) return m_nFailure;
        if (!Enabled(res::ID_PUT_DATA)) return Unavailable("put");
        m_view.OnCommand(res::ID_PUT_DATA);
        TickUntil([&] { return m_doc.GetState() == ST_IDLE; });
        return m_nFailure;
    }

    // The update procedures read fixed files from the current directory; the firmware update
    // needs both. Checked before the device is touched: a firmware update that found no update
    // data after replacing the firmware would leave the device without its data.
    bool UpdateFilesPresent(bool firmware) {
        const char* const files[] = {CNOVIKDoc::kFirmwareFile, CNOVIKDoc::kUpdateDataFile};
        for (std::size_t i = firmware ? 0 : 1; i < std::size(files); ++i) {
            const char* name = files[i];
            // The program opens them for reading and updating; a file it cannot open so counts
            // as missing.
            std::FILE* f = std::fopen(name, "r+b");
            if (!f) {
                Fail(kExitUsage, std::string("novik-cli: ") + name + ": " + std::strerror(errno) +
                                     " (the update files are taken from the current directory)");
                return false;
            }
            std::fclose(f);
        }
        return true;
    }

    int Update(unsigned command, const std::string& what) {
        if (!Identify()) return m_nFailure;
        if (!Enabled(command)) return Unavailable(what);
        const bool large = m_view.GetModel() == MODEL_LARGE;
        if (large && !UpdateFilesPresent(command == res::ID_FIRMWARE_UPDATE)) return m_nFailure;
        m_view.OnCommand(command);  // asks for confirmation
        if (m_host.Declined())
            return Fail(kExitDeclined, "novik-cli: " + what + ": declined" +
                                           (m_opt.yes || isatty(STDIN_FILENO) == 1
                                                ? ""
                                                : " (no terminal to ask on; --yes answers OK)"));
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
    int m_nFailure = kExitDone;
    bool m_bTimedOut = false;
    bool m_bNoEndMarker = false;
    std::string m_strReason;
};

}  // namespace

int RunSession(const Options& opt) {
    HostOptions ho;
    ho.quiet = opt.quiet;
    ho.assumeYes = opt.yes;
    ho.tickMsOverride = opt.tickMs;
    TerminalHost host(ho);

    // The document reads the port choice file; --port overrides it for this run only.
    auto doc = std::make_unique<CNOVIKDoc>();
    doc->SetHost(&host);
    // As the framework does at start-up: the new document gets its default title.
    doc->OnNewDocument();
    if (opt.port >= 1 && opt.port <= CInterfaceDlg::kPortCount) {
        doc->m_dlgInterface.m_nPortIndex = opt.port - 1;
        doc->m_dlgInterface.m_strPortName = CInterfaceDlg::PortName(opt.port - 1);
    }
    const int portIndex = doc->m_dlgInterface.m_nPortIndex;

    std::unique_ptr<zunsim::Simulator> sim;
    std::string device = opt.device;
    if (!opt.simulate.empty()) {
        zunsim::Config config;
        config.model = opt.simulate == "ZUN-9" ? zunsim::Model::Zun9 : zunsim::Model::Zun48;
        sim = std::make_unique<zunsim::Simulator>(config);
        try {
            sim->start();
        } catch (const std::exception& e) {
            host.Say(std::string("novik-cli: cannot start the simulator: ") + e.what());
            return kExitLink;
        }
        device = sim->slavePath();
    }
    // The driver takes NOVIK_COM<n> as the device of port n.
    if (!device.empty()) {
        const std::string var = "NOVIK_COM" + std::to_string(portIndex + 1);
        setenv(var.c_str(), device.c_str(), 1);
    }

    int status = kExitDone;
    {
        CNOVIKView view(*doc, host);
        Procedure procedure(opt, *doc, view, host);
        if (sim) {
            // Nobody can start a transfer on the simulated device: it starts one itself once
            // the program waits.
            procedure.m_onWaiting = [&] {
                if (!opt.quiet) host.Say("novik-cli: the simulated device sends all its data");
                sim->sendSpontaneous(zunsim::Dump::All);
            };
        }
        view.OnActivateView(true, &view, nullptr);
        status = procedure.Run();
        view.OnActivateView(false, nullptr, &view);
    }
    doc.reset();  // closes the port before the simulator goes
    return status;
}

}  // namespace cli
