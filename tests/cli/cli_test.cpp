// novik-cli end to end: the real program against the simulator on a pseudo-terminal (or its own
// built-in one), in a fresh directory. Ticks run every 1 or 2 ms (--tick-ms, for testing), so a
// procedure takes a tenth of its time in the window; what waits for the device (the driver's
// one-second wait for a line that does not come) still takes its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli_program.h"
#include "zun_sim.h"

namespace {

using clitest::Input;
using clitest::Result;
using clitest::RunCli;
using clitest::TempDir;
using zunsim::Model;

// A small dump: the first line, some data, the end marker.
const std::vector<std::string> kDump = {
    "ZUN DATA V2.1",    "A4=440.00 EQUAL", "C 0.00 0.00 0.00", "C# -2.15 +0.40 -1.10",
    "D 0.80 0.00 0.25", "=STRETCH 3.5",    "TEMP 21.5 HUM 48", "THE END________",
};

std::string AsDataFile(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

std::unique_ptr<zunsim::Simulator> StartSim(Model model, const zunsim::Faults& faults = {}) {
    zunsim::Config c;
    c.model = model;
    c.paced = false;
    c.dumpLines = kDump;
    c.faults = faults;
    c.resetTime = zunsim::Millis(100);
    auto sim = std::make_unique<zunsim::Simulator>(c);
    sim->start();
    return sim;
}

// The arguments that attach the program to the simulator, with fast ticks.
std::vector<std::string> On(const zunsim::Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", sim.slavePath(), "--tick-ms", "1"});
    return args;
}

int Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
}

// What the device received after the last "DE" announcement.
std::string AfterLastDE(const zunsim::Record& rec) {
    const auto at = rec.bytes.rfind("DE\r\n");
    return at == std::string::npos ? std::string("<no DE>") : rec.bytes.substr(at + 4);
}

// ---- identify ----

TEST(CliIdentify, PrintsTheModelAndThePortInUse) {
    struct Row {
        const char* what;
        Model model;
        std::string zunIni;  // port choice file in the directory; empty: none
        std::vector<std::string> args;
        std::string out;
    };
    const Row rows[] = {
        {"small model, default port", Model::Zun9, "", {}, "ZUN-9 on COM1\n"},
        {"large model", Model::Zun48, "", {}, "ZUN-48 on COM1\n"},
        {"port choice file decides", Model::Zun9, "COM5", {}, "ZUN-9 on COM5\n"},
        {"--port overrides it for the run",
         Model::Zun9,
         "COM5",
         {"--port", "COM3"},
         "ZUN-9 on COM3\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        if (!row.zunIni.empty()) dir.Write("ZUN.INI", row.zunIni);
        auto sim = StartSim(row.model);
        auto args = On(*sim, row.args);
        args.push_back("identify");
        const Result r = RunCli(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out);
        // The port choice file is the window's; a run never writes it.
        EXPECT_EQ(dir.Exists("ZUN.INI") ? dir.Read("ZUN.INI") : "", row.zunIni);
    }
}

TEST(CliIdentify, FindsTheBuiltInSimulator) {
    TempDir dir;
    // Model and port names in any case.
    const Result r = RunCli(dir, {"--simulate", "zun-9", "--tick-ms", "1", "identify"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ZUN-9 on COM1\n");
}

// ---- get, put, wait ----

TEST(CliTransfer, GetAllThenPutGivesTheDeviceTheFileBackByteForByte) {
    TempDir dir;
    auto sim = StartSim(Model::Zun48);

    const Result got = RunCli(dir, On(*sim, {"get", "all", "-o", "f.txt"}));
    ASSERT_EQ(got.status, 0) << got.err;
    // The first line of a reception that begins with '=' would be stored with ';'; this one
    // does not, so the file holds the dump as the device sent it, in CR LF lines.
    const std::string file = dir.Read("f.txt");
    EXPECT_EQ(file, AsDataFile(kDump));
    EXPECT_NE(got.err.find("ZUN-Data are captured in working storage! \nNow you can save this "
                           "data to disc \nor you can save this data to ZUN !"),
              std::string::npos)
        << got.err;

    const Result put = RunCli(dir, On(*sim, {"put", "f.txt"}));
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.err.find("Data are stored to ZUN !"), std::string::npos) << put.err;
    // After "DE": the file's bytes, then the empty line that closes the data.
    ASSERT_TRUE(sim->waitUntil(
        [](const zunsim::Record& rec) {
            return !rec.receptions.empty() && rec.receptions.back().complete;
        },
        zunsim::Millis(20000)));
    EXPECT_EQ(AfterLastDE(sim->record()), file + "\r\n");
}

TEST(CliTransfer, EachRequestSendsItsCommand) {
    struct Row {
        const char* what;
        const char* command;
    };
    const Row rows[] = {
        {"all", "DA"}, {"temperaments", "DT"}, {"adjustment", "DD"}, {"instrument", "DS"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto sim = StartSim(Model::Zun9);
        const Result r = RunCli(dir, On(*sim, {"--quiet", "get", row.what, "-o", "out.txt"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");  // --quiet: nothing but errors
        EXPECT_EQ(dir.Read("out.txt"), AsDataFile(kDump));
        EXPECT_EQ(Count(sim->record().commands, row.command), 1);
    }
}

TEST(CliTransfer, WaitSavesWhatTheDeviceSendsOnItsOwn) {
    TempDir dir;
    auto sim = StartSim(Model::Zun48);
    clitest::Program p(dir, On(*sim, {"wait", "-o", "w.txt"}));
    // Once the program waits (its port purged), the user starts the transfer on the device.
    ASSERT_TRUE(p.WaitForErr("Waiting for ZUN Data !"));
    sim->sendSpontaneous(zunsim::Dump::All);
    const Result r = p.Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Read("w.txt"), AsDataFile(kDump));
}

TEST(CliTransfer, ProgressIsPlainLinesWithoutATerminal) {
    TempDir dir;
    auto sim = StartSim(Model::Zun9);
    dir.Write("f.txt", AsDataFile(kDump));
    const Result r = RunCli(dir, On(*sim, {"put", "f.txt"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Nine lines (the eight and the closing empty line), then the call that finds no more.
    EXPECT_NE(
        r.err.find(
            "ZUN-9 on COM1  transmitting data to ZUN !  Line: 10  [####################] 100%\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// ---- exit statuses ----

TEST(CliExit, UsageErrorsGive1) {
    const std::vector<std::vector<std::string>> rows = {
        {},                                                            // no command
        {"fetch"},                                                     // no such command
        {"get", "all"},                                                // no output file
        {"get", "everything", "-o", "x.txt"},                          // no such data
        {"put", "missing.txt"},                                        // no such file
        {"--port", "COM9", "identify"},                                // COM1 to COM8 only
        {"--simulate", "ZUN-9", "--device", "/dev/null", "identify"},  // one or the other
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(::testing::PrintToString(args));
        TempDir dir;
        const Result r = RunCli(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
}

TEST(CliExit, HelpAndVersionGive0) {
    TempDir dir;
    const Result help = RunCli(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"identify", "get", "wait", "put", "firmware-update", "data-update",
                             "--port", "--device", "--simulate", "--yes", "--quiet"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(help.out.find("--tick-ms"), std::string::npos);  // for testing only
    const Result version = RunCli(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("novik-cli ", 0), 0u) << version.out;
}

TEST(CliExit, DataFilesThatCannotBeSentGive1) {
    struct Row {
        const char* what;
        std::string content;
        const char* message;
    };
    const Row rows[] = {
        {"ends before the end marker", "A LINE\r\nANOTHER\r\n", "Unerwartetes Dateiformat."},
        {"empty", "", "no data to send"},
    };
    auto sim = StartSim(Model::Zun9);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.Write("bad.txt", row.content);
        const Result r = RunCli(dir, On(*sim, {"put", "bad.txt"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(Count(sim->record().commands, "DE"), 0);
}

TEST(CliExit, SilentDeviceGives2AfterTheFirstNoTuningSetMessage) {
    TempDir dir;
    zunsim::Faults silent;
    silent.silent = true;
    auto sim = StartSim(Model::Zun48, silent);
    // Quiet: the message that ends the run is an error, so it is shown all the same.
    const Result r = RunCli(dir, On(*sim, {"--quiet", "identify"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const auto first = r.err.find("!!! NO TUNING SET FOUND !!!");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("!!! NO TUNING SET FOUND !!!", first + 1), std::string::npos);
}

TEST(CliExit, PortThatCannotBeOpenedGives3) {
    TempDir dir;
    const Result r =
        RunCli(dir, {"--device", dir.PathOf("no-such-tty"), "--tick-ms", "1", "identify"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("no-such-tty"), std::string::npos) << r.err;
}

TEST(CliExit, ReceptionEndedByTimeoutGives4AndKeepsTheData) {
    TempDir dir;
    zunsim::Faults stop;
    stop.stopAfterLines = 3;
    auto sim = StartSim(Model::Zun9, stop);
    const Result r = RunCli(dir, On(*sim, {"get", "all", "-o", "part.txt"}));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("TimeOut !!! \n ZUN-Data are captured in working storage!"),
              std::string::npos)
        << r.err;
    // The lines that came; the last one without its line end.
    EXPECT_EQ(dir.Read("part.txt"), kDump[0] + "\r\n" + kDump[1] + "\r\n" + kDump[2]);
}

TEST(CliExit, DataSavedWithoutAnEndMarkerGive6WithANote) {
    // put refuses a file without the end marker line; get saves the data as they came all the
    // same, but says so and does not report success.
    std::vector<std::string> unmarked(kDump.begin(), kDump.end() - 1);
    zunsim::Faults eotInLine;
    eotInLine.eotInLine = 4;
    zunsim::Faults stop;
    stop.stopAfterLines = 3;
    struct Row {
        const char* what;
        std::vector<std::string> dump;
        zunsim::Faults faults;
        int status;
        bool note;
    };
    const Row rows[] = {
        {"EOT inside a line", kDump, eotInLine, 6, true},
        {"EOT after lines without the marker line", unmarked, {}, 6, true},
        {"time-out: its own status, and the note", kDump, stop, 4, true},
        {"complete", kDump, {}, 0, false},
    };
    const std::string note = "out.txt: saved without an \"END________\" line";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        zunsim::Config c;
        c.model = Model::Zun9;
        c.paced = false;
        c.dumpLines = row.dump;
        c.faults = row.faults;
        zunsim::Simulator sim(c);
        sim.start();
        const Result r = RunCli(dir, On(sim, {"get", "all", "-o", "out.txt"}));
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.err.find(note) != std::string::npos, row.note) << r.err;
        // Saved as they came: what preceded the EOT (after a time-out, the last line without
        // its line end), in CR LF lines.
        std::string sent = zunsim::dumpBytes(c, zunsim::Dump::All);
        sent = sent.substr(0, sent.find('\x04'));
        if (row.status == 4) sent.pop_back();
        std::string file;
        for (char ch : sent) file += ch == '\r' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(dir.Read("out.txt"), file);
    }
}

// ---- confirmations ----

TEST(CliConfirm, AskedOnTheTerminalOnlyYesGoesOn) {
    struct Row {
        const char* what;
        std::vector<std::string> flags;
        Input input;
        const char* typed;
        int status;
    };
    const Row rows[] = {
        {"--yes, no terminal", {"--yes"}, Input::None, "", 0},
        {"no terminal: declined", {}, Input::None, "", 5},
        {"y typed", {}, Input::Terminal, "y\n", 0},
        {"n typed", {}, Input::Terminal, "n\n", 5},
        {"Enter alone: the default is No", {}, Input::Terminal, "\n", 5},
    };
    const std::string question =
        " ZUN-48-L DATA UPDATE\n CAUTION:\n ALL DATA WILL BE DESTROYED !!!"
        "\n (time approx. 15 minutes)";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto sim = StartSim(Model::Zun9);
        auto args = On(*sim, row.flags);
        args.push_back("data-update");  // on the ZUN-9: the firmware reset, "DU"
        const Result r = RunCli(dir, args, row.input, row.typed);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(question), std::string::npos) << r.err;
        EXPECT_EQ(Count(sim->record().commands, "DU"), row.status == 0 ? 1 : 0);
        EXPECT_EQ(r.err.find("ZUN-9 Firmware Reset Ready") != std::string::npos, row.status == 0);
    }
}

// ---- updates ----

TEST(CliUpdate, RefusedBeforeTouchingTheDevice) {
    struct Row {
        const char* what;
        Model model;
        const char* command;
        std::vector<std::string> files;  // update files present
        const char* message;
    };
    const Row rows[] = {
        {"firmware without its data",
         Model::Zun48,
         "firmware-update",
         {"ZUN48.UPD"},
         "ZUN48ALL.TXT"},
        {"firmware without the image",
         Model::Zun48,
         "firmware-update",
         {"ZUN48ALL.TXT"},
         "ZUN48.UPD"},
        {"data update without data", Model::Zun48, "data-update", {"ZUN48.UPD"}, "ZUN48ALL.TXT"},
        {"no firmware update for the ZUN-9",
         Model::Zun9,
         "firmware-update",
         {"ZUN48.UPD", "ZUN48ALL.TXT"},
         "not available"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        for (const auto& f : row.files) dir.Write(f, "X\r");
        auto sim = StartSim(row.model);
        const Result r = RunCli(dir, On(*sim, {"--yes", row.command}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        const auto rec = sim->record();
        EXPECT_EQ(Count(rec.commands, "DU") + Count(rec.commands, "DE"), 0);
    }
}

TEST(CliUpdate, DataUpdateSendsTheUpdateData) {
    TempDir dir;
    const std::string data = "UPD 1\r\nUPD 2\r\nUPD 3\r\nUPD END________\r\n\r\n";
    dir.Write("ZUN48ALL.TXT", data);
    auto sim = StartSim(Model::Zun48);
    const Result r = RunCli(dir, On(*sim, {"--yes", "data-update"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ZUN-48 Data-Update Ready !"), std::string::npos) << r.err;
    ASSERT_TRUE(sim->waitUntil(
        [](const zunsim::Record& rec) {
            return !rec.receptions.empty() && rec.receptions.back().complete;
        },
        zunsim::Millis(20000)));
    EXPECT_EQ(AfterLastDE(sim->record()), data);
}

// The whole firmware update, with 2 ms ticks: the image, the 7000-tick wait for the device's
// start-up (14 s here), then the update data. The simulated device ends the image after 4 s of
// silence (more than the 700-tick pause after the image's first line) and starts up in 0.5 s.
TEST(CliUpdate, FirmwareUpdateSendsImageThenData) {
    TempDir dir;
    dir.Write("ZUN48.UPD",
              "S00F000068656C6C6F\r\nS1130000285F245F2212226A000424290008237C2A\r\n"
              "S9030000FC\r\n");
    const std::string data = "UPD A\r\nUPD B\r\nEND________\r\n\r\n";
    dir.Write("ZUN48ALL.TXT", data);
    zunsim::Config c;
    c.model = Model::Zun48;
    c.paced = false;
    c.lineSilence = zunsim::Millis(8000);
    c.initTime = zunsim::Millis(500);
    zunsim::Simulator sim(c);
    sim.start();
    // Ticks of 5 ms: the reset that follows the last line purges the port a few ticks later,
    // which on a pseudo-terminal can take back a line the device has not read yet; give it time.
    const Result r =
        RunCli(dir, {"--device", sim.slavePath(), "--tick-ms", "5", "--yes", "firmware-update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("!!! CAUTION !!!          TUNING-SET GOES DEFECTIVE\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("ZUN-48 Data-Update Ready !"), std::string::npos) << r.err;
    ASSERT_TRUE(sim.waitUntil(
        [](const zunsim::Record& rec) {
            return !rec.receptions.empty() && rec.receptions.back().complete;
        },
        zunsim::Millis(20000)));
    const auto rec = sim.record();
    EXPECT_EQ(rec.image, (std::vector<std::string>{"S00F000068656C6C6F",
                                                   "S1130000285F245F2212226A000424290008237C2A",
                                                   "S9030000FC"}));
    EXPECT_EQ(AfterLastDE(rec), data);
}

}  // namespace
