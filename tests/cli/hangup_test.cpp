// novik-cli when its terminal closes (a terminal window closed, an SSH session ended): its side
// of the terminal hangs up and it gets SIGHUP. While data go to the device, that is no stop: the
// procedure goes on to its end, the port is closed with its settings restored, and the exit
// status tells how the procedure ended. Anywhere else the run stops as on SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Texts.h"
#include "cli_program.h"
#include "zun_sim.h"

namespace {

using clitest::AsDataFile;
using clitest::kDump;
using clitest::On;
using clitest::Result;
using clitest::SameSettings;
using clitest::SlaveSettings;
using clitest::TempDir;
using clitest::TerminalProgram;
using zunsim::Millis;
using zunsim::Model;
using zunsim::Record;

// `n` lines ending with the end marker line and the empty line after it.
std::string Lines(const std::string& prefix, int n) {
    std::string data;
    for (int i = 1; i < n; ++i) data += prefix + std::to_string(i) + "\r\n";
    return data + prefix + "END________\r\n\r\n";
}

bool LastReceptionComplete(const Record& rec) {
    return !rec.receptions.empty() && rec.receptions.back().complete;
}

TEST(CliHangUp, AWritingProcedureGoesOnToItsEndAndRestoresThePort) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        bool firmware;
        std::string_view shownBefore;  // what the terminal shows before the test closes it
        // The device holds the program's output back from here until the terminal has closed,
        // so that the hang-up comes in the middle of the sending.
        std::function<bool(const Record&)> holdWhen;
    };
    const auto sendingDE = [](const Record& rec) {
        return !rec.receptions.empty() && rec.receptions.back().lines.size() >= 5;
    };
    const Row rows[] = {
        {"put", {"put", "data.txt"}, false, "transmitting data to ZUN !", sendingDE},
        {"data update", {"--yes", "data-update"}, false, "transmitting data to ZUN !", sendingDE},
        {"firmware update, during the image",
         {"--yes", "firmware-update"},
         true,
         "TUNING-SET GOES DEFECTIVE",
         [](const Record& rec) { return rec.image.size() >= 5; }},
        {"firmware update, during the wait for the device's start-up",
         {"--yes", "firmware-update"},
         true,
         texts::kLargeInit,
         nullptr},
    };
    const std::string data = Lines("D ", 100);
    const std::string image = Lines("S1", 100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.Write("data.txt", data.substr(0, data.size() - 2));  // a data file: no empty line
        dir.Write("ZUN48.UPD", image.substr(0, image.size() - 2));
        dir.Write("ZUN48ALL.TXT", data);
        zunsim::Config c;
        c.model = Model::Zun48;
        c.paced = false;
        // The image ends when the program has sent nothing for a while: longer than its pause
        // after the image's first line (700 ticks, 0.7 s here).
        c.lineSilence = Millis(4000);
        c.initTime = Millis(500);
        zunsim::Simulator sim(c);
        sim.start();
        const termios before = SlaveSettings(sim);

        std::vector<std::string> args = {"--device", sim.slavePath(), "--tick-ms", "1"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        TerminalProgram run(dir, args);
        if (row.holdWhen) {
            ASSERT_TRUE(sim.waitUntil(row.holdWhen, Millis(30000)));
            sim.hold();
            ASSERT_TRUE(
                sim.waitUntil([](const Record& rec) { return rec.programHeld; }, Millis(10000)));
        }
        ASSERT_TRUE(run.WaitFor(row.shownBefore));
        run.CloseTerminal();
        if (row.holdWhen) sim.releaseHold();
        const Result r = run.Finish();

        EXPECT_FALSE(r.killed) << "ended by signal " << r.status - 128;
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(sim.waitUntil(LastReceptionComplete, Millis(20000)));
        const Record rec = sim.record();
        // The 100 lines and the empty line after them.
        EXPECT_EQ(rec.receptions.back().lines.size(), 101u);
        if (row.firmware) {
            EXPECT_EQ(rec.image.size(), 100u);
        }
        EXPECT_TRUE(SameSettings(SlaveSettings(sim), before));
    }
}

TEST(CliHangUp, TheSearchAQuestionOrAReceptionStopsAsOnSIGTERM) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        bool silent;                   // a device that never answers: the search goes on
        std::string_view shownBefore;  // what the terminal shows before SIGHUP comes
        bool closeTerminal;            // the terminal closes; else SIGHUP alone, and the terminal
                                       // shows the run's last line
        const char* last;
    };
    const Row rows[] = {
        {"the search", {"identify"}, true, texts::kSearchingSmall, true, nullptr},
        {"a reception", {"wait", "-o", "w.txt"}, false, texts::kWaitingForData, true, nullptr},
        {"the question before an update",
         {"data-update"},
         false,
         "OK? [y/N] ",
         false,
         "novik-cli: data-update: interrupted by SIGHUP; nothing sent"},
        {"a reception, the terminal still there",
         {"wait", "-o", "w.txt"},
         false,
         texts::kWaitingForData,
         false,
         "novik-cli: wait: interrupted by SIGHUP; no file written"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.Write("ZUN48ALL.TXT", AsDataFile(kDump) + "\r\n");
        zunsim::Config c;
        c.model = Model::Zun48;
        c.dumpLines = kDump;
        c.faults.silent = row.silent;
        auto sim = clitest::StartDevice(c);
        const termios before = SlaveSettings(*sim);
        TerminalProgram p(dir, On(*sim, row.args));
        ASSERT_TRUE(p.WaitFor(row.shownBefore));
        if (row.closeTerminal)
            p.CloseTerminal();
        else
            p.Signal(SIGHUP);
        const Result r = p.Finish();
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 128 + SIGHUP);
        if (row.last) {
            const auto screen = clitest::Screen(r.out);
            ASSERT_FALSE(screen.empty());
            EXPECT_EQ(screen.back(), row.last) << r.out;
        }
        EXPECT_FALSE(dir.Exists("w.txt"));
        const Record rec = sim->record();
        EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "DE"), 0);
        EXPECT_TRUE(SameSettings(SlaveSettings(*sim), before));
    }
}

}  // namespace
