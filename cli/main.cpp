// novik-cli: the procedures of the window program from the command line.
#include <strings.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BackupList.h"
#include "Backups.h"
#include "Diff.h"
#include "Files.h"
#include "Ports.h"
#include "Procedures.h"
#include "Session.h"
#include "Signals.h"
#include "Simulate.h"
#include "Version.h"
#include "v24.h"

namespace {

// A result that could not be written is no result: standard output is flushed and closed, and a
// failure turns a run that would have succeeded into exit status 1.
int FinishStandardOutput(int status) {
    // errno is cleared so that a failure which leaves it unset (ferror finding an error indicator
    // set by an earlier write) is reported as "write error" rather than with an old errno.
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = errno;
    // A closed standard output that nothing was written to is no failure.
    if (!failed && ::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
        // Closing the descriptor can report a write failure that the flush did not see; EBADF
        // means it was already closed, and EINTR is not counted as a failure.
        failed = true;
        error = errno;
    }
    if (!failed) return status;
    std::fprintf(stderr, "novik-cli: standard output: %s\n",
                 error != 0 ? std::strerror(error) : "write error");
    // Only statuses that would have meant success (done or time-out) become kExitUsage; a run that
    // already failed keeps its own status. For example, a successful get whose output to a full
    // disk fails ends with kExitUsage.
    return status == cli::kExitDone || status == cli::kExitTimeout ? cli::kExitUsage : status;
}

// "Exit status: 0 done; 1 ...; 143 SIGTERM.": every status a run can end with.
std::string ExitStatusFooter() {
    std::string text = "Exit status:";
    // Lists every status from kExitDone up to but not including kExitStatusEnd. The first entry
    // follows a space and the rest follow "; ", so the footer reads "Exit status: 0 ...; 1 ...".
    for (int n = cli::kExitDone; n < cli::kExitStatusEnd; ++n)
        text += std::string(n == cli::kExitDone ? " " : "; ") + std::to_string(n) + " " +
                cli::ExitStatusMeaning(static_cast<cli::ExitStatus>(n));
    // Each stopping signal is listed at kExitSignalBase plus its signal number, after the run's
    // own statuses.
    for (const auto& [signal, meaning] : cli::kStoppingSignals)
        text += "; " + std::to_string(cli::kExitSignalBase + signal) + " " + meaning;
    return text + ".";
}

// What --port takes, in any case: the driver's port names, and "auto" (every port searched).
constexpr const char* kAutoPort = "auto";
std::vector<std::string> PortNames() {
    std::vector<std::string> names;
    // Driver port names 1 to V24_COM_PORTS, with "auto" last; --port checks against this list
    // ignoring case, and Run matches it again with strcasecmp.
    for (int n = 1; n <= V24_COM_PORTS; ++n) names.emplace_back(V24PortName(n));
    names.emplace_back(kAutoPort);
    return names;
}

// --simulate's model, in the spellings both programs take; passed on by its own name.
CLI::Validator SimulatedModel() {
    return CLI::Validator(
        [](std::string& model) {
            // An unknown spelling is refused with the accepted choices. A known one is rewritten
            // to ModelName's spelling, so later code sees a single spelling per model; the empty
            // string returned tells CLI11 the value is valid.
            const auto parsed = host::ParseSimulatedModel(model);
            if (!parsed) return std::string("takes ") + host::kSimulateChoices + ", not " + model;
            model = host::ModelName(*parsed);
            return std::string();
        },
        "");
}

// The options that come before the command; `port` gets the --port name as given.
// Port and model names are taken in any case.
void AddCommonOptions(CLI::App& app, cli::Options& opt, std::string& port, std::string& traceFile,
                      bool& noBackup) {
    app.add_option("--port", port,
                   std::string("Serial port ") + V24PortName(1) + " to " +
                       V24PortName(V24_COM_PORTS) +
                       " for this run (ZUN.INI stays); auto: "
                       "search every port that stands for a device")
        ->type_name("COMn|auto")
        ->check(CLI::IsMember(PortNames(), CLI::ignore_case));
    auto* deviceOpt =
        app.add_option("--device", opt.device, "Device path of the port, e.g. /dev/ttyUSB0")
            ->type_name("PATH");
    app.add_option("--simulate", opt.simulate, "Attach the built-in simulator of a ZUN-9 or ZUN-48")
        ->type_name("MODEL")
        ->transform(SimulatedModel())
        ->excludes(deviceOpt);
    app.add_flag("-y,--yes", opt.yes, "Answer every confirmation with OK");
    app.add_flag("-q,--quiet", opt.quiet, "Print only errors");
    app.add_flag("--no-backup", noBackup,
                 "Keep no backup of the received data (see the backups command)");
    app.add_option("--trace", traceFile,
                   "Record the traffic on the serial line in FILE, for a support request")
        ->type_name("FILE");
    // For testing only: runs the control tick every N ms instead of every 10 ms.
    app.add_option("--tick-ms", opt.tickMs)->type_name("N")->check(CLI::Range(0, 1000))->group("");
}

// ---- The commands, one function each ----

CLI::App* AddIdentify(CLI::App& app) {
    return app.add_subcommand("identify",
                              "Search the port and print the device, e.g. \"ZUN-48 on COM1\"");
}

CLI::App* AddGet(CLI::App& app, cli::Options& opt) {
    auto* get =
        app.add_subcommand("get", "Fetch data from the device and save them as a data file");
    // The words and their help come from the table of requests: "all, ... or instrument".
    std::vector<std::string> words;
    std::string help;
    // Only requests marked get become words for the positional argument, in table order.
    for (const auto& r : Procedures::kRequests)
        if (r.get) words.emplace_back(r.name);
    for (std::size_t i = 0; i < words.size(); ++i)
        help += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    get->add_option("what", opt.what, help)->required()->check(CLI::IsMember(words));
    get->add_option("-o,--output", opt.file, "The data file to write; - for standard output")
        ->type_name("FILE")
        ->required();
    return get;
}

CLI::App* AddWait(CLI::App& app, cli::Options& opt) {
    auto* wait = app.add_subcommand(
        "wait", "Wait for data the device sends on its own (no time-out) and save them (ZUN-48)");
    wait->add_option("-o,--output", opt.file, "The data file to write; - for standard output")
        ->type_name("FILE")
        ->required();
    return wait;
}

CLI::App* AddPut(CLI::App& app, cli::Options& opt) {
    auto* put = app.add_subcommand("put", "Open a data file and send it to the device");
    put->add_option("file", opt.file, "The data file to send")
        ->type_name("FILE")
        ->required()
        ->check(CLI::ExistingFile);
    return put;
}

CLI::App* AddFirmwareUpdate(CLI::App& app) {
    return app.add_subcommand(
        "firmware-update",
        "ZUN-48: send the firmware ZUN48.UPD, then the data ZUN48ALL.TXT, from the current "
        "directory");
}

CLI::App* AddPorts(CLI::App& app) {
    return app.add_subcommand(
        "ports",
        "List COM1 to COM8: the device each stands for and why, its adapter, and whether it can "
        "be opened now");
}

CLI::App* AddDataUpdate(CLI::App& app) {
    return app.add_subcommand("data-update",
                              "ZUN-48: send the data ZUN48ALL.TXT from the current directory; "
                              "ZUN-9: reset its firmware");
}

int Run(int argc, char** argv) {
    cli::Options opt;
    CLI::App app{
        "The ZUN tuning devices from the command line: identify the device, fetch its data into "
        "a data file, send a data file to it, update its firmware and data.",
        "novik-cli"};
    app.set_version_flag("--version", std::string("novik-cli ") + host::kVersion);
    // Exactly one command must be given; none or two is a parse error.
    app.require_subcommand(1, 1);
    // Options of the main program are also taken after the command, e.g. "get all -o x --port
    // COM2".
    app.fallthrough();
    app.footer(ExitStatusFooter());

    std::string port;
    std::string traceFile;
    bool noBackup = false;
    AddCommonOptions(app, opt, port, traceFile, noBackup);
    bool sharePort = false;
    app.add_flag("--share-port", sharePort,
                 "Use the port even while another program has it open (it may take a share of "
                 "what the device sends)");
    // Registers the session commands in this order, which is also their help order. The loop near
    // the end uses this table to turn the parsed subcommand into opt.command.
    const std::pair<CLI::App*, cli::Command> commands[] = {
        {AddIdentify(app), cli::Command::Identify},
        {AddGet(app, opt), cli::Command::Get},
        {AddWait(app, opt), cli::Command::Wait},
        {AddPut(app, opt), cli::Command::Put},
        {AddFirmwareUpdate(app), cli::Command::FirmwareUpdate},
        {AddDataUpdate(app), cli::Command::DataUpdate},
    };
    // The port list needs no device and no session.
    const CLI::App* ports = AddPorts(app);

    auto* backups = app.add_subcommand(
        "backups",
        "List the backups of received data, newest first: time, model, kind, lines, path");
    // 0 stands for "--diff not given", because the check accepts only 1 to CBackups::kKeep.
    int backupToCompare = 0;
    const CLI::Option* backupDiff =
        backups
            ->add_option(
                "--diff", backupToCompare,
                "Compare the Nth backup (1: the newest) with the one before it of the same "
                "model and kind, as diff does")
            ->type_name("N")
            ->check(CLI::Range(1, CBackups::kKeep));

    cli::DiffFiles diffFiles;
    const CLI::App* diff = cli::AddDiffCommand(app, diffFiles);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the error message. It returns 0 for --help and
        // --version.
        const int code = app.exit(e);
        // diff's own statuses, also for backups --diff: a usage error there is no "different".
        if (code != 0 && (diff->parsed() || backupDiff->count() > 0)) return cli::kDiffTrouble;
        // Any other parse error becomes kExitUsage, whatever code CLI11 chose.
        return code == 0 ? cli::kExitDone : cli::kExitUsage;
    }

