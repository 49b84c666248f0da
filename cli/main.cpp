// novik-cli: the procedures of the window program from the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "BackupList.h"
#include "Session.h"
#include "Signals.h"

#ifndef NOVIK_VERSION
#define NOVIK_VERSION "0"
#endif

namespace {

// A result that could not be written is no result: standard output is flushed and closed, and a
// failure turns a run that would have succeeded into exit status 1.
int FinishStandardOutput(int status) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = errno;
    // A closed standard output that nothing was written to is no failure.
    if (!failed && ::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
        failed = true;
        error = errno;
    }
    if (!failed) return status;
    std::fprintf(stderr, "novik-cli: standard output: %s\n",
                 error != 0 ? std::strerror(error) : "write error");
    return status == cli::kExitDone || status == cli::kExitTimeout ? cli::kExitUsage : status;
}

int Run(int argc, char** argv) {
    cli::Options opt;
    CLI::App app{
        "The ZUN tuning devices from the command line: identify the device, fetch its data into "
        "a data file, send a data file to it, update its firmware and data.",
        "novik-cli"};
    app.set_version_flag("--version", std::string("novik-cli ") + NOVIK_VERSION);
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.footer(
        "Exit status: 0 done; 1 usage error, or a data or update file that cannot be read; 2 no "
        "device found; 3 a driver or link error; 4 the reception ended by time-out (the data are "
        "still saved); 5 a confirmation declined; 130 Ctrl+C, 143 SIGTERM.");

    std::string port;
    // Port and model names are taken in any case.
    app.add_option("--port", port, "Serial port COM1 to COM8 for this run (ZUN.INI stays)")
        ->type_name("COMn")
        ->check(CLI::IsMember({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"},
                              CLI::ignore_case));
    auto* deviceOpt =
        app.add_option("--device", opt.device, "Device path of the port, e.g. /dev/ttyUSB0")
            ->type_name("PATH");
    app.add_option("--simulate", opt.simulate, "Attach the built-in simulator of a ZUN-9 or ZUN-48")
        ->type_name("MODEL")
        ->check(CLI::IsMember({"ZUN-9", "ZUN-48"}, CLI::ignore_case))
        ->excludes(deviceOpt);
    app.add_flag("-y,--yes", opt.yes, "Answer every confirmation with OK");
    app.add_flag("-q,--quiet", opt.quiet, "Print only errors");
    bool noBackup = false;
    app.add_flag("--no-backup", noBackup,
                 "Keep no backup of the received data (see the backups command)");
    // For testing only: runs the control tick every N ms instead of every 10 ms.
    app.add_option("--tick-ms", opt.tickMs)->type_name("N")->check(CLI::Range(0, 1000))->group("");

    auto* identify = app.add_subcommand(
        "identify", "Search the port and print the device, e.g. \"ZUN-48 on COM1\"");
    auto* get =
        app.add_subcommand("get", "Fetch data from the device and save them as a data file");
    get->add_option("what", opt.what, "all, temperaments, adjustment or instrument")
        ->required()
        ->check(CLI::IsMember({"all", "temperaments", "adjustment", "instrument"}));
    get->add_option("-o,--output", opt.file, "The data file to write; - for standard output")
        ->type_name("FILE")
        ->required();
    auto* wait = app.add_subcommand(
        "wait", "Wait for data the device sends on its own (no time-out) and save them (ZUN-48)");
    wait->add_option("-o,--output", opt.file, "The data file to write; - for standard output")
        ->type_name("FILE")
        ->required();
    auto* put = app.add_subcommand("put", "Open a data file and send it to the device");
    put->add_option("file", opt.file, "The data file to send")
        ->type_name("FILE")
        ->required()
        ->check(CLI::ExistingFile);
    auto* firmware = app.add_subcommand(
        "firmware-update",
        "ZUN-48: send the firmware ZUN48.UPD, then the data ZUN48ALL.TXT, from the current "
        "directory");
    auto* data =
        app.add_subcommand("data-update",
                           "ZUN-48: send the data ZUN48ALL.TXT from the current directory; ZUN-9: "
                           "reset its firmware");

    auto* backups = app.add_subcommand(
        "backups",
        "List the backups of received data, newest first: time, model, kind, lines, path");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? cli::kExitDone : cli::kExitUsage;
    }

    const auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    if (backups->parsed()) return cli::ListBackups(opt.quiet);
    opt.backup = !noBackup;
    if (!port.empty()) opt.port = port.back() - '0';
    opt.simulate = upper(opt.simulate);
    if (identify->parsed()) opt.command = cli::Command::Identify;
    if (get->parsed()) opt.command = cli::Command::Get;
    if (wait->parsed()) opt.command = cli::Command::Wait;
    if (put->parsed()) opt.command = cli::Command::Put;
    if (firmware->parsed()) opt.command = cli::Command::FirmwareUpdate;
    if (data->parsed()) opt.command = cli::Command::DataUpdate;

    return cli::RunSession(opt);
}

}  // namespace

int main(int argc, char** argv) {
    cli::InstallSignalHandlers();
    return FinishStandardOutput(Run(argc, argv));
}
