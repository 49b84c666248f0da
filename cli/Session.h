// One run of novik-cli: the document and the view of the window program, driven by the commands a
// user would give, on the terminal host.
#pragma once

#include <csignal>
#include <string>

namespace cli {

// Exit statuses; scripts rely on them.
enum ExitStatus : int {
    kExitDone = 0,
    kExitUsage = 1,     // usage error, or a data or update file that cannot be read
    kExitNoDevice = 2,  // no tuning set found
    kExitLink = 3,      // a driver or link error; a transfer that failed
    kExitTimeout = 4,   // the reception ended by time-out (the data are still saved)
    kExitDeclined = 5,  // a confirmation was declined
    kExitNoMarker = 6,  // the data are saved, but without an end marker: put refuses them
    kExitStatusEnd,     // no status: one past the last, and stays last; --help lists those below
};

// What an exit status means, in the words of --help. Every status has its words: the function
// has no default, so a status added above without them is a build error (-Wswitch).
const char* ExitStatusMeaning(ExitStatus status);

// A run ended by a signal exits with 128 + its number, as a shell reports it: 129 for SIGHUP (a
// closed terminal), 130 for Ctrl+C (SIGINT), 143 for SIGTERM.
inline constexpr int kExitSignalBase = 128;
// The signals that can end a run, as --help names them.
struct StoppingSignal {
    int signal;
    const char* meaning;
};
inline constexpr StoppingSignal kStoppingSignals[] = {
    {SIGHUP, "SIGHUP, a closed terminal (while data go to the device, the procedure goes on)"},
    {SIGINT, "Ctrl+C"},
    {SIGTERM, "SIGTERM"},
};

enum class Command { Identify, Get, Wait, Put, FirmwareUpdate, DataUpdate };

struct Options {
    int port = 0;           // 1..8 for COM1..COM8 this run; 0: the port choice file decides
    bool autoPort = false;  // --port auto: every port that stands for a device is searched
    // One port of such a search: where no ZUN answers, the search's own list says so.
    bool onePortOfMany = false;
    std::string device;    // a device path for the port in use
    std::string simulate;  // "ZUN-9" or "ZUN-48": attach the built-in simulator
    bool yes = false;
    bool quiet = false;
    // Receptions that end with data are also kept in the backup folder.
    bool backup = true;
    int tickMs = -1;  // testing: the tick period in ms instead of 10
    Command command = Command::Identify;
    std::string what;   // get: all, temperaments, adjustment, instrument
    std::string file;   // get/wait: the file to write; put: the file to send
    std::string trace;  // --trace: the serial trace goes to this file
};

// Runs the command; returns the exit status.
int RunSession(const Options& options);

}  // namespace cli