    // ports, backups and diff return here, before any port setting is applied, so --port, --device
    // and --share-port have no effect on them.
    if (ports->parsed()) return cli::PrintPorts(stdout);
    if (backups->parsed())
        return backupToCompare > 0
                   ? cli::DiffBackups(CBackups::DefaultFolder(), backupToCompare, stdout, stderr)
                   : cli::ListBackups(opt.quiet);
    if (diff->parsed()) return cli::RunDiff(diffFiles, stdout, stderr);
    // The share setting is passed to the driver before the session opens the port.
    V24SetSharePort(sharePort ? 1 : 0);
    opt.backup = !noBackup;
    // A name matches at most one driver port, ignoring case. With "auto" or no --port, opt.port
    // keeps its default.
    for (int n = 1; n <= V24_COM_PORTS; ++n)
        if (strcasecmp(port.c_str(), V24PortName(n)) == 0) opt.port = n;
    opt.autoPort = strcasecmp(port.c_str(), kAutoPort) == 0;
    // auto searches the real ports, so it cannot be combined with a fixed device or a simulator;
    // the run ends with a usage status before any session starts.
    if (opt.autoPort && (!opt.device.empty() || !opt.simulate.empty())) {
        std::fputs(
            "novik-cli: --port auto searches the ports as they stand; --device and "
            "--simulate name one device\n",
            stderr);
        return cli::kExitUsage;
    }
    // Because ports, backups and diff have already returned and only one command is allowed, the
    // subcommand found here is the one given.
    for (const auto& [sub, command] : commands)
        if (sub->parsed()) opt.command = command;

    opt.trace = traceFile;
    return cli::RunSession(opt);
}

}  // namespace

int main(int argc, char** argv) {
    cli::HoldStandardDescriptors();
    cli::InstallSignalHandlers();
    // Every status from Run, parse errors included, passes through FinishStandardOutput, so a
    // failed write to standard output can still change it.
    return FinishStandardOutput(Run(argc, argv));
}
