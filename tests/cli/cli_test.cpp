// novik-cli end to end: the real program against the simulator on a pseudo-terminal (or its own
// built-in one), in a fresh directory. Ticks run every 1 or 2 ms (--tick-ms, for testing), so a
// procedure takes a tenth of its time in the window; what waits for the device (the driver's
// one-second wait for a line that does not come) still takes its time.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceHold.h"
#include "Session.h"
#include "Texts.h"
#include "cli_program.h"
#include "v24.h"
#include "zun_sim.h"

namespace {

using clitest::AsDataFile;
using clitest::Input;
using clitest::kDump;
using clitest::On;
using clitest::Result;
using clitest::RunCli;
using clitest::Sink;
using clitest::TempDir;
using zunsim::Model;

std::unique_ptr<zunsim::Simulator> StartSim(Model model, const zunsim::Faults& faults = {}) {
    zunsim::Config c;
    c.model = model;
    c.dumpLines = kDump;
    c.faults = faults;
    c.resetTime = zunsim::Millis(100);
    return clitest::StartDevice(c);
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

// The window program's short spellings are taken too; anything else is a usage error (1).
TEST(CliIdentify, TakesEveryModelSpellingOfTheWindowProgram) {
    const struct {
        const char* model;
        int status;
        const char* out;
    } cases[] = {
        {"48", 0, "ZUN-48 on COM1\n"},
        {"zun9", 0, "ZUN-9 on COM1\n"},
        {"ZUN-47", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        TempDir dir;
        const Result r = RunCli(dir, {"--simulate", c.model, "--tick-ms", "1", "identify"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(CliIdentify, TraceRecordsTheQueryAndTheAnswer) {
    TempDir dir;
    auto sim = StartSim(Model::Zun9);
    const Result r = RunCli(dir, On(*sim, {"--trace", dir.PathOf("trace.txt"), "identify"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ZUN-9 on COM1\n");
    // The lines in this order: the port opened, the query sent, its answer, the port closed.
    const std::string trace = dir.Read("trace.txt");
    size_t at = 0;
    for (const std::string& text :
         {"COM1 open " + sim->slavePath(), std::string("COM1 tx 2 \"FX\""),
          std::string("COM1 tx 1 \"\\r\""), std::string("COM1 tx 1 \"\\n\""),
          std::string("COM1 rx "), std::string(" \"Q9 "), std::string("COM1 close\n"),
          std::string("# trace stopped\n")}) {
        const size_t found = trace.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << text << "\n"
                                            << trace;
        at = found + text.size();
    }

    // A trace file that cannot be written is a usage error, said before the device is asked.
    const Result bad = RunCli(dir, On(*sim, {"--trace", dir.PathOf("none/trace.txt"), "identify"}));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("novik-cli: --trace " + dir.PathOf("none/trace.txt") +
                           ": No such file or directory"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.out, "");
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
    EXPECT_NE(got.err.find(texts::kCaptured), std::string::npos) << got.err;

    const Result put = RunCli(dir, On(*sim, {"put", "f.txt"}));
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.err.find(texts::kStored), std::string::npos) << put.err;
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
    ASSERT_TRUE(p.WaitForErr(texts::kWaitingForData));
    sim->sendSpontaneous(zunsim::Dump::All);
    const Result r = p.Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Read("w.txt"), AsDataFile(kDump));
}

TEST(CliTransfer, WaitEndsWhenTheDeviceIsUnplugged) {
    TempDir dir;
    auto sim = StartSim(Model::Zun48);
    clitest::Program p(dir, On(*sim, {"wait", "-o", "w.txt"}));
    ASSERT_TRUE(p.WaitForErr(texts::kWaitingForData));
    sim->hangUp();  // the adapter is pulled out while the program waits without a time-out
    const Result r = p.Finish();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(texts::kNoDevice), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("novik-cli: the ZUN on COM1 (" + sim->slavePath() + ") is gone (unplugged?)"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.Exists("w.txt"));
}

// The device goes away while the run searches for it. The window would wait for it to be
// plugged in again; a run ends, with the window's line about it, its own line naming the device,
// and exit status 3.
TEST(CliTransfer, ASearchWhoseDeviceGoesAwayEndsWith3) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "with progress");
        TempDir dir;
        zunsim::Faults silent;
        silent.silent = true;
        auto sim = StartSim(Model::Zun48, silent);
        std::vector<std::string> args = {"identify"};
        if (quiet) args.insert(args.begin(), "--quiet");
        clitest::Program p(dir, On(*sim, args));
        // The search has opened the port and asked: the adapter is pulled out. A silent device
        // is given up only after four unanswered queries, each waited for a second.
        ASSERT_TRUE(sim->waitForCommands(1, zunsim::Millis(20000)));
        sim->hangUp();
        const Result r = p.Finish();
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(clitest::Occurrences(r.err, "ZUN on COM1 is gone, please plug it in again !\n"),
                  1)
            << r.err;
        EXPECT_TRUE(r.err.ends_with("novik-cli: the ZUN on COM1 (" + sim->slavePath() +
                                    ") is gone (unplugged?)\n"))
            << r.err;
        EXPECT_EQ(r.err.find(texts::kNoDevice), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The device goes away during a fetch: the reception ends as by its time-out, what came is
// saved, and the run says that the device is gone.
TEST(CliTransfer, AFetchWhoseDeviceGoesAwaySavesWhatCameAndSaysSo) {
    TempDir dir;
    zunsim::Faults hang;
    hang.hangUpAfterLines = 3;
    auto sim = StartSim(Model::Zun9, hang);
    const Result r = RunCli(dir, On(*sim, {"get", "all", "-o", "f.txt"}));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("TimeOut !!! \n ZUN-Data are captured in working storage!"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(clitest::Occurrences(r.err, "ZUN on COM1 is gone, please plug it in again !\n"), 1)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("novik-cli: the ZUN on COM1 (" + sim->slavePath() +
                                ") is gone (unplugged?)\n"))
        << r.err;
    EXPECT_EQ(dir.Read("f.txt"), kDump[0] + "\r\n" + kDump[1] + "\r\n" + kDump[2]);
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
    const std::string kPastTheLastPort = "COM" + std::to_string(V24_COM_PORTS + 1);
    const std::vector<std::vector<std::string>> rows = {
        {},                                                            // no command
        {"fetch"},                                                     // no such command
        {"get", "all"},                                                // no output file
        {"get", "everything", "-o", "x.txt"},                          // no such data
        {"put", "missing.txt"},                                        // no such file
        {"--port", kPastTheLastPort, "identify"},                      // not in the table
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
                             "ports", "--port", "--device", "--simulate", "--yes", "--quiet"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(help.out.find("--tick-ms"), std::string::npos);  // for testing only
    const Result version = RunCli(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("novik-cli ", 0), 0u) << version.out;
}

// Every status a run can end with is in the help, with its words: "; 6 the data are saved, ...".
TEST(CliExit, HelpNamesEveryExitStatus) {
    TempDir dir;
    const Result help = RunCli(dir, {"--help"});
    ASSERT_EQ(help.status, 0);
    const auto at = help.out.find("Exit status: ");
    ASSERT_NE(at, std::string::npos) << help.out;
    const std::string footer = help.out.substr(at);
    std::vector<int> statuses;
    for (int n = cli::kExitDone; n < cli::kExitStatusEnd; ++n) statuses.push_back(n);
    for (const auto& stop : cli::kStoppingSignals)
        statuses.push_back(cli::kExitSignalBase + stop.signal);
    for (const int status : statuses) {
        const std::string n = std::to_string(status);
        EXPECT_TRUE(footer.find(": " + n + " ") != std::string::npos ||
                    footer.find("; " + n + " ") != std::string::npos)
            << "exit status " << n << " missing from: " << footer;
    }
}

TEST(CliExit, DataFilesThatCannotBeSentGive1) {
    struct Row {
        const char* what;
        std::string content;
        std::string_view message;
    };
    const Row rows[] = {
        {"ends before the end marker", "A LINE\r\nANOTHER\r\n", texts::kUnexpectedFormat},
        {"empty", "", "no data to send"},
        {"a line longer than the sender takes",
         "A LINE\r\n" + std::string(200, 'X') + "\r\nEND________\r\n",
         "Line 2 of bad.txt longer than 199 characters !"},
    };
    auto sim = StartSim(Model::Zun9);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.Write("bad.txt", row.content);
        const Result r = RunCli(dir, On(*sim, {"put", "bad.txt"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        // The message names the file.
        EXPECT_NE(r.err.find("bad.txt"), std::string::npos) << r.err;
    }
    // The file is checked before the device is searched: the device heard nothing at all.
    EXPECT_EQ(sim->record().bytes, "");
}

// A line that sends back whatever the program sends (a loopback plug, a modem): the test holds
// the master side of a pseudo-terminal and echoes every byte until it is destroyed.
class EchoingLine {
  public:
    EchoingLine() {
        int slave = -1;
        clitest::Check(::openpty(&m_master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
        char name[64] = {};
        clitest::Check(::ptsname_r(m_master, name, sizeof name) == 0, "ptsname_r");
        m_path = name;
        ::close(slave);
        clitest::Check(::pipe2(m_stop, O_CLOEXEC) == 0, "pipe2");
        m_thread = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
                if (fds[1].revents != 0) return;
                char buf[256];
                const ssize_t n = ::read(m_master, buf, sizeof buf);
                // EIO while nobody has the line open: wait for the next opener.
                if (n <= 0) {
                    pollfd stop{m_stop[0], POLLIN, 0};
                    if (::poll(&stop, 1, 10) > 0) return;
                    continue;
                }
                [[maybe_unused]] const ssize_t w = ::write(m_master, buf, static_cast<size_t>(n));
            }
        });
    }
    ~EchoingLine() {
        ::close(m_stop[1]);
        m_thread.join();
        ::close(m_stop[0]);
        ::close(m_master);
    }
    EchoingLine(const EchoingLine&) = delete;
    EchoingLine& operator=(const EchoingLine&) = delete;
    const std::string& Path() const { return m_path; }

  private:
    int m_master = -1;
    int m_stop[2] = {-1, -1};
    std::string m_path;
    std::thread m_thread;
};

// An echoing line is no device: the run ends as with a silent one, and says why on standard
// error, as the window's status bar does.
TEST(CliExit, AnEchoingLineGives2AndSaysWhy) {
    TempDir dir;
    EchoingLine line;
    const Result r = RunCli(dir, {"--device", line.Path(), "--tick-ms", "1", "identify"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(clitest::Occurrences(r.err, texts::kNoDevice), 1) << r.err;
    EXPECT_NE(r.err.find(std::string(texts::kEchoNote) + "\n"), std::string::npos) << r.err;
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
    const auto first = r.err.find(texts::kNoDevice);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(texts::kNoDevice, first + 1), std::string::npos);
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

TEST(CliExit, DeviceThatStopsTakingDataGives3) {
    // The device holds the program's output back for good after two lines: the sending gives up
    // with its message after 60 s of ticks, and the data did not reach the device.
    TempDir dir;
    auto sim = StartSim(Model::Zun9, testsupport::HoldOutputAfter(2));
    // Long enough that the hold comes before the end however late the device says it: the
    // program sends a line per tick in real time, and a busy machine can delay the device's XOFF.
    std::vector<std::string> lines;
    for (int i = 1; i <= 400; ++i) lines.push_back("C " + std::to_string(i) + " 0.00");
    lines.push_back("THE END________");
    dir.Write("f.txt", AsDataFile(lines));
    const Result r = RunCli(dir, On(*sim, {"put", "f.txt"}));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(texts::kStoppedTaking), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(texts::kStored), std::string::npos) << r.err;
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
    const std::string question(texts::kDataUpdateQuestion);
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
        EXPECT_EQ(r.err.find(texts::kSmallResetReady) != std::string::npos, row.status == 0);
    }
}

// ---- updates ----

// The update files are judged as the window judges them, and a refusal is told in the program's
// own words, before the device is touched.
TEST(CliUpdate, RefusedBeforeTouchingTheDevice) {
    const std::string good = "X\r";
    std::string tooLarge(400001, 'A');
    for (size_t i = 60; i < tooLarge.size(); i += 61) tooLarge[i] = '\r';
    struct Row {
        const char* what;
        Model model;
        const char* command;
        std::vector<std::pair<std::string, std::string>> files;  // update files present
        const char* message;
    };
    const Row rows[] = {
        {"firmware without its data",
         Model::Zun48,
         "firmware-update",
         {{"ZUN48.UPD", good}},
         "Missing ZUN48ALL.TXT !"},
        {"firmware without the image",
         Model::Zun48,
         "firmware-update",
         {{"ZUN48ALL.TXT", good}},
         "Missing ZUN48.UPD !"},
        // Formerly found only after the firmware had gone out.
        {"firmware with update data too large",
         Model::Zun48,
         "firmware-update",
         {{"ZUN48.UPD", good}, {"ZUN48ALL.TXT", tooLarge}},
         "ZUN48ALL.TXT too large !"},
        {"firmware with an update data line too long",
         Model::Zun48,
         "firmware-update",
         {{"ZUN48.UPD", good}, {"ZUN48ALL.TXT", "X\n" + std::string(200, 'Y') + "\n"}},
         "Line 2 of ZUN48ALL.TXT longer than 199 characters !"},
        {"data update without data",
         Model::Zun48,
         "data-update",
         {{"ZUN48.UPD", good}},
         "Missing ZUN48ALL.TXT !"},
        {"data update with empty data",
         Model::Zun48,
         "data-update",
         {{"ZUN48ALL.TXT", ""}},
         "No CR-ended line in ZUN48ALL.TXT !"},
        {"no firmware update for the ZUN-9",
         Model::Zun9,
         "firmware-update",
         {{"ZUN48.UPD", good}, {"ZUN48ALL.TXT", good}},
         "not available"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        for (const auto& [name, bytes] : row.files) dir.Write(name, bytes);
        auto sim = StartSim(row.model);
        const Result r = RunCli(dir, On(*sim, {"--yes", row.command}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        if (row.model == Model::Zun48) {
            EXPECT_EQ(r.err.find("novik-cli: ZUN48"), std::string::npos)
                << "no sentence of its own: " << r.err;
        }
        const auto rec = sim->record();
        EXPECT_EQ(Count(rec.commands, "DU") + Count(rec.commands, "DE"), 0);
    }
}

TEST(CliUpdate, AnUpdateFileThatIsThereButNoFileSaysSo) {
    // Formerly "Missing ZUN48.UPD !" for a folder of that name.
    TempDir dir;
    std::filesystem::create_directory(dir.PathOf("ZUN48.UPD"));
    dir.Write("ZUN48ALL.TXT", "X\r");
    auto sim = StartSim(Model::Zun48);
    const Result r = RunCli(dir, On(*sim, {"--yes", "firmware-update"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ZUN48.UPD is no regular file !"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Missing"), std::string::npos) << r.err;
    EXPECT_EQ(Count(sim->record().commands, "DU"), 0);
}

TEST(CliUpdate, DataUpdateSendsTheUpdateData) {
    TempDir dir;
    const std::string data = "UPD 1\r\nUPD 2\r\nUPD 3\r\nUPD END________\r\n\r\n";
    dir.Write("ZUN48ALL.TXT", data);
    auto sim = StartSim(Model::Zun48);
    const Result r = RunCli(dir, On(*sim, {"--yes", "data-update"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(texts::kLargeUpdateReady), std::string::npos) << r.err;
    ASSERT_TRUE(sim->waitUntil(
        [](const zunsim::Record& rec) {
            return !rec.receptions.empty() && rec.receptions.back().complete;
        },
        zunsim::Millis(20000)));
    EXPECT_EQ(AfterLastDE(sim->record()), data);
}

// The whole firmware update, with 2 ms ticks: the image, the 7000-tick wait for the device's
// start-up (14 s here), then the update data. The simulated device ends the image after 6 s of
// silence (more than the 700-tick pause after the image's first line) and starts up in 0.5 s.
// The reset after the last line purges the port at once; the device still gets that line.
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
    c.lineSilence = zunsim::Millis(6000);
    c.initTime = zunsim::Millis(500);
    zunsim::Simulator sim(c);
    sim.start();
    const Result r =
        RunCli(dir, {"--device", sim.slavePath(), "--tick-ms", "2", "--yes", "firmware-update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(texts::kCaution) + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(texts::kLargeUpdateReady), std::string::npos) << r.err;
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

// ---- output ----

TEST(CliOutput, AClosedStandardErrorStopsNoProcedure) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"a fetch", {"get", "all", "-o", "f.txt"}},
        {"a data update", {"--yes", "data-update"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.Write("ZUN48ALL.TXT", AsDataFile(kDump) + "\r\n");
        auto sim = StartSim(Model::Zun48);
        // As "novik-cli ... 2>&1 | head -n 3" once head has ended.
        clitest::Program p(dir, On(*sim, row.args), Input::None, "", Sink::Collected,
                           Sink::ClosedPipe);
        const Result r = p.Finish();
        EXPECT_FALSE(r.killed) << "ended by signal " << r.status - 128;
        EXPECT_EQ(r.status, 0);
        if (row.args[0] == "get") {
            EXPECT_EQ(dir.Read("f.txt"), AsDataFile(kDump));
        } else {
            EXPECT_TRUE(sim->waitUntil(
                [](const zunsim::Record& rec) {
                    return !rec.receptions.empty() && rec.receptions.back().complete;
                },
                zunsim::Millis(20000)));
        }
    }
}

TEST(CliOutput, AResultThatCannotBeWrittenGives1) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        Sink out;
        const char* reason;
    };
    const Row rows[] = {
        {"identify into a full disk", {"identify"}, Sink::Full, "No space left on device"},
        {"identify into a closed pipe", {"identify"}, Sink::ClosedPipe, "Broken pipe"},
        {"data into a full disk", {"get", "all", "-o", "-"}, Sink::Full, "No space left on device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto sim = StartSim(Model::Zun9);
        clitest::Program p(dir, On(*sim, row.args), Input::None, "", row.out);
        const Result r = p.Finish();
        EXPECT_FALSE(r.killed) << "ended by signal " << r.status - 128;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("novik-cli: standard output: ") + row.reason),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(dir.Exists("-"));
    }
}

TEST(CliOutput, DashWritesTheDataToStandardOutputAndMessagesToStandardError) {
    TempDir dir;
    auto sim = StartSim(Model::Zun48);
    const Result r = RunCli(dir, On(*sim, {"get", "all", "-o", "-"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, AsDataFile(kDump));
    EXPECT_FALSE(dir.Exists("-"));
    EXPECT_NE(r.err.find("ZUN-Data are captured in working storage!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("novik-cli: 8 lines written to standard output\n"), std::string::npos)
        << r.err;
}

TEST(CliOutput, AFetchEndsWithTheFileItWroteAndItsLineCount) {
    struct Row {
        const char* what;
        int stopAfterLines;
        int status;
        const char* last;
    };
    const Row rows[] = {
        {"whole dump", 0, 0, "novik-cli: 8 lines written to f.txt\n"},
        // Two whole lines and one without its line end; no end marker, which is said last.
        {"cut short by time-out", 3, 4,
         "novik-cli: 3 lines written to f.txt\nnovik-cli: f.txt: saved without an \"END________\" "
         "line: it cannot be sent back with put as it stands\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        zunsim::Faults faults;
        faults.stopAfterLines = row.stopAfterLines;
        auto sim = StartSim(Model::Zun9, faults);
        const Result r = RunCli(dir, On(*sim, {"get", "all", "-o", "f.txt"}));
        EXPECT_EQ(r.status, row.status) << r.err;
        ASSERT_TRUE(r.err.ends_with(row.last)) << r.err;
    }
}

TEST(CliOutput, AFileThatCannotBeWrittenIsRefusedBeforeTheDeviceIsAsked) {
    struct Row {
        const char* what;
        std::string output;  // relative to the run's directory
        const char* reason;
    };
    std::vector<Row> rows = {
        {"folder missing", "no-such-folder/f.txt", "No such file or directory"},
        {"a folder in its place", "folder", "Is a directory"},
    };
    // Root writes into any folder.
    if (::geteuid() != 0)
        rows.push_back({"folder not writable", "locked/f.txt", "Permission denied"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::filesystem::create_directory(dir.PathOf("folder"));
        dir.Write("folder/keep.txt", "kept");
        std::filesystem::create_directory(dir.PathOf("locked"));
        std::filesystem::permissions(dir.PathOf("locked"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_exec);
        auto sim = StartSim(Model::Zun9);
        const Result r = RunCli(dir, On(*sim, {"get", "all", "-o", row.output}));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write " + row.output + ": " + row.reason), std::string::npos)
            << r.err;
        // Nothing was asked of the device, and what stood there is untouched.
        EXPECT_EQ(sim->record().bytes, "");
        EXPECT_EQ(dir.Read("folder/keep.txt"), "kept");
        std::filesystem::permissions(dir.PathOf("locked"), std::filesystem::perms::owner_all);
    }
}

// ---- interrupts ----

using clitest::SlaveSettings;

// A dump of `n` lines with its end marker.
std::vector<std::string> LongDump(int n) {
    std::vector<std::string> lines{"ZUN DATA V2.1"};
    for (int i = 1; i < n - 1; ++i) lines.push_back("LINE " + std::to_string(i));
    lines.push_back("THE END________");
    return lines;
}

TEST(CliInterrupt, AReceptionStopsAtOnceClosesThePortAndWritesNoFile) {
    const int signals[] = {SIGINT, SIGTERM};
    for (const int signal : signals) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        TempDir dir;
        zunsim::Config c;
        c.model = Model::Zun48;
        c.paced = false;
        c.dumpLines = LongDump(40);
        // The device stops after 25 lines; a wait for data has no time-out, so the reception
        // stays open until the interrupt.
        c.faults.stopAfterLines = 25;
        zunsim::Simulator sim(c);
        sim.start();
        const termios before = SlaveSettings(sim);

        clitest::Program p(dir,
                           {"--device", sim.slavePath(), "--tick-ms", "1", "wait", "-o", "w.txt"});
        ASSERT_TRUE(p.WaitForErr(texts::kWaitingForData));
        sim.sendSpontaneous(zunsim::Dump::All);
        ASSERT_TRUE(p.WaitForErr("Line: 22"));
        p.Signal(signal);
        const Result r = p.Finish();

        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_TRUE(r.err.ends_with(std::string("novik-cli: wait: interrupted by ") +
                                    (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                    "; no file written\n"))
            << r.err;
        EXPECT_FALSE(dir.Exists("w.txt"));
        // The port was closed as it should be: its settings are those it had before the run.
        const termios after = SlaveSettings(sim);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
    }
}

// Update data of `n` lines with the end marker and the closing empty line.
std::string UpdateData(int n) {
    std::string data;
    for (int i = 1; i < n; ++i) data += "UPD " + std::to_string(i) + "\r\n";
    return data + "UPD END________\r\n\r\n";
}

// The lines the device has taken in its last reception.
std::size_t ReceivedLines(const zunsim::Simulator& sim) {
    const auto rec = sim.record();
    return rec.receptions.empty() ? 0 : rec.receptions.back().lines.size();
}

TEST(CliInterrupt, ASendingGoesOnAfterTheCautionAndStopsOnASecondInterrupt) {
    const int signals[] = {SIGINT, SIGTERM};
    for (const int signal : signals) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        TempDir dir;
        dir.Write("ZUN48ALL.TXT", UpdateData(3000));
        auto sim = StartSim(Model::Zun48);
        clitest::Program p(dir, On(*sim, {"--yes", "data-update"}));
        ASSERT_TRUE(p.WaitForErr("transmitting data to ZUN !"));

        p.Signal(signal);
        ASSERT_TRUE(p.WaitForErr("IF YOU INTERRUPT THIS PROCEDURE")) << "ended at once";
        // The sending goes on.
        const std::size_t atCaution = ReceivedLines(*sim);
        ASSERT_TRUE(sim->waitUntil(
            [&](const zunsim::Record& rec) {
                return !rec.receptions.empty() &&
                       rec.receptions.back().lines.size() > atCaution + 3;
            },
            zunsim::Millis(20000)));

        // A second interrupt stops it. Should it come later than 5 s after the first on a slow
        // machine, it counts as a first one again: interrupt until the run ends.
        for (int cautions = 1; cautions < 10; ++cautions) {
            p.Signal(signal);
            if (!p.WaitForErr("IF YOU INTERRUPT THIS PROCEDURE", cautions + 1)) break;
        }
        const Result r = p.Finish();
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(r.err.find(texts::kLargeUpdateReady), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("data-update: stopped by "), std::string::npos) << r.err;
        const auto rec = sim->record();
        ASSERT_FALSE(rec.receptions.empty());
        EXPECT_FALSE(rec.receptions.back().complete);
        EXPECT_LT(rec.receptions.back().lines.size(), 3000u);
    }
}

}  // namespace
