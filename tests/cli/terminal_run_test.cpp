// novik-cli on a terminal of its own, as a user sees it: a pseudo-terminal is its controlling
// terminal and its standard input, output and error, and the test reads what the screen shows
// and types the user's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli_program.h"
#include "zun_sim.h"

namespace {

using clitest::AsDataFile;
using clitest::kDump;
using clitest::LinesDrawnInPlace;
using clitest::On;
using clitest::Result;
using clitest::Screen;
using clitest::TempDir;
using clitest::TerminalProgram;
using zunsim::Model;

std::unique_ptr<zunsim::Simulator> StartSim(Model model) {
    zunsim::Config c;
    c.model = model;
    c.dumpLines = kDump;
    return clitest::StartDevice(c);
}

std::string Shown(const std::vector<std::string>& screen) {
    std::string s;
    for (const auto& l : screen) s += l + "\n";
    return s;
}

TEST(CliOnATerminal, IdentifyShowsItsLineOnce) {
    TempDir dir;
    auto sim = StartSim(Model::Zun48);
    TerminalProgram p(dir, On(*sim, {"identify"}));
    const Result r = p.Finish();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Screen(r.out), std::vector<std::string>{"ZUN-48 on COM1"}) << Shown(Screen(r.out));
}

TEST(CliOnATerminal, AFetchEndsWithTheFileItWrote) {
    TempDir dir;
    auto sim = StartSim(Model::Zun48);
    TerminalProgram p(dir, On(*sim, {"get", "all", "-o", "f.txt"}));
    const Result r = p.Finish();
    EXPECT_EQ(r.status, 0) << r.out;
    const auto screen = Screen(r.out);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), "novik-cli: 8 lines written to f.txt") << Shown(screen);
    // The document's default title is no file that was written.
    for (const auto& line : screen)
        EXPECT_EQ(line.find("ZUN-FILE: <ZUN_DATA.txt>"), std::string::npos) << Shown(screen);
    EXPECT_EQ(dir.Read("f.txt"), AsDataFile(kDump));
}

TEST(CliOnATerminal, TheProgressLineFitsTheWidthAndKeepsItsPercentage) {
    // The line in full: "ZUN-9 on COM1  transmitting data to ZUN !  Line: 10  [####...] 100%".
    for (const int columns : {100, 60, 40, 20}) {
        SCOPED_TRACE(columns);
        TempDir dir;
        dir.Write("f.txt", AsDataFile(kDump));
        auto sim = StartSim(Model::Zun9);
        TerminalProgram p(dir, On(*sim, {"put", "f.txt"}), columns);
        const Result r = p.Finish();
        EXPECT_EQ(r.status, 0) << r.out;
        const auto drawn = LinesDrawnInPlace(r.out);
        ASSERT_FALSE(drawn.empty());
        bool full = false;
        for (const auto& line : drawn) {
            // Clear of the last column, so that the terminal never wraps it.
            EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << line;
            if (line.find("Line: ") != std::string::npos) {
                EXPECT_TRUE(line.ends_with("%")) << line;
            }
            full = full || line.ends_with(" 100%");
        }
        EXPECT_TRUE(full) << Shown(drawn);
    }
}

// Ctrl+C typed on the terminal, as a user interrupts.
TEST(CliOnATerminal, CtrlCAtTheQuestionStopsBeforeAnythingIsSent) {
    TempDir dir;
    dir.Write("ZUN48ALL.TXT", AsDataFile(kDump) + "\r\n");
    auto sim = StartSim(Model::Zun48);
    TerminalProgram p(dir, On(*sim, {"data-update"}));
    ASSERT_TRUE(p.WaitFor("OK? [y/N] "));
    p.Type("\x03");
    const Result r = p.Finish();
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, 130);
    EXPECT_NE(r.out.find("novik-cli: data-update: interrupted by SIGINT; nothing sent"),
              std::string::npos)
        << r.out;
    const auto rec = sim->record();
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "DE"), 0);
    EXPECT_EQ(std::count(rec.commands.begin(), rec.commands.end(), "DU"), 0);
}

TEST(CliOnATerminal, CtrlCTwiceStopsADataUpdateAfterTheCaution) {
    TempDir dir;
    std::string data;
    for (int i = 1; i < 3000; ++i) data += "UPD " + std::to_string(i) + "\r\n";
    dir.Write("ZUN48ALL.TXT", data + "UPD END________\r\n\r\n");
    auto sim = StartSim(Model::Zun48);
    TerminalProgram p(dir, On(*sim, {"--yes", "data-update"}));
    ASSERT_TRUE(p.WaitFor("transmitting data to ZUN !"));
    p.Type("\x03");
    ASSERT_TRUE(p.WaitFor("TUNING-SET GOES DEFECTIVE")) << "ended at once";
    ASSERT_TRUE(p.WaitFor("Ctrl+C again within 5 s stops it"));
    // Until the run ends: a second Ctrl+C that came too late counts as a first one again.
    for (int cautions = 1; cautions < 10; ++cautions) {
        p.Type("\x03");
        if (!p.WaitFor("TUNING-SET GOES DEFECTIVE", cautions + 1)) break;
    }
    const Result r = p.Finish();
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.out.find("Ready"), std::string::npos) << r.out;
    const auto screen = Screen(r.out);
    ASSERT_FALSE(screen.empty());
    EXPECT_NE(screen.back().find("data-update: stopped by SIGINT"), std::string::npos)
        << Shown(screen);
    const auto rec = sim->record();
    ASSERT_FALSE(rec.receptions.empty());
    EXPECT_FALSE(rec.receptions.back().complete);
}

}  // namespace
